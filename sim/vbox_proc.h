// Process queries and signals of the stand-in, guarded against pid reuse by
// the start time the kernel records for every process.
#pragma once

namespace vboxsim {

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
// Kills the guest's process group for good, when its leader is the recorded
// process or gone (a group id is not reused while the group has members).
void kill_guest_group(int guest_pgid, unsigned long long guest_start);

}  // namespace vboxsim
