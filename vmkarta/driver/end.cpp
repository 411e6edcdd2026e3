#include "driver/end.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clock.h"
#include "diagnostics.h"
#include "driver/checkpoint.h"
#include "driver/state.h"
#include "driver/triggers.h"
#include "error_numbers.h"
#include "job/log.h"
#include "job/outcome_record.h"
#include "kovra_api.h"
#include "vm/failure_words.h"
#include "vm/results.h"
#include "vm/vboxmanage.h"

namespace {

// The sentence the exit note writes; "" until an end of the driver's sets it.
std::string pending_sentence;

const char* const UNRECORDED_DEFERRAL_SENTENCE =
    "The task will be retried when the client starts it again: its request to be retried later "
    "could not be written.";

// Plain words for the reasons the driver and the runtime give the client.
struct REASON_WORDS {
    const char* reason;
    const char* words;
};
const REASON_WORDS reason_words[] = {
    {reason::HYPERVISOR_NOT_DETECTED, "VirtualBox was not found, or it did not tell its version"},
    {reason::INCOMPATIBLE_CONFIGURATION, "a client that runs as a service cannot show the VM's window"},
    {reason::INCOMPATIBLE_VERSION,
     "this VirtualBox version does not work with vmkarta; please upgrade VirtualBox"},
    {not_ready::NO_ANSWER_OUT_OF_MEMORY, "VirtualBox did not answer (the computer may be short of memory)"},
    {not_ready::NO_PROPER_ANSWER, "VirtualBox did not answer properly"},
    {not_ready::KERNEL_DRIVER_MISSING,
     "VirtualBox's kernel driver is missing or does not match the running kernel; as root, "
     "\"/sbin/vboxconfig\" usually mends it (with Secure Boot, its modules must be signed first)"},
    {reason::ENVIRONMENT_CLEAN_UP, "VirtualBox still held this task's VM from before"},
    {reason::CLIENT_TOO_OLD,
     "VirtualBox has no hardware virtualisation on this computer, which the VM's 64-bit system needs"},
    {reason::ACCELERATION_IN_USE, "another hypervisor holds the processor's virtualisation features"},
    {reason::HOST_OUT_OF_MEMORY_AT_START, "this computer had too little free memory for the VM"},
    {reason::NOT_ONLINE_IN_TIME, "the VM did not start running within 5 minutes"},
    {reason::UNMANAGEABLE, "VirtualBox stopped answering or refused an operation on the VM"},
    {reason::HOST_OUT_OF_MEMORY, "VirtualBox ran out of memory for the VM"},
    {KOVRA_SLOT_HELD_REASON, "another copy of the task holds this slot"},
};

// The first line of `text`, without white space at its ends or a final period.
std::string first_line(const std::string& text) {
    std::string s = text.substr(0, text.find('\n'));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '.')) s.pop_back();
    size_t start = s.find_first_not_of(' ');
    return start == std::string::npos ? "" : s.substr(start);
}

std::string failed(int status, const std::string& why) {
    return "The task failed (status " + std::to_string(status) + "): " + why + ".";
}

std::string seconds_text(double seconds) {
    char buf[64];
    snprintf(buf, sizeof buf, "%g", seconds);
    return buf;
}

// A finish with status 0 that the guest did not report: the run time is
// over, or the guest shut the VM down.
std::string finished_sentence(double job_duration, bool vm_started) {
    if (job_duration > 0) {
        return "The task finished (status 0): its run time of " + seconds_text(job_duration) +
               " seconds is over.";
    }
    if (vm_started) return "The task finished (status 0): the guest shut the VM down.";
    return "The task finished (status 0).";
}

// The status of the guest's completion file, 0 or 1.
std::string guest_completion_sentence(int status) {
    if (status == 0) return "The task finished (status 0): the guest reported that its work is done.";
    return failed(status, "the guest reported that its work failed");
}

// A start that failed for a reason of VirtualBox's: `reason` (VirtualBox's
// own words, "" when none are known), then its code.
std::string start_failure_words(int status, const std::string& reason = "") {
    char code[128];
    if (status < -1000) {
        snprintf(code, sizeof code, "(error 0x%08X)", unsigned(status));
    } else {
        snprintf(code, sizeof code, "(%s)", kovraerror(status));
    }
    std::string words = "VirtualBox could not create or start the VM";
    if (reason.empty()) return words + " " + code;
    // "... (VERR_FILE_NOT_FOUND)" takes the code into its own brackets.
    if (reason.back() == ')') {
        return words + ": " + reason.substr(0, reason.size() - 1) + ", " + (code + 1);
    }
    return words + ": " + reason + " " + code;
}

// A VM that never ran ends with `status`: --register_only, the failure its
// log shows, a crashed service, or VirtualBox's code.
std::string not_started_sentence(int status, bool register_only, bool extensions_disabled,
                                 bool extensions_not_supported, const std::string& reason = "") {
    if (register_only && status == ERR_FOPEN) {
        return failed(status, "--register_only stops once the VM is registered");
    }
    if (extensions_disabled) {
        return failed(status, "hardware virtualisation is switched off in this computer's "
                              "firmware; switch on Intel VT-x or AMD-V (SVM) in its BIOS or UEFI "
                              "set-up, then restart the computer");
    }
    if (extensions_not_supported) {
        return failed(status, "the VM needs hardware virtualisation, which this processor lacks");
    }
    // A crashed service, or virtualisation off in the BIOS, which the log showed.
    if (status == ERR_EXEC) {
        return failed(status, "VirtualBox's service stopped answering while restoring the VM");
    }
    return failed(status, start_failure_words(status, reason));
}

// What `vm`'s log and options say of a VM that never ran, with VirtualBox's
// reason when the command that failed with this status printed one.
std::string not_started_sentence(int status, VBOX_BASE& vm) {
    std::string reason;
    if (vm.failure_code == status) reason = virtualbox_failure_words(vm.failure_output);
    return not_started_sentence(status, vm.register_only, vm.is_logged_failure_vm_extensions_disabled(),
                                vm.is_logged_failure_vm_extensions_not_supported(), reason);
}

void write_exit_note(const KOVRA_EXIT_INFO& how) {
    std::string sentence = pending_sentence;
    if (sentence.empty()) {
        // The runtime's own end: the driver had no say in it.
        sentence = how.is_temporary
                       ? deferral_sentence(how.delay, how.reason, false, CLIENT_REQUESTS())
                       : "The task ended (exit status " + std::to_string(how.status) + ").";
    }
    vboxlog_msg("%s", sentence.c_str());
}

// Records how the task ends in the slot before a clean-up that deletes the
// VM's media; a record that cannot be written is logged and the end goes on.
void record_outcome(const END& end, const std::string& task) {
    FINAL_OUTCOME outcome;
    outcome.task = task;
    outcome.status = end.status;
    outcome.has_message = end.has_text;
    outcome.message = end.text;
    outcome.is_notice = end.is_notice;
    outcome.sentence = end.sentence;
    if (record_final_outcome(outcome)) return;
    int error = errno;
    vboxlog_msg("ERROR: Could not record the task's outcome in '%s': %s. A run interrupted in the "
                "clean-up that follows cannot be finished by the next one.",
                OUTCOME_RECORD_FILE, strerror(error));
}

}  // namespace

// --- The plain ends ----------------------------------------------------------

END END::finish(int status, const std::string& sentence) {
    END e;
    e.kind = FINISH;
    e.status = status;
    e.sentence = sentence;
    return e;
}

END END::finish_with_message(int status, const std::string& message, bool is_notice,
                             const std::string& sentence) {
    END e = finish(status, sentence);
    e.has_text = true;
    e.text = message;
    e.is_notice = is_notice;
    return e;
}

END END::defer(int delay, const char* reason, bool is_notice, const std::string& sentence) {
    END e;
    e.kind = DEFER;
    e.delay = delay;
    e.has_text = reason != nullptr;
    if (reason) e.text = reason;
    e.is_notice = is_notice;
    e.sentence = sentence;
    return e;
}

END END::exit_without_result(int status, const std::string& sentence) {
    END e;
    e.kind = EXIT;
    e.status = status;
    e.sentence = sentence;
    return e;
}

// --- The driver's ends -------------------------------------------------------

END END::runtime_not_started(int code, bool slot_held_elsewhere) {
    char line[512];
    if (slot_held_elsewhere) {
        snprintf(line, sizeof line,
                 "ERROR: Another task holds this slot, and the request to run this task again "
                 "later could not be recorded: %s (%d). Ending the task without it.",
                 kovraerror(code), code);
        END e = exit_without_result(0, "The task will be retried when the client starts it again: "
                                       "another copy of the task holds this slot, and its request "
                                       "to be retried later could not be written.");
        e.note = line;
        return e;
    }
    snprintf(line, sizeof line,
             "ERROR: The client runtime could not start: %s (%d). Ending the task without running "
             "it.",
             kovraerror(code), code);
    END e = exit_without_result(0, "The task will be retried when the client starts it again: the "
                                   "client runtime could not start.");
    e.note = line;
    return e;
}

END END::retry_later(const char* reason, bool is_notice, const CLIENT_REQUESTS& asked) {
    return defer(RETRY_DELAY, reason, is_notice,
                 deferral_sentence(RETRY_DELAY, reason, is_notice, asked));
}

END END::job_unreadable(int status, const std::string& why) {
    if (status == ERR_XML_PARSE && !why.empty()) {
        return finish(status, failed(status, "vbox_job.xml cannot be used: " + why));
    }
    if (status == ERR_XML_PARSE) {
        return finish(status, failed(status, "vbox_job.xml is malformed; \"vmkarta --check\" in the "
                                             "slot shows where"));
    }
    if (status == ERR_FOPEN) {
        return finish(status, failed(status, "vbox_job.xml is missing or cannot be read"));
    }
    return finish(status, not_started_sentence(status, false, false, false));
}

namespace {

// The words for a record of an earlier version, which kept none: from the
// status and the guest's completion file alone.
std::string sentence_without_record(int status, VBOX_VM& vm) {
    if ((status == 0 || status == 1) && completion_file_exists(vm)) {
        return guest_completion_sentence(status);
    }
    if (status == 0) return finished_sentence(vm.job.job_duration, false);
    return failed(status, start_failure_words(status));
}

}  // namespace

END END::recorded_outcome(const FINAL_OUTCOME& outcome, VBOX_VM& vm) {
    // The record keeps the words the interrupted run decided on.
    std::string sentence =
        outcome.sentence.empty() ? sentence_without_record(outcome.status, vm) : outcome.sentence;
    END e = outcome.has_message
                ? finish_with_message(outcome.status, outcome.message, outcome.is_notice, sentence)
                : finish(outcome.status, sentence);
    e.remove_vm = true;
    e.outcome_on_record = true;
    return e;
}

END END::not_online_in_time(const CLIENT_REQUESTS& asked) {
    END e = retry_later(reason::NOT_ONLINE_IN_TIME, false, asked);
    e.stop = POWER_OFF;
    e.dump = DUMP_LOGS;
    return e;
}

END END::unmanageable(const CLIENT_REQUESTS& asked) {
    END e = retry_later(reason::UNMANAGEABLE, false, asked);
    e.stop = POWER_OFF;
    return e;
}

END END::client_stop(bool save_state, const CLIENT_REQUESTS& asked) {
    // The VM stays registered: the next run resumes it.
    END e = defer(RETRY_DELAY, nullptr, false, deferral_sentence(RETRY_DELAY, nullptr, false, asked));
    e.stop = save_state ? SAVE_STATE : POWER_OFF;
    return e;
}

END END::aborted() {
    END e = finish(EXIT_ABORTED_BY_CLIENT, failed(EXIT_ABORTED_BY_CLIENT, "the client aborted it"));
    e.remove_vm = true;
    e.dump = DUMP_LOGS;
    return e;
}

END END::guest_completed(const GUEST_EXIT& done) {
    std::string sentence = guest_completion_sentence(done.value);
    END e = done.is_notice ? finish_with_message(done.value, done.message, true, sentence)
                           : finish(done.value, sentence);
    e.remove_vm = true;
    return e;
}

END END::guest_deferred(const GUEST_EXIT& later, const CLIENT_REQUESTS& asked) {
    const char* reason = later.is_notice ? later.message.c_str() : nullptr;
    END e = defer(later.value, reason, later.is_notice,
                  deferral_sentence(later.value, reason, later.is_notice, asked));
    e.stop = SNAPSHOT_AND_POWER_OFF;
    return e;
}

END END::guest_out_of_memory() {
    END e = finish(EXIT_OUT_OF_MEMORY, failed(EXIT_OUT_OF_MEMORY, "the guest ran out of memory"));
    e.dump = DUMP_BEFORE_STOP;
    e.stop = POWER_OFF;
    return e;
}

END END::host_out_of_memory(const CLIENT_REQUESTS& asked) {
    END e = retry_later(reason::HOST_OUT_OF_MEMORY, false, asked);
    e.stop = POWER_OFF;
    return e;
}

END END::vm_stopped_early(int status, bool guest_out_of_memory) {
    std::string sentence;
    if (status == EXIT_OUT_OF_MEMORY && guest_out_of_memory) {
        sentence = failed(status, "the guest ran out of memory");
    } else if (status == EXIT_ABORTED_BY_CLIENT) {
        sentence = failed(status, "the VM stopped or crashed before the guest reported its result");
    } else {
        sentence = failed(status, "the VM stopped early (its process ended with " +
                                      std::to_string(status) + ")");
    }
    END e = finish(status, sentence);
    e.remove_vm = true;
    e.note = "VM Premature Shutdown Detected.";
    e.dump = DUMP_LOGS;
    return e;
}

END END::vm_exited(double job_duration, bool vm_started) {
    END e = finish(0, finished_sentence(job_duration, vm_started));
    e.remove_vm = true;
    e.note = "Virtual machine exited.";
    e.dump = DUMP_LOGS_WITHOUT_STARTUP;
    return e;
}

END END::vm_stopped_outside(bool saved) {
    if (saved) {
        return defer(UNPLANNED_STOP_DELAY, reason::VM_SAVED_OUTSIDE, false,
                     "The task will be retried in " + delay_text(UNPLANNED_STOP_DELAY) +
                         ": another program saved the VM's state; the task goes on from there.");
    }
    return defer(UNPLANNED_STOP_DELAY, reason::VM_STOPPED_OUTSIDE, false,
                 "The task will be retried in " + delay_text(UNPLANNED_STOP_DELAY) +
                     ": the VM's process was ended from outside; the task goes on from its last "
                     "checkpoint.");
}

END END::run_time_over(double job_duration, bool vm_started) {
    END e = finish(0, finished_sentence(job_duration, vm_started));
    e.remove_vm = true;
    return e;
}

END END::failed_start_deferred(const char* note, const char* reason, const CLIENT_REQUESTS& asked) {
    END e = retry_later(reason, false, asked);
    e.report_vm_process = true;
    if (*note) e.note = std::string("\n") + note;
    return e;
}

END END::failed_start(int status, const char* note, bool remove_vm, bool dump_logs, VBOX_BASE& vm) {
    END e = finish(status, not_started_sentence(status, vm));
    e.remove_vm = remove_vm;
    e.rewrite_checkpoint = true;
    if (*note) e.note = std::string("\n") + note;
    if (dump_logs) e.dump = DUMP_LOGS;
    return e;
}

// --- Carrying out ------------------------------------------------------------

namespace {

// True when the client aborted while `end`, a deferral (not itself carried
// out inside another end: `already_ending`), was saving or stopping the VM.
bool abort_overtakes(DRIVER& d, const END& end, bool already_ending) {
    return !already_ending && end.kind == END::DEFER && !d.abort_before_ending &&
           d.client->requests().abort;
}

}  // namespace

void end_task(DRIVER& d, const END& end) {
    // From here the commands carry out this end; a request of the client's
    // that comes now does not cut them short, but for an abort during a
    // deferral.
    bool already_ending = d.ending;
    d.ending = true;
    d.ending_defers = end.kind == END::DEFER;
    d.abort_before_ending = d.client->requests().abort;
    VBOX_VM* vm = d.vm;
    if (end.report_vm_process) {
        if (vm && vm->vm_pid) {
            vboxlog_msg("Reporting VM Process ID to KOVRA.");
            d.client->report_app_status_aux(d.starting_cpu_time, d.starting_cpu_time, 0, vm->vm_pid,
                                            0, 0);
        }
        kovra_clock().sleep(5.0);
    }
    if (vm) {
        // The VM's process runs at a lowered priority; stopping or removing
        // it goes at the normal one.
        if (end.stop != END::LEAVE_VM || end.remove_vm) vm->reset_vm_process_priority();
        if (end.dump == END::DUMP_BEFORE_STOP) vm->dump_hypervisor_logs(true);
        switch (end.stop) {
        case END::LEAVE_VM:
            break;
        case END::POWER_OFF:
            vm->poweroff();
            break;
        case END::SAVE_STATE:
            record_snapshot(d);
            if (!abort_overtakes(d, end, already_ending)) vm->stop();
            break;
        case END::SNAPSHOT_AND_POWER_OFF:
            record_snapshot(d);
            if (!abort_overtakes(d, end, already_ending)) vm->poweroff();
            break;
        }
        // An abort that came while the VM was being saved or stopped for a
        // deferral ends the task as the abort it is.
        if (abort_overtakes(d, end, already_ending)) end_task(d, END::aborted());
        if (end.remove_vm) {
            // A run killed during the removal leaves the record, and the next
            // run ends the task with it instead of failing for want of a disk.
            if (!end.outcome_on_record) record_outcome(end, d.aid.result_name);
            vm->cleanup();
        }
    }
    if (end.rewrite_checkpoint) d.checkpoint.update(d.elapsed_time, d.starting_cpu_time);
    if (!end.note.empty()) vboxlog_msg("%s", end.note.c_str());
    if (vm && end.dump == END::DUMP_LOGS) vm->dump_hypervisor_logs(true);
    if (vm && end.dump == END::DUMP_LOGS_WITHOUT_STARTUP) vm->dump_hypervisor_logs(false);

    if (end.kind == END::EXIT) {
        d.client->exit_without_result(end.status, end.sentence);
    } else if (end.kind == END::FINISH) {
        if (end.has_text) {
            d.client->finish_message(end.status, end.text, end.is_notice, end.sentence);
        } else {
            d.client->finish(end.status, end.sentence);
        }
    } else {
        int retval = d.client->temporary_exit(end.delay, end.has_text ? end.text.c_str() : nullptr,
                                              end.is_notice, end.sentence);
        // Going on would let the next step act on a VM that the deferral
        // already stopped, and end the task as if it had finished. Status 0
        // without a result: the client reads it as a quit and starts the task
        // again.
        vboxlog_msg("ERROR: The request to run the task again later could not be recorded: %s "
                    "(%d). Ending the task without it.",
                    kovraerror(retval), retval);
        d.client->exit_without_result(0, UNRECORDED_DEFERRAL_SENTENCE);
    }
    // The client's ends do not return, which the compiler cannot see through
    // a virtual call.
    abort();
}

// --- Sentences and the exit note ---------------------------------------------

std::string delay_text(int seconds) {
    struct UNIT {
        int size;
        const char* one;
        const char* many;
    } units[] = {{86400, "day", "days"}, {3600, "hour", "hours"}, {60, "minute", "minutes"}};
    for (const UNIT& u : units) {
        if (seconds >= u.size && seconds % u.size == 0) {
            int n = seconds / u.size;
            return std::to_string(n) + " " + (n == 1 ? u.one : u.many);
        }
    }
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

std::string deferral_sentence(int delay, const char* reason, bool is_notice,
                              const CLIENT_REQUESTS& asked) {
    std::string why;
    std::string given = reason ? reason : "";
    bool client_stop = asked.quit || asked.no_heartbeat;
    if (given.empty() || (client_stop && given == reason::ENVIRONMENT_CLEAN_UP)) {
        if (asked.quit) {
            why = "the client asked it to stop";
        } else if (asked.no_heartbeat) {
            why = "the client stopped answering";
        } else {
            why = "the guest asked for it";
        }
    } else {
        for (const REASON_WORDS& r : reason_words) {
            if (given == r.reason) why = r.words;
        }
        if (why.empty()) {
            std::string line = first_line(given);
            why = is_notice ? "the guest asked for it: " + line : line;
        }
    }
    std::string when = delay > 0 ? "in " + delay_text(delay) : "without delay";
    return "The task will be retried " + when + ": " + why + ".";
}

std::string time_limit_sentence(double job_duration) {
    // The job check tells the author of a negative run time the same.
    if (job_duration < 0) {
        return "The task failed (exit status 197): its run time of " + seconds_text(job_duration) +
               " seconds is negative, so it ends before its VM starts.";
    }
    return "The task failed (exit status 197): earlier runs already used its run time of " +
           seconds_text(job_duration) + " seconds.";
}

void install_end_notes() {
    kovra_set_exit_note(write_exit_note);
    char line[256];
    snprintf(line, sizeof line,
             "vmkarta (%d): The task failed: vmkarta ended on a fatal signal (see the lines above).\n",
             int(getpid()));
    kovra_set_crash_note(line);
}

void set_end_sentence(const std::string& sentence) {
    pending_sentence = sentence;
}

void write_time_limit_sentence(const DRIVER& d) {
    vboxlog_msg("%s", time_limit_sentence(d.vm ? d.vm->job.job_duration : 0).c_str());
}
