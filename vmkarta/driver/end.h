// How a task ends, as one value: an END is made where the end is decided,
// from the facts at hand then, and carried out by end_task alone. It says
// whether the task finishes (with its status and message) or asks to be run
// again later (the delay and the reason the client shows), what is done to
// the VM first, and the closing sentence: the last line of the task's log,
// saying in words a volunteer can read whether the task finished, failed or
// will be retried, and why. Also the delay and the reasons of the driver's
// deferrals, and the exit note that words the runtime's own ends.
#ifndef VMKARTA_DRIVER_END_H
#define VMKARTA_DRIVER_END_H

#include <string>

#include "driver/client.h"
#include "exit_statuses.h"
#include "vm/control.h"

struct DRIVER;
struct FINAL_OUTCOME;
struct GUEST_EXIT;

// Every deferral of the driver asks for a retry a day later, unless the guest
// asks for another delay.
constexpr int RETRY_DELAY = 86400;

// The delay of a deferral after the VM stopped behind vmkarta's back: the
// host or the volunteer stopped it, not the job, so it may well run again soon.
constexpr int UNPLANNED_STOP_DELAY = 300;

// Deferral reasons, as the client shows them.
namespace reason {
constexpr const char* HYPERVISOR_NOT_DETECTED = "Detection of VM Hypervisor failed.";
constexpr const char* INCOMPATIBLE_CONFIGURATION = "Incompatible configuration detected.";
constexpr const char* INCOMPATIBLE_VERSION =
    "Incompatible version of VirtualBox detected; please upgrade.";
constexpr const char* NOT_ONLINE_IN_TIME =
    "VM Hypervisor failed to enter an online state in a timely fashion.";
constexpr const char* UNMANAGEABLE = "VM job unmanageable, restarting later.";
constexpr const char* HOST_OUT_OF_MEMORY = "VM Hypervisor was unable to allocate enough memory.";
constexpr const char* HOST_OUT_OF_MEMORY_AT_START =
    "VM Hypervisor was unable to allocate enough memory to start VM.";
constexpr const char* ENVIRONMENT_CLEAN_UP = "VM environment needed to be cleaned up.";
constexpr const char* CLIENT_TOO_OLD = "Please upgrade KOVRA to the latest version.";
constexpr const char* VM_STOPPED_OUTSIDE = "VM stopped unexpectedly, restarting from the last checkpoint.";
constexpr const char* VM_SAVED_OUTSIDE = "VM was saved by another program, resuming it.";
constexpr const char* ACCELERATION_IN_USE =
    "Forign VM Hypervisor locked hardware acceleration features.";
}  // namespace reason

// One end of the task. end_task carries out its parts in this order: the
// VM's process reported, the VM stopped (its logs dumped first when asked),
// the outcome recorded and the VM removed, the checkpoint rewritten, the note
// logged, the logs dumped; then it ends the task as `kind` says.
struct END {
    enum KIND {
        FINISH,  // a final status (and message) for the client
        DEFER,   // a request to be run again after `delay` seconds
        EXIT,    // the process ends with `status` and leaves the client no result
    };
    // What is done to a VM that is not removed.
    enum VM_STOP {
        LEAVE_VM,                // the VM stays as it is
        POWER_OFF,               // powered off, still registered
        SAVE_STATE,              // checkpointed, then its state saved (a resumable stop)
        SNAPSHOT_AND_POWER_OFF,  // checkpointed, then powered off
    };
    // When the hypervisor's logs are copied into the task's log.
    enum LOG_DUMP {
        NO_LOG_DUMP,
        DUMP_BEFORE_STOP,           // while the VM still runs, before `stop`
        DUMP_LOGS,                  // last of all, with the start-up log of a VM never started
        DUMP_LOGS_WITHOUT_STARTUP,  // last of all, without the start-up log
    };

    KIND kind = FINISH;
    int status = 0;          // FINISH, EXIT: the exit status
    int delay = 0;           // DEFER: seconds until the client runs the task again
    bool has_text = false;   // the client gets `text`: FINISH its message, DEFER its reason
    std::string text;
    bool is_notice = false;  // `text` is shown to the volunteer as a notice
    std::string sentence;    // the log's closing sentence

    bool report_vm_process = false;   // the VM's process id to the client (when known), then 5 s
    VM_STOP stop = LEAVE_VM;
    LOG_DUMP dump = NO_LOG_DUMP;
    bool remove_vm = false;           // the outcome recorded in the slot, then the VM and its media removed
    bool outcome_on_record = false;   // with `remove_vm`: an earlier run recorded it; nothing is written
    bool rewrite_checkpoint = false;  // the checkpoint state rewritten with the run's start times
    std::string note;                 // logged after the VM is dealt with; "" none

    // --- The plain ends, with the sentence given.
    // Finishes with `status`.
    static END finish(int status, const std::string& sentence);
    // Finishes with `status` and `message` (a notice when `is_notice`).
    static END finish_with_message(int status, const std::string& message, bool is_notice,
                                   const std::string& sentence);
    // Asks to be run again after `delay` seconds, giving `reason` (null: none).
    static END defer(int delay, const char* reason, bool is_notice, const std::string& sentence);
    // Ends the process with `status`, leaving no result.
    static END exit_without_result(int status, const std::string& sentence);

    // --- The driver's ends, each worded from the facts it is made from.
    // Start-up of the client runtime failed with `code`; `slot_held_elsewhere`:
    // another task holds the slot and the runtime's request to be run again
    // later could not be written. Ends with status 0, which the client reads
    // as a quit and starts the task again.
    static END runtime_not_started(int code, bool slot_held_elsewhere);
    // Retry a day later for `reason`; `asked` words a deferral that the
    // client's stop request caused.
    static END retry_later(const char* reason, bool is_notice, const CLIENT_REQUESTS& asked);
    // The job description could not be read (the parse's `status`);
    // `why` (may be empty) says in words what makes it malformed.
    static END job_unreadable(int status, const std::string& why = "");
    // An earlier run recorded `outcome` and was interrupted in the clean-up:
    // the clean-up is finished and the task ends with it, in the words the
    // record keeps (a record of an earlier version keeps none: then from its
    // status, the guest's completion file in the slot and the job's run time).
    static END recorded_outcome(const FINAL_OUTCOME& outcome, VBOX_VM& vm);
    // The VM did not come online within the start's timeout: powered off, logs dumped, retry later.
    static END not_online_in_time(const CLIENT_REQUESTS& asked);
    // VirtualBox stopped answering or refused an operation: powered off, retry later.
    static END unmanageable(const CLIENT_REQUESTS& asked);
    // The client asked the task to quit or was lost (`asked` says which): the
    // VM is saved (`save_state`) or powered off, and the task runs again later.
    static END client_stop(bool save_state, const CLIENT_REQUESTS& asked);
    // The client aborted the task: VM removed, logs dumped, status 194.
    static END aborted();
    // The guest's completion file `done`: VM removed, its status (and message as a notice).
    static END guest_completed(const GUEST_EXIT& done);
    // The guest's temporary-exit file `later`: checkpointed and powered off,
    // run again after its delay (with its message as a notice).
    static END guest_deferred(const GUEST_EXIT& later, const CLIENT_REQUESTS& asked);
    // The guest's job ran out of memory: logs dumped, powered off, status 205.
    static END guest_out_of_memory();
    // The host ran out of memory for the VM: powered off, retry later.
    static END host_out_of_memory(const CLIENT_REQUESTS& asked);
    // The VM stopped before its time with `status`: VM removed, logs dumped;
    // `guest_out_of_memory`: the VM log says the guest's job ran out of memory.
    static END vm_stopped_early(int status, bool guest_out_of_memory);
    // The VM stopped after its run time (or with none): VM removed, logs
    // dumped, status 0; worded from the job's run time and whether the VM was
    // seen running.
    static END vm_exited(double job_duration, bool vm_started);
    // The VM stopped behind vmkarta's back (`saved`: its state was saved;
    // else its process ended) on a task that can go on: the VM is left as it
    // is and the task runs again after a short delay, from its saved state or
    // its last checkpoint.
    static END vm_stopped_outside(bool saved);
    // The job's run time is over: VM removed, status 0.
    static END run_time_over(double job_duration, bool vm_started);
    // A failed start deferred for `reason`, with `note` (may be empty) logged:
    // the VM stays registered for the next run.
    static END failed_start_deferred(const char* note, const char* reason,
                                     const CLIENT_REQUESTS& asked);
    // A failed start that ends the task with `status`, `note` (may be empty)
    // logged after the checkpoint state is rewritten; `remove_vm` removes the
    // VM first, `dump_logs` dumps the logs last. Worded from what `vm` shows
    // now (the failure in its log, --register_only).
    static END failed_start(int status, const char* note, bool remove_vm, bool dump_logs,
                            VBOX_BASE& vm);
};

// Carries out `end`: the VM's process id and the pause, the VM's normal
// priority back (when it is stopped or removed), the log dump before the
// stop, the stop, the outcome recorded and the VM removed, the checkpoint
// rewritten, the note, the log dump; then the task ends through the client
// with the end's sentence closing the log. A deferral the client cannot
// record is logged and the process ends with status 0 all the same.
[[noreturn]] void end_task(DRIVER& d, const END& end);

// "The task will be retried in 1 day: ..." for a deferral after `delay`
// seconds with `reason` (null or "": none given), shown as a notice or not;
// `asked` tells a deferral that the client's stop request caused.
std::string deferral_sentence(int delay, const char* reason, bool is_notice,
                              const CLIENT_REQUESTS& asked);
// "1 day", "2 hours", "10 minutes", "90 seconds".
std::string delay_text(int seconds);
// The sentence of main's return 197: the run time was used up before this
// run, or it is negative.
std::string time_limit_sentence(double job_duration);

// Installs the runtime's exit note and crash note for this process. Until an
// end sets its own sentence, the exit note words the runtime's own ends
// (the deferral after a held slot lock) from what the runtime tells it.
void install_end_notes();
// The sentence the exit note writes at the next end; "" for the runtime's own words.
void set_end_sentence(const std::string& sentence);
// Writes the sentence of main's return 197 as a log line now: that end does
// not pass through the runtime.
void write_time_limit_sentence(const DRIVER& d);

#endif
