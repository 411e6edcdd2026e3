/*
 * Turns the way a task ended into one plain sentence for the log. end_facts copies what matters
 * from the driver and the client's status into a plain struct, and the sentence functions choose
 * their words from that copy alone. The chosen sentence waits in pending_sentence until
 * write_exit_note, which install_end_notes hands to the runtime, logs it. install_end_notes
 * therefore has to run before an end whose sentence should appear, and set_end_sentence before the
 * exit itself.
 */
#include "driver_end_note.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "diagnostics.h"
#include "driver_state.h"
#include "error_numbers.h"
#include "kovra_api.h"
#include "vbox_triggers.h"
#include "vbox_vboxmanage.h"
#include "vboxlogging.h"

namespace {

// Statuses with a meaning of their own.
const int STATUS_ABORTED = 194;
const int STATUS_GUEST_OUT_OF_MEMORY = 205;
const int STATUS_FATAL_EXEC = -148;

// Empty means that no end has set a sentence, and write_exit_note then words the end from the
// runtime's own details.
std::string pending_sentence;

// Plain words for the reasons the driver and the runtime give the client.
struct REASON_WORDS {
    // Compared as a whole with the reason given, so spelling, capitals and the final period must
    // match the text used where the reason is raised. A reason that differs in one character is
    // logged in its raw form.
    const char* reason;
    // Stands after a colon and before an added period, so it carries no period of its own.
    const char* words;
};
const REASON_WORDS reason_words[] = {
    {"Detection of VM Hypervisor failed.", "VirtualBox was not found, or it did not tell its version"},
    {"Incompatible configuration detected.",
     "a client that runs as a service cannot show the VM's window"},
    {"Incompatible version of VirtualBox detected; please upgrade.",
     "this VirtualBox version does not work with vmkarta; please upgrade VirtualBox"},
    {"Communication with VM Hypervisor failed. (Possibly Out of Memory).",
     "VirtualBox did not answer (the computer may be short of memory)"},
    {"Communication with VM Hypervisor failed.", "VirtualBox did not answer properly"},
    {"Please update/recompile VirtualBox kernel drivers.",
     "VirtualBox's kernel driver is not loaded; reinstall VirtualBox or rebuild its drivers"},
    {"VM environment needed to be cleaned up.", "VirtualBox still held this task's VM from before"},
    {"Please upgrade KOVRA to the latest version.",
     "VirtualBox has no hardware virtualisation on this computer, which the VM's 64-bit system needs"},
    {"Forign VM Hypervisor locked hardware acceleration features.",
     "another hypervisor holds the processor's virtualisation features"},
    {"VM Hypervisor was unable to allocate enough memory to start VM.",
     "VirtualBox could not get enough memory to start the VM"},
    {"VM Hypervisor failed to enter an online state in a timely fashion.",
     "the VM did not start running within 5 minutes"},
    {"VM job unmanageable, restarting later.",
     "VirtualBox stopped answering or refused an operation on the VM"},
    {"VM Hypervisor was unable to allocate enough memory.", "VirtualBox ran out of memory for the VM"},
    {"Waiting to acquire lock", "another copy of the task holds this slot"},
};

// The first line of `text`, without white space at its ends or a final period.
std::string first_line(const std::string& text) {
    // Without a newline, find gives npos and the whole text is taken. "  Low disk.. \r\nmore"
    // becomes "  Low disk" after the trimming at the end, then "Low disk".
    std::string s = text.substr(0, text.find('\n'));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '.')) s.pop_back();
    size_t start = s.find_first_not_of(' ');
    // Text with nothing left gives npos here, and substr(npos) would throw.
    return start == std::string::npos ? "" : s.substr(start);
}

std::string failed(int status, const std::string& why) {
    return "The task failed (status " + std::to_string(status) + "): " + why + ".";
}

// A start that failed for a reason of VirtualBox's: its code in words.
std::string start_failure_words(int status) {
    char buf[128];
    // Large negative codes are shown as the 32-bit hexadecimal value: -2147467259 becomes
    // 0x80004005. Everything from -1000 up, positive statuses included, gets kovraerror's text.
    if (status < -1000) {
        snprintf(buf, sizeof buf, "VirtualBox could not create or start the VM (error 0x%08X)",
                 unsigned(status));
    } else {
        snprintf(buf, sizeof buf, "VirtualBox could not create or start the VM (%s)", kovraerror(status));
    }
    return buf;
}

void write_exit_note(const KOVRA_EXIT_INFO& how) {
    std::string sentence = pending_sentence;
    if (sentence.empty()) {
        // The runtime's own end: the driver had no say in it.
        END_FACTS none;
        // The empty facts and the false notice flag keep the client's and the guest's wording away
        // from a reason that the runtime gave itself.
        sentence = how.is_temporary ? deferral_sentence(how.delay, how.reason, false, none)
                                    : "The task ended (exit status " + std::to_string(how.status) + ").";
    }
    // The sentence can hold a guest's message, so it goes in as an argument; as the format string,
    // a percent sign in it would be read as a directive.
    vboxlog_msg("%s", sentence.c_str());
}

}  // namespace

END_FACTS end_facts(const DRIVER& d) {
    END_FACTS f;
    f.quit_request = kovra_status.quit_request != 0;
    f.no_heartbeat = kovra_status.no_heartbeat != 0;
    f.abort_request = kovra_status.abort_request != 0;
    // Without a VM only the client's three flags are known. The rest keep their defaults, so
    // job_read is false and finish_sentence may blame vbox_job.xml.
    if (!d.vm) return f;
    VBOX_VM& vm = *d.vm;
    f.job_read = !vm.vm_base_name.empty();
    f.vm_started = vm.vm_started;
    f.register_only = vm.register_only;
    // The file is looked for only when the VM has a name.
    f.completion_file = f.job_read && completion_file_exists(vm);
    f.extensions_disabled = vm.is_logged_failure_vm_extensions_disabled();
    f.extensions_not_supported = vm.is_logged_failure_vm_extensions_not_supported();
    f.guest_out_of_memory = vm.is_logged_failure_guest_job_out_of_memory();
    f.job_duration = vm.job.job_duration;
    return f;
}

// The first matching case wins, so the order matters: the guest's own report, then success, then
// an unreadable job, the client's abort, a VM that ran, and last a VM that never started.
std::string finish_sentence(int status, const END_FACTS& f) {
    if (f.completion_file && (status == 0 || status == 1)) {
        return status == 0 ? "The task finished (status 0): the guest reported that its work is done."
                           : failed(1, "the guest reported that its work failed");
    }
    if (status == 0) {
        // A VM that stops before its run time is up is ended as premature, with a status other
        // than 0. Status 0 with a positive run time and no completion file therefore means that
        // the time was used up.
        if (f.job_duration > 0) {
            char buf[64];
            // %g drops needless zeros and keeps six significant digits: 86400.0 prints as "86400",
            // 0.5 as "0.5".
            snprintf(buf, sizeof buf, "%g", f.job_duration);
            return std::string("The task finished (status 0): its run time of ") + buf +
                   " seconds is over.";
        }
        if (f.vm_started) return "The task finished (status 0): the guest shut the VM down.";
        return "The task finished (status 0).";
    }
    // Only these two statuses point to the job file; others fall through to the general cases.
    if (!f.job_read) {
        if (status == ERR_XML_PARSE) {
            return failed(status, "vbox_job.xml is malformed; \"vmkarta --check\" in the slot shows "
                                  "where");
        }
        if (status == ERR_FOPEN) return failed(status, "vbox_job.xml is missing or cannot be read");
    }
    // 194 also stands for a VM that stopped without a usable exit code, so the client's flag must
    // confirm the abort, and this test must come before the one for a started VM.
    if (status == STATUS_ABORTED && f.abort_request) return failed(status, "the client aborted it");
    if (f.vm_started) {
        // The VM's process could itself exit with 205, so the VM log has to confirm the cause.
        if (status == STATUS_GUEST_OUT_OF_MEMORY && f.guest_out_of_memory) {
            return failed(status, "the guest ran out of memory");
        }
        if (status == STATUS_ABORTED) {
            return failed(status, "the VM stopped or crashed before the guest reported its result");
        }
        return failed(status, "the VM stopped early (its process ended with " +
                                  std::to_string(status) + ")");
    }
    if (f.register_only && status == ERR_FOPEN) {
        return failed(status, "--register_only stops once the VM is registered");
    }
    // From here on the VM was never seen running, so what its log says about virtualisation
    // explains the failed start.
    if (f.extensions_disabled) {
        return failed(status, "hardware virtualisation (VT-x/AMD-V) is switched off in this "
                              "computer's BIOS");
    }
    if (f.extensions_not_supported) {
        return failed(status, "the VM needs hardware virtualisation, which this processor lacks");
    }
    if (status == STATUS_FATAL_EXEC) {
        return failed(status, "VirtualBox's service stopped answering while restoring the VM");
    }
    return failed(status, start_failure_words(status));
}

std::string delay_text(int seconds) {
    struct UNIT {
        int size;
        const char* one;
        const char* many;
    } units[] = {{86400, "day", "days"}, {3600, "hour", "hours"}, {60, "minute", "minutes"}};
    // Largest unit first, and only exact multiples: 7200 gives "2 hours", 5400 is no whole number
    // of hours and gives "90 minutes", 90 gives "90 seconds". The size test keeps 0 from becoming
    // "0 days".
    for (const UNIT& u : units) {
        if (seconds >= u.size && seconds % u.size == 0) {
            int n = seconds / u.size;
            return std::to_string(n) + " " + (n == 1 ? u.one : u.many);
        }
    }
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

std::string deferral_sentence(int delay, const char* reason, bool is_notice, const END_FACTS& f) {
    std::string why;
    // A std::string must not be built from a null pointer, so null becomes the empty reason.
    std::string given = reason ? reason : "";
    bool client_stop = f.quit_request || f.no_heartbeat;
    // When the client stopped the task, a clean-up reason is only a side effect, and the client's
    // stop is named instead. Other reasons keep priority over the client's flags.
    if (given.empty() || (client_stop && given == "VM environment needed to be cleaned up.")) {
        if (f.quit_request) {
            why = "the client asked it to stop";
        } else if (f.no_heartbeat) {
            why = "the client stopped answering";
        } else {
            // With no reason and no client flag, what remains is the guest's temporary-exit file
            // without a notice.
            why = "the guest asked for it";
        }
    } else {
        for (const REASON_WORDS& r : reason_words) {
            if (given == r.reason) why = r.words;
        }
        // No table row matched, so the reason's own first line is used. Only a notice is credited
        // to the guest.
        if (why.empty()) {
            std::string line = first_line(given);
            why = is_notice ? "the guest asked for it: " + line : line;
        }
    }
    std::string when = delay > 0 ? "in " + delay_text(delay) : "without delay";
    return "The task will be retried " + when + ": " + why + ".";
}

std::string time_limit_sentence(double job_duration) {
    char buf[64];
    snprintf(buf, sizeof buf, "%g", job_duration);
    return std::string("The task failed (exit status 197): earlier runs already used its run time "
                       "of ") +
           buf + " seconds.";
}

void install_end_notes() {
    kovra_set_exit_note(write_exit_note);
    char line[256];
    // Formatting is not safe inside a signal handler, so the finished line, process number
    // included, is prepared now.
    snprintf(line, sizeof line,
             "vmkarta (%d): The task failed: vmkarta ended on a fatal signal (see the lines above).\n",
             int(getpid()));
    kovra_set_crash_note(line);
}

void set_end_sentence(const std::string& sentence) {
    pending_sentence = sentence;
}

void write_time_limit_sentence(const DRIVER& d) {
    // Without a VM the run time is given as 0.
    vboxlog_msg("%s", time_limit_sentence(d.vm ? d.vm->job.job_duration : 0).c_str());
}
