// The monitoring loop's steps that can end the task: VirtualBox gone silent,
// the client's quit, lost heartbeat and abort, the guest's completion and
// temporary-exit files, a stopped or out-of-memory VM, and the end of the
// job's run time. Each ends the task through the client runtime, and says so
// in its name. An end that removes the VM and its media records the outcome
// in the slot first (outcome_record.h).
#ifndef VMKARTA_DRIVER_ENDS_H
#define VMKARTA_DRIVER_ENDS_H

#include "driver_state.h"

// Refreshes the VM's state; defers the task when VirtualBox does not answer.
void poll_vm_or_defer(DRIVER& d);
// On quit or a lost client: saves the VM (with saved-state suspends, when the
// disk has room for its memory) or powers it off, keeping it registered, and
// defers the task.
void defer_on_quit_or_lost_client(DRIVER& d);
// On abort: removes the VM, dumps the logs, finishes with 194.
void finish_on_abort(DRIVER& d);
// On the guest's completion file: removes the VM, finishes with the file's
// status (and its message as a notice when the file asks for it).
void finish_on_completion_file(DRIVER& d);
// On the guest's temporary-exit file: deletes it, snapshots and powers off
// the VM, defers the task by the file's delay.
void defer_on_temporary_exit_file(DRIVER& d);
// Ends the task on a guest out of memory (205), a host out of memory
// (deferral), or a stopped VM (premature: its exit code or 194; else 0).
void end_if_vm_stopped_or_out_of_memory(DRIVER& d);
// Once the elapsed time is beyond the job's run time: removes the VM, writes
// "output" in the CERN data format, finishes with 0.
void finish_if_run_time_over(DRIVER& d);

// The status a premature shutdown ends the task with, from the VM process's
// raw wait status: its exit code, 128 + the signal that killed it, or 194
// when that is 0. The raw status itself would pass an exit code of 1 (raw
// 256) to the client as a success.
int premature_shutdown_status(unsigned long raw_wait_status);

#endif
