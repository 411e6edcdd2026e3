// Process queries and signals of the stand-in, guarded against pid reuse by
// the start time the kernel records for every process.
#pragma once

#include <signal.h>

namespace vboxsim {

#ifdef _WIN32
// Windows has none of these signals; the stand-in's requests keep their
// POSIX numbers, and vbox_proc_windows.cpp delivers each its own way: KILL
// ends the process, STOP and CONT suspend and resume it, TERM, USR1 and USR2
// set the VM process's event of that number.
constexpr int SIGKILL = 9, SIGUSR1 = 10, SIGUSR2 = 12, SIGCONT = 18, SIGSTOP = 19;
// The exit status of a process that the stand-in ends as SIGKILL would.
constexpr int kKilledStatus = 137;
#endif

// Start time of pid in clock ticks since boot; 0 when there is no such
// process or it is a zombie.
unsigned long long process_start_ticks(int pid);
// pid runs and started at `start` (any start when `start` is 0).
bool process_alive(int pid, unsigned long long start);
// Polls every 10 ms until the process is gone or timeout seconds passed;
// true when it is gone.
bool wait_process_gone(int pid, unsigned long long start, double timeout);
// Sends sig to the VM process and, when it still exists, to the guest's
// process group; either may be absent (0).
void signal_vm(int vm_pid, unsigned long long vm_start, int guest_pgid, unsigned long long guest_start,
               int sig);
// Sends sig to pid when it runs and started at `start` (any start when 0).
void signal_process(int pid, unsigned long long start, int sig);
// Ends this process at once, as SIGKILL of itself does.
[[noreturn]] void kill_self();
// The process that started this one; 0 when unknown.
int parent_pid();
// Sleeps until the process is killed.
[[noreturn]] void wait_forever();
// Kills the guest's process group for good, when its leader is the recorded
// process or gone (a group id is not reused while the group has members).
void kill_guest_group(int guest_pgid, unsigned long long guest_start);

}  // namespace vboxsim
