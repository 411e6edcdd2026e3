/*
 * Turns the code of a failed VM start into a START_FAILURE, then ends the task by it. The
 * classifying step only decides, apart from bringing vm.vm_log up to date for its log checks;
 * note, reason, status and flags travel as plain data to end_failed_start, which does the
 * reporting, clean-up, logging and exit. Codes with a settled meaning are answered from the code
 * alone, and the log is consulted only for the rest. A new kind of failure therefore needs a
 * branch in the classifier, while the ending steps stay as they are.
 */
#include "driver_classify.h"

#include "clock.h"
#include "driver_client.h"
#include "driver_outcomes.h"
#include "error_numbers.h"
#include "vbox_common.h"
#include "vboxcheckpoint.h"
#include "vboxlogging.h"

namespace {

// Fatal status for a crashed service or disabled hardware acceleration.
const int FATAL_EXEC = ERR_EXEC;

const char* const SESSION_LOCK_NOTE =
    "   NOTE: VM session lock error encountered.\n"
    "    KOVRA will be notified that it needs to clean up the environment.\n"
    "    This might be a temporary problem and so this job will be rescheduled for another time.\n";
const char* const ALREADY_RUNNING_NOTE =
    "   NOTE: VM was already running.\n"
    "    KOVRA will be notified that it needs to clean up the environment.\n"
    "    This might be a temporary problem and so this job will be rescheduled for another time.\n";
// Used for VM_RUN_DEFERRED. It has no NOTE line of its own, so the log text names no cause here.
const char* const TRY_LATER_NOTE =
    "    KOVRA will be notified that it needs to clean up the environment.\n"
    "    This is a temporary problem and so this job will be rescheduled for another time.\n";
const char* const SERVICE_GONE_NOTE =
    "    VboxSvc crashed while attempting to restore the current snapshot.  This is a critical\n"
    "    operation and this job cannot be recovered.\n";
const char* const EXTENSIONS_DISABLED_NOTE =
    "   NOTE: KOVRA has detected that your computer's processor supports hardware acceleration for\n"
    "    virtual machines but the hypervisor failed to successfully launch with this feature enabled.\n"
    "    This means that the hardware acceleration feature has been disabled in the computer's BIOS.\n"
    "    Please enable this feature in your computer's BIOS.\n"
    "    Intel calls it 'VT-x'\n"
    "    AMD calls it 'AMD-V'\n"
    "    More information can be found here: https://en.wikipedia.org/wiki/X86_virtualization\n"
    "    Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED\n";
const char* const EXTENSIONS_NOT_SUPPORTED_NOTE =
    "   NOTE: VirtualBox has reported an improperly configured virtual machine. It was configured to require\n"
    "    hardware acceleration for virtual machines, but your processor does not support the required feature.\n"
    "    Please report this issue to the project so that it can be addresssed.\n";
const char* const EXTENSIONS_IN_USE_NOTE =
    "   NOTE: VirtualBox hypervisor reports that another hypervisor has locked the hardware acceleration\n"
    "    for virtual machines feature in exclusive mode.\n";
const char* const HOST_OUT_OF_MEMORY_NOTE =
    "   NOTE: VirtualBox has failed to allocate enough memory to start the configured virtual machine.\n"
    "    This might be a temporary problem and so this job will be rescheduled for another time.\n";

// Leaves status, cleanup and dump_logs at their defaults, because end_failed_start does not read
// them for a deferral. Both pointers are copied into strings and so must not be null; "" stands
// for no note.
START_FAILURE deferral(const char* note, const char* reason) {
    START_FAILURE f;
    f.deferred = true;
    f.note = note;
    f.reason = reason;
    return f;
}

// `deferred` stays false, which is what sends end_failed_start down its fatal path; no reason is
// set, since only a temporary exit passes one on.
START_FAILURE fatal(const char* note, int status, bool cleanup, bool dump_logs) {
    START_FAILURE f;
    f.note = note;
    f.status = status;
    f.cleanup = cleanup;
    f.dump_logs = dump_logs;
    return f;
}

// The failure checks read the VM log's tail that `poll` keeps, but a VM that
// failed to start was never seen online, so that tail is still empty and a
// host out of memory would end the task instead of deferring it. The log
// VirtualBox wrote during the failed start is read first; without one, what
// was kept stays.
void refresh_vm_log_after_failed_start(VBOX_BASE& vm) {
    // Read into a local string first, so that an empty result cannot wipe the tail already held in
    // vm.vm_log.
    std::string log;
    vm.get_vm_log(log, true, 8192);
    if (!log.empty()) vm.vm_log = log;
}

}  // namespace

// The first match wins, so the order of the log checks matters. For example, a log that shows both
// another hypervisor holding the acceleration and a host out of memory is deferred as
// ACCELERATION_IN_USE, and one that also shows disabled extensions ends the task with ERR_EXEC.
START_FAILURE classify_start_failure(int retval, VBOX_BASE& vm) {
    switch (retval) {
    case VBOX_E_INVALID_OBJECT_STATE:  // the VM's session is locked
        return deferral(SESSION_LOCK_NOTE, reason::ENVIRONMENT_CLEAN_UP);
    case VM_RUN_ALREADY_RUNNING:
        return deferral(ALREADY_RUNNING_NOTE, reason::ENVIRONMENT_CLEAN_UP);
    case VM_RUN_NEEDS_ACCELERATION:  // a newer client could run the job without it
        // With an empty note nothing is logged for this case; only the reason goes to the client.
        return deferral("", reason::CLIENT_TOO_OLD);
    case VM_RUN_DEFERRED:
        return deferral(TRY_LATER_NOTE, reason::ENVIRONMENT_CLEAN_UP);
    case RPC_S_SERVER_UNAVAILABLE:
        // The start's code is replaced by FATAL_EXEC, and with both flags false neither the
        // clean-up nor the log dump is run.
        return fatal(SERVICE_GONE_NOTE, FATAL_EXEC, false, false);
    default:
        break;
    }
    refresh_vm_log_after_failed_start(vm);
    if (vm.is_logged_failure_vm_extensions_disabled()) {
        return fatal(EXTENSIONS_DISABLED_NOTE, FATAL_EXEC, true, false);
    }
    if (vm.is_logged_failure_vm_extensions_not_supported()) {
        // Here the start's own code becomes the task's status, unlike the disabled case above.
        return fatal(EXTENSIONS_NOT_SUPPORTED_NOTE, retval, true, false);
    }
    if (vm.is_logged_failure_vm_extensions_in_use()) {
        return deferral(EXTENSIONS_IN_USE_NOTE, reason::ACCELERATION_IN_USE);
    }
    if (vm.is_logged_failure_host_out_of_memory()) {
        return deferral(HOST_OUT_OF_MEMORY_NOTE, reason::HOST_OUT_OF_MEMORY_AT_START);
    }
    // No known failure was recognised, so there is no note to explain it; this is the one outcome
    // that asks for the hypervisor logs.
    return fatal("", retval, true, true);
}

void end_failed_start(const START_FAILURE& failure, VBOX_BASE& vm, VBOX_CHECKPOINT& checkpoint,
                      double elapsed_time, double cpu_time, DRIVER_CLIENT& client) {
    // This branch needs no return: temporary_exit is [[noreturn]], so a deferral cannot run on
    // into the fatal steps below.
    if (failure.deferred) {
        // A process id of 0 means none is known. The same CPU time serves as the current and the
        // checkpointed figure, and progress and traffic are reported as 0.
        if (vm.vm_pid) {
            vboxlog_msg("Reporting VM Process ID to KOVRA.");
            client.report_app_status_aux(cpu_time, cpu_time, 0, vm.vm_pid, 0, 0);
        }
        kovra_clock().sleep(5.0);
        if (!failure.note.empty()) vboxlog_msg("\n%s", failure.note.c_str());
        // The VM stays registered: the next run starts from it.
        client.temporary_exit(RETRY_DELAY, failure.reason.c_str(), false);
    }
    FINAL_OUTCOME failed;
    failed.status = failure.status;
    if (failure.cleanup) {
        // Recorded before the VM is removed, so an interruption during the removal comes after the
        // outcome was noted, not before.
        record_outcome(failed);
        vm.cleanup();
    }
    checkpoint.update(elapsed_time, cpu_time);
    if (!failure.note.empty()) vboxlog_msg("\n%s", failure.note.c_str());
    if (failure.dump_logs) vm.dump_hypervisor_logs(true);
    finish_with(client, failed);
}
