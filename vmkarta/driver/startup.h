// The job driver's start-up, one function per step, in the order main calls
// them: from the runtime's start to the VM running, online and handed its
// context. A step that can end the task hands back the END it decided on
// (std::optional<END>), which main carries out at once; no step ends the
// process itself.
#ifndef VMKARTA_DRIVER_STARTUP_H
#define VMKARTA_DRIVER_STARTUP_H

#include <optional>

#include "driver/end.h"
#include "driver/state.h"

// Diagnostics with the flag word 0x227: standard error into "stderr.txt".
void start_diagnostics();
// The runtime as a main task that watches the heartbeat and takes control
// messages, and only records them: the driver acts and reports itself. The
// runtime defers the task itself while another task holds the slot; when it
// cannot start (such a deferral that could not be written included), the
// end that stops the task from running without the slot's lock. The test
// knob VMKARTA_TEST_LOCK_WAIT (seconds) shortens the runtime's wait before
// its second try for a held lock.
[[nodiscard]] std::optional<END> start_client_runtime();
// "vmkarta (7.5.26165): starting".
void log_banner();
// The task file into the task record; a missing file leaves the defaults.
void read_task_data(DRIVER& d);
// The VM control object, kept until the process ends, handed the host's
// surroundings (the working directory as the slot, VirtualBox's home for the
// task) and told the task's slot, sandbox, project directory, processor
// features and client version.
void create_vm_control(DRIVER& d);
// The command line into the options; "--register_only" into the VM object.
void read_command_line(DRIVER& d, int argc, const char* const* argv);
// Seeds the random generator, draws the checkpoint offset and logs it (and
// the periodic trickle when one was asked for).
void choose_checkpoint_offset(DRIVER& d);
// The offset 0-599 drawn from one value of 0..2147483647 (`rand_31()`).
int checkpoint_offset_from(int random_value);
// Finds VirtualBox and logs its version; a deferral when it is missing.
[[nodiscard]] std::optional<END> detect_hypervisor(DRIVER& d);
// Logs the anonymous platform, the sandbox and a VM window; a window (or
// standalone mode) clears headless.
void log_host_configuration(DRIVER& d);
// A deferral for a sandboxed task that asks for a VM window.
[[nodiscard]] std::optional<END> check_vm_window(DRIVER& d);
// A deferral, as a notice, on a VirtualBox version known not to work.
[[nodiscard]] std::optional<END> check_virtualbox_version(DRIVER& d);
// A deferral when VirtualBox cannot be used now.
[[nodiscard]] std::optional<END> check_hypervisor_ready(DRIVER& d);
// Reads the job description; a finish with the parse's code on failure.
[[nodiscard]] std::optional<END> read_job_description(DRIVER& d);
// With a shared directory: creates "shared" and copies the job's files into it.
void prepare_shared_directory(DRIVER& d);
// Names the VM and its media, sets the CPU count and the memory size
// within the limits VirtualBox stated at start-up.
void configure_vm(DRIVER& d);
// When an earlier run recorded the task's outcome and was interrupted in the
// clean-up that followed: the end that finishes the clean-up (each step
// tolerant of what is already gone) and ends the task with that outcome,
// building no VM.
[[nodiscard]] std::optional<END> recorded_outcome(DRIVER& d);
// The previous run's times and host ports from the checkpoint state.
void read_checkpoint_state(DRIVER& d);
// True when the checkpoint's elapsed time is beyond the job's run time.
bool is_time_limit_already_reached(const DRIVER& d);
// Registers or creates the VM and starts it, restoring the last snapshot on a
// resumed task; the end of a failed start (classify_start_failure).
[[nodiscard]] std::optional<END> start_vm(DRIVER& d);
// Reports the VM's process id to the client.
void report_vm_process_id(DRIVER& d);
// Waits up to 300 seconds for the VM to come online and lowers its priority;
// a deferral when it did not.
[[nodiscard]] std::optional<END> wait_until_online(DRIVER& d);
// The guest's context: floppy image, web page and remote-desktop addresses.
void deliver_guest_context(DRIVER& d);
// Stores the host ports in use and writes the checkpoint state.
void write_first_checkpoint(DRIVER& d);
// Makes the loop's first unsuspended pass apply the user's limits.
void request_preference_update(DRIVER& d);

#endif
