// What VM control works through, handed to the VM object when it is made: the
// command runner and its time limits, the clock, the slot, VirtualBox's home,
// the host's process controls, the free-space probe and where its log lines
// go. VM control reads no environment, working directory or process-wide
// seam of its own; the driver hands it the host's (HOST_VM_SURROUNDINGS),
// tests and the job check hand it fakes.
#ifndef VMKARTA_VM_SURROUNDINGS_H
#define VMKARTA_VM_SURROUNDINGS_H

#include <cstdio>
#include <string>
#include <vector>

#include "clock.h"
#include "vm/runner.h"
#include "vm/snapshot_room.h"

// The controls of the host's processes that VM control uses on the VM's process.
class PROCESS_CONTROL {
public:
    virtual ~PROCESS_CONTROL();
    // False only when no process `pid` exists.
    virtual bool exists(int pid) = 0;
    // CPU seconds of `pid` and all its descendants; 0 when it is unknown.
    virtual double tree_cpu_time(int pid) = 0;
    // SIGKILL to `pid`: 0, or -164 (nothing is signalled for a pid of 0 or less).
    virtual int kill(int pid) = 0;
    // Sets the nice value of `pid` to `nice`.
    virtual void set_priority(int pid, int nice) = 0;
};

// The host's own: kill(2), the process listing and setpriority(2) (on
// Windows TerminateProcess, the Toolhelp snapshot and priority classes).
class HOST_PROCESS_CONTROL : public PROCESS_CONTROL {
public:
    // kill(pid, 0) (util.h process_exists).
    bool exists(int pid) override;
    // The process listing's sum (proc_control.h process_tree_cpu_time).
    double tree_cpu_time(int pid) override;
    // SIGKILL (util.h kill_program).
    int kill(int pid) override;
    // setpriority(PRIO_PROCESS, pid, nice); on Windows the priority class
    // below normal for a nice value above 0, idle from 19, else normal. A
    // failure is ignored.
    void set_priority(int pid, int nice) override;
};

// What the VM object is handed; the pointers are the caller's and must
// outlive the VM object.
struct VM_SURROUNDINGS {
    VBOXMANAGE_RUNNER* runner = nullptr;  // runs every VBoxManage command
    COMMAND_TIME_LIMITS limits;           // the time limit of each command
    KOVRA_CLOCK* clock = nullptr;         // every wait and time reading of VM control
    std::string slot_directory;           // the slot: holds the VM's folder, its media and "shared"
    std::string files_directory;          // VM control's own files (trace, replay, log copies,
                                          // floppy image); the slot directory in a task
    std::string virtualbox_home;          // VirtualBox's per-user directory (holds "VBoxSVC.log")
    PROCESS_CONTROL* processes = nullptr;  // the VM process's checks, CPU time, kill and priority
    FREE_SPACE_PROBE* free_space = nullptr;  // the room on the disk of the VM's folder
    FILE* log = stderr;                   // where VM control's log lines are written
    CLIENT_STOP_SOURCE* client_stops = nullptr;  // what the client asks while a command runs; null: nothing
};

// VirtualBox's per-user directory for a task, from the environment's
// VBOX_USER_HOME and HOME (on Windows USERPROFILE; either may be null):
// VBOX_USER_HOME, else
// HOME/.VirtualBox; a sandboxed task's account, or one without HOME, has no
// usable home, and VirtualBox keeps its registry beside the project directory
// in `project_dir`/../virtualbox, which is made when missing. `exported`
// tells whether the VBoxManage children must be given it as VBOX_USER_HOME
// (the last case), since their environment does not say it.
std::string virtualbox_home_for(bool using_sandbox, const std::string& project_dir,
                                const char* vbox_user_home, const char* home, bool& exported);

// The host's surroundings of a task's VM: the spawn runner with the
// children's environment (their locale, and VBOX_USER_HOME when the task's
// VirtualBox home is not the environment's), the limits of the test knob
// VMKARTA_TEST_COMMAND_LIMITS or the defaults, the system clock, the
// working directory as the slot, the host's process controls and the
// statvfs probe (GetDiskFreeSpaceExW on Windows). Made once; lives as long
// as the VM object it is given to.
class HOST_VM_SURROUNDINGS {
public:
    // The surroundings of a task (sandboxed or not, with its project
    // directory), in this process's environment and working directory, its
    // commands' waits reading the client's requests from `client_stops`.
    HOST_VM_SURROUNDINGS(bool using_sandbox, const std::string& project_dir,
                         CLIENT_STOP_SOURCE* client_stops);
    HOST_VM_SURROUNDINGS(const HOST_VM_SURROUNDINGS&) = delete;
    HOST_VM_SURROUNDINGS& operator=(const HOST_VM_SURROUNDINGS&) = delete;
    // What the VM object is handed.
    const VM_SURROUNDINGS& surroundings() const { return made; }

private:
    SPAWN_VBOXMANAGE_RUNNER runner;
    SYSTEM_CLOCK clock;
    HOST_PROCESS_CONTROL processes;
    STATVFS_FREE_SPACE_PROBE free_space;
    VM_SURROUNDINGS made;
};

#endif
