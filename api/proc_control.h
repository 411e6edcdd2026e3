// Process trees: a snapshot of every process on the host, linked child to
// parent, from which the CPU time of a tree is summed and a process's
// descendants are listed, stopped, continued or terminated. The task's real
// work (the VM) runs in such a tree.
#pragma once

#include <map>
#include <vector>

// One process of the snapshot.
struct PROCINFO {
    int pid;
    int parent_pid;
    double virtual_size;        // bytes
    double resident_size;       // bytes
    double spare_1;             // unused on this platform
    unsigned long page_ins;     // page-in (major fault) count
    double user_cpu;            // CPU seconds, user and system together
    double system_cpu;          // 0 on this platform (the listing gives one total)
    bool is_client_process;     // belongs to the client or to the measured task
    bool skip_in_totals;        // always false here; procinfo_non_kovra passes over it
    char command[256];          // short command name
    bool visited;               // already counted in the current walk
    double spare_2;             // unused on this platform
    std::vector<int> children;  // ids of the child processes

    PROCINFO();
    // Resets every field (ids, sizes, times, flags, command and children).
    void clear();
};

// Processes by ascending id.
typedef std::map<int, PROCINFO> PROC_TABLE;

// Fills the table from the system's process listing and links children;
// 0, or -108 when the listing cannot be read.
int procinfo_setup(PROC_TABLE& pt);
// Appends each process's id to its parent's children, in ascending id order.
void find_children(PROC_TABLE& pt);
// Adds the processes `total.pid` and `other_pids` (optional) and their
// descendants into `total`, marking them as the task's; a process whose
// command equals `command` (optional) is marked as the task's too.
void procinfo_app(PROCINFO& total, const std::vector<int>* other_pids, PROC_TABLE& pt,
                  const char* command);
// Adds the CPU time of `entry`'s unvisited descendants to `total` and raises
// its sizes to the largest descendant's.
void add_child_totals(PROCINFO& total, PROC_TABLE& pt, PROCINFO& entry);
// Resets `total` and adds up every process outside the client and the task
// (and outside the hypervisor's service processes).
void procinfo_non_kovra(PROCINFO& total, PROC_TABLE& pt);
// CPU seconds of `pid` and all its descendants; 0 if it is unknown or the
// listing fails.
double process_tree_cpu_time(int pid);
// The descendants of `pid` in depth-first pre-order, each once, without `pid`.
void get_descendants(int pid, std::vector<int>& out);
// pid 0: SIGTERM to every descendant of the caller at once. Otherwise SIGTERM
// to `pid`, wait up to ten seconds for the caller's waitable descendants to
// go, then SIGTERM to every descendant left. (On Windows, where a process
// cannot be asked to end, SIGTERM is TerminateProcess with status 143, the
// status a shell gives a process that SIGTERM ended.)
void kill_descendants(int pid = 0);
// SIGCONT (resume) or SIGSTOP to every descendant of the caller (on Windows:
// each of their threads resumed or suspended).
void suspend_or_resume_descendants(bool resume);
// SIGCONT (resume) or SIGSTOP to `pid`; the kill result.
int suspend_or_resume_process(int pid, bool resume);
// Niceness for priority levels 1 to 5 (19, 10, 0, -10, -16); 0 otherwise.
int process_priority_value(int level);
// Sets the scheduling priority of `pid` to the niceness `nice`; 0 or -1. On
// Windows the priority class that matches: 19 and above idle, 1 to 18 below
// normal, 0 normal, -1 to -15 above normal, -16 and below high.
int set_process_priority(int pid, int nice);
// Whether any of `pids` is still a waitable child of the caller (reaps those that ended).
bool any_process_exists(std::vector<int>& pids);
// SIGTERM to each of `pids`.
void kill_all(std::vector<int>& pids);

// Where the process-tree code reads from; tests replace them (its waits use kovra_clock()).
struct PROC_CONTROL_SEAMS {
    const char* proc_dir;       // the process file system ("/proc"); unused on Windows
    const char* branding_path;  // the client's branding file
};
// Installs `seams` (and forgets the branding id read so far); returns the
// ones in force before.
PROC_CONTROL_SEAMS set_proc_control_seams(const PROC_CONTROL_SEAMS& seams);
