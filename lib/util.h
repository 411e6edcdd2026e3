// Process primitives: signalling, starting and waiting for programs, CPU time,
// and the wait for the client's lock file.
#pragma once

// run_program's start check and wait_client_mutex wait on kovra_clock().

// kill(pid, SIGKILL) (on Windows TerminateProcess, exit code 1): 0 or -164.
// A pid of 0 or less (a process group, or every process) is refused with -164
// and nothing is signalled.
int kill_program(int pid);
// False only if kill(pid, 0) fails with ESRCH (EPERM still means it exists).
// On Windows: the process is running, or it may not be looked at.
bool process_exists(int pid);
// User plus system CPU time of the whole process from getrusage (on Windows
// GetProcessTimes); 0 or -132.
int kovra_calling_thread_cpu_time(double& t);
// CPU seconds of `pid` from /proc/<pid>/stat (user plus system ticks / 100);
// 0 if the file cannot be opened or the fields cannot be read (always on
// Windows).
double linux_cpu_time(int pid);
// abort().
[[noreturn]] void kovra_crash();
// Forks and execs `file` with `argv` (null-terminated), in `dir` unless it is
// null or empty. With a non-zero `check`, waits 3 s and returns -1 if the child
// has already exited. 0 with the child's id in `pid`; -147 if fork fails (on
// Windows: if CreateProcessW cannot start `file`, which is given its path in
// full). The child shares this process's standard streams. `argc` is not used.
int run_program(const char* dir, const char* file, int argc, char* const argv[], double check,
                int& pid);
// Waits for `pid` (resuming after signals); its raw wait status (on Windows
// its exit code), or -1 if it cannot be waited for.
int get_exit_status(int pid);
// Tries once a second, for more than `timeout` s, to lock "<dir>/lockfile"
// (one lock object for the life of the process); 0, -194 when another process
// holds it, or the lock's other code (-121).
int wait_client_mutex(const char* dir, double timeout);
