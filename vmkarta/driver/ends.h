// Where the task's ends are decided: the monitoring loop's steps that can end
// it (VirtualBox gone silent, the client's quit, lost heartbeat and abort, the
// guest's completion and temporary-exit files, a stopped or out-of-memory VM,
// a pause, resume or checkpoint VirtualBox refuses, the end of the job's run
// time) and what a failed VM start means. Each hands
// back the END it decided on, made from the facts at hand, for end_task to
// carry out; nothing here ends the process.
#ifndef VMKARTA_DRIVER_ENDS_H
#define VMKARTA_DRIVER_ENDS_H

#include <optional>

#include "driver/end.h"
#include "driver/state.h"

// Refreshes the VM's state; a deferral when VirtualBox does not answer.
[[nodiscard]] std::optional<END> poll_vm(DRIVER& d);
// On quit or a lost client: a deferral that saves the VM (with saved-state
// suspends, when the disk has room for its memory) or powers it off, keeping
// it registered.
[[nodiscard]] std::optional<END> on_quit_or_lost_client(DRIVER& d);
// While the client has the task suspended: pauses the VM if it runs; a
// deferral when VirtualBox refuses.
[[nodiscard]] std::optional<END> pause_vm(DRIVER& d);
// Once the client resumed the task: resumes a paused VM; a deferral when
// VirtualBox refuses.
[[nodiscard]] std::optional<END> resume_vm(DRIVER& d);
// On abort: the VM removed, the logs dumped, status 194.
[[nodiscard]] std::optional<END> on_abort(DRIVER& d);
// On the guest's completion file: the VM removed, the file's status (and its
// message as a notice when the file asks for it).
[[nodiscard]] std::optional<END> on_completion_file(DRIVER& d);
// On the guest's temporary-exit file: deletes it; a deferral by the file's
// delay that snapshots and powers off the VM.
[[nodiscard]] std::optional<END> on_temporary_exit_file(DRIVER& d);
// A guest out of memory (205), a host out of memory (deferral), a VM stopped
// behind vmkarta's back (saved, or aborted on a task with a checkpoint: a
// deferral of minutes, counted in the checkpoint state; the third abort in a
// row without a new checkpoint ends as below), or a stopped VM (premature:
// its exit code or 194; else 0).
[[nodiscard]] std::optional<END> on_vm_stopped_or_out_of_memory(DRIVER& d);
// Aborted stops in a row without a new checkpoint that end the task instead
// of restarting it: a VM that dies that often would only die again.
constexpr int UNPLANNED_STOPS_THAT_END = 3;
// Takes a checkpoint when one is due (take_checkpoint_if_due); a deferral
// when the snapshot fails.
[[nodiscard]] std::optional<END> checkpoint_if_due(DRIVER& d);
// Once a command of VM control was ended early for the client's request to
// stop: that request carried out as itself (the quit's or lost client's
// save or power-off, else the abort).
[[nodiscard]] std::optional<END> on_command_ended_for_client(DRIVER& d);
// The request of a command ended for the client (on_command_ended_for_client)
// first; then a deferral once a command of VM control was ended at its time limit:
// VirtualBox is not answering, and the VM can no longer be managed.
[[nodiscard]] std::optional<END> on_unanswered_command(DRIVER& d);
// Once the elapsed time is beyond the job's run time: writes "output" in the
// CERN data format; the VM removed, status 0.
[[nodiscard]] std::optional<END> on_run_time_over(DRIVER& d);

// The status a premature shutdown ends the task with, from the VM process's
// raw wait status: its exit code, 128 + the signal that killed it, or 194
// when that is 0. The raw status itself would pass an exit code of 1 (raw
// 256) to the client as a success.
int premature_shutdown_status(unsigned long raw_wait_status);

// How the task ends after a failed start with `retval`, the non-zero result
// of run(): judged first by the code itself, then, for other codes, by the
// failures the VM log shows. Deferred (the VM stays registered for the next
// run): the VM's process id reported when known, 5 seconds, the note. Fatal:
// the VM removed when that helps, the checkpoint rewritten with the unchanged
// times, the note, the logs dumped when nothing else explains it. `asked`:
// the client's requests now, which word a deferral they caused; a start
// given up because a command was cut short for an abort ends as the abort.
[[nodiscard]] END classify_start_failure(int retval, VBOX_BASE& vm, const CLIENT_REQUESTS& asked);

#endif
