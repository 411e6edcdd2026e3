// The command runner: every VBoxManage command goes through vbm_popen, which
// always retries the transient failures (VBOX_E_INVALID_OBJECT_STATE,
// CO_E_SERVER_EXEC_FAILURE) and every other one when asked, but never a
// command that reached its time limit (what that means for the task is
// decided once, in command_end, and kept on the VM object), and through
// vbm_popen_raw, which runs one attempt through the VM object's
// VBOXMANAGE_RUNNER within the command's time limit and reads the result code
// from what the tool printed. Traced commands are appended to
// "vbox_trace.txt" and "vbox_replay.txt" in VM control's files directory
// (the slot directory in a task).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "error_numbers.h"
#include "job/log.h"
#include "job/slot_io.h"
#include "job/slot_writes.h"
#include "vm/control.h"

namespace {

// The exit statuses of a wrapper script (as VirtualBox installs VBoxManage)
// that could not find or not execute the program it wraps.
const int SHELL_NOT_EXECUTABLE = 126;
const int SHELL_NOT_FOUND = 127;

const int MAX_ATTEMPT = 5;  // attempts 0..5: at most six runs

// The code of the first "(0x" group in `output`, or 0 when there is none or
// it does not read as a hexadecimal number.
int printed_result_code(const std::string& output) {
    size_t start = output.find("(0x");
    if (start == std::string::npos) return 0;
    start++;
    size_t end = output.find(')', start);
    std::string text = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const char* begin = text.c_str();
    char* stop = nullptr;
    unsigned long long value = strtoull(begin, &stop, 16);
    if (stop == begin) return 0;
    return int(uint32_t(value));
}

// "YYYY-mm-dd HH:MM:SS" of `t` in local time.
std::string local_time_text(double t) {
    time_t secs = time_t(t);
    struct tm parts;
    char buf[64];
    if (!slot_local_time(secs, parts) || !strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &parts)) {
        return "";
    }
    return buf;
}

}  // namespace

VBOXMANAGE_RUNNER::~VBOXMANAGE_RUNNER() {}

void drop_carriage_returns(std::string& output) {
    size_t cr = output.find("\r\n");
    if (cr == std::string::npos) return;
    size_t kept = cr;
    for (size_t i = cr; i < output.size(); i++) {
        if (output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n') continue;
        output[kept++] = output[i];
    }
    output.resize(kept);
}

COMMAND_TIME_LIMITS host_command_time_limits() {
    COMMAND_TIME_LIMITS limits;
    const char* knob = getenv("VMKARTA_TEST_COMMAND_LIMITS");
    double read = 0, other = 0;
    if (knob && sscanf(knob, "%lf,%lf", &read, &other) == 2 && read > 0 && other > 0) {
        limits.read = read;
        limits.other = other;
    }
    return limits;
}

COMMAND_END command_end(int run_result) {
    if (run_result == RUN_TIMED_OUT) return COMMAND_END::NOT_ANSWERED;
    if (run_result == RUN_CLIENT_STOP) return COMMAND_END::CLIENT_STOP;
    return COMMAND_END::ANSWERED;
}

int VBOX_BASE::vbm_popen(const VBM_COMMAND& command, std::string& output, const char* item,
                         unsigned options) {
    bool log_error = options & VBM_LOG_FAILURE;
    bool retry_failures = options & VBM_RETRY;
    bool log_trace = !(options & VBM_UNTRACED);
    // The text the trace, the replay record and the log show: made once, and
    // only when one of them needs it (the once-a-second state query is
    // untraced and mostly succeeds).
    std::string shown;
    auto text = [&]() -> const std::string& {
        if (shown.empty()) shown = command.display();
        return shown;
    };
    double limit = (options & VBM_QUERY_LIMIT) ? surroundings.limits.read : surroundings.limits.of(command);
    double retry_delay = 1.0;
    std::string notes;
    bool ended_without_result = false;  // an attempt may have acted without saying so
    for (int attempt = 0;; attempt++) {
        COMMAND_END end = COMMAND_END::ANSWERED;
        int code = run_attempt(command, limit, output, end);
        if (code == VBOXMANAGE_FAILED && (options & VBM_NOT_RUNNING_IS_DONE) &&
            output.find("is not currently running") != std::string::npos) {
            code = 0;
        }
        if (log_trace) vbm_trace(text(), output, code);
        if (code == 0) return 0;
        if (code == VBOXMANAGE_FAILED) ended_without_result = true;
        if (ended_without_result && end == COMMAND_END::ANSWERED) code = VBOXMANAGE_FAILED;

        // A command VirtualBox did not answer within its limit is not run
        // again: a hung service would hold the task for one limit per attempt.
        // Nor is one ended for the client: the client's request comes first.
        bool final_attempt = end != COMMAND_END::ANSWERED;
        bool transient = false;
        if (code == VBOX_E_INVALID_OBJECT_STATE) {
            transient = true;
            if (notes.find("Another VirtualBox management") == std::string::npos) {
                notes += "Another VirtualBox management application has locked the session for\n";
                notes += "this VM. KOVRA cannot properly monitor this VM\n";
                notes += "and so this job will be aborted.\n\n";
            }
            if (attempt > 0) retry_delay *= 2;
        }
        if (code == CO_E_SERVER_EXEC_FAILURE) {
            transient = true;
            if (notes.find("Unable to communicate with VirtualBox") == std::string::npos) {
                notes += "Unable to communicate with VirtualBox.  VirtualBox may need to\n";
                notes += "be reinstalled.\n\n";
            }
            if (attempt > 0) retry_delay *= 2;
        }

        if (final_attempt || (!transient && !retry_failures) || attempt >= MAX_ATTEMPT) {
            if (log_error) {
                // Kept for the end's sentence, which says VirtualBox's reason in words.
                failure_code = code;
                failure_output = output;
                if (!notes.empty()) {
                    output += "\nNotes:\n\n";
                    output += notes;
                }
                log_line("Error in %s for VM: %d\nCommand:\n%s\nOutput:\n%s", item, code,
                         text().c_str(), output.c_str());
            }
            return code;
        }
        surroundings.clock->sleep(retry_delay);
    }
}

int VBOX_BASE::vbm_popen_raw(const VBM_COMMAND& command, std::string& output) {
    COMMAND_END end = COMMAND_END::ANSWERED;
    return run_attempt(command, surroundings.limits.of(command), output, end);
}

int VBOX_BASE::run_attempt(const VBM_COMMAND& command, double limit, std::string& output,
                           COMMAND_END& end) {
    output.clear();
    int code = 0;
    int exit_status = 0;
    int run = surroundings.runner->execute(command, limit, output, exit_status, surroundings.client_stops);
    drop_carriage_returns(output);
    end = command_end(run);
    // The one place that records what a command's end means for the task.
    if (end == COMMAND_END::NOT_ANSWERED) unanswered_commands++;
    if (end == COMMAND_END::CLIENT_STOP) commands_ended_for_client++;
    if (run == RUN_TIMED_OUT) {
        log_line("ERROR: VBoxManage did not finish within its time limit of %g seconds and was "
                 "ended.\nCommand:\n%s",
                 limit, command.display().c_str());
        code = ERR_TIMEOUT;
    } else if (run == RUN_CLIENT_STOP) {
        log_line("NOTE: VBoxManage was ended before it finished: the client asked the task to "
                 "stop.\nCommand:\n%s",
                 command.display().c_str());
        code = VM_COMMAND_ENDED_FOR_CLIENT;
    } else if (run == RUN_NOT_FOUND) {
        code = ERR_EXEC;
    } else if (run) {
        log_line("vbm_popen popen failed! (%d).", run);
        code = ERR_FOPEN;
    } else {
        code = printed_result_code(output);
        // A wrapper script answered: there was no VBoxManage to run, so its
        // "not found" text must not pass for a successful command.
        if (exit_status == SHELL_NOT_FOUND || exit_status == SHELL_NOT_EXECUTABLE) code = ERR_EXEC;
        if (output.find("RPC_S_SERVER_UNAVAILABLE") != std::string::npos) code = RPC_S_SERVER_UNAVAILABLE;
        // Killed, or refused without saying why: not a success, whatever it
        // printed before it ended.
        if (code == 0 && exit_status != 0) code = VBOXMANAGE_FAILED;
        if (exit_status < 0) {
            log_line("ERROR: VBoxManage was ended by a signal before it finished.\nCommand:\n%s",
                     command.display().c_str());
        }
    }
    return code;
}

// Appends `text` to the file `name` in `dir` (the trace and the replay record
// are kept whole across runs) and says how that went, once per change.
static void append_to_slot_file(const std::string& dir, const char* name, const std::string& text) {
    int error_number = 0;
    const std::string path = dir + "/" + name;
    int fd = slot_open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
    if (fd < 0) {
        error_number = errno;
    } else {
        const char* p = text.data();
        size_t left = text.size();
        while (left > 0) {
            ssize_t n = write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error_number = n < 0 ? errno : EIO;
                break;
            }
            p += n;
            left -= size_t(n);
        }
        if (close(fd) != 0 && !error_number && errno != EINTR) error_number = errno;
    }
    report_slot_write(name, error_number);
}

void VBOX_BASE::vbm_trace(const std::string& command, const std::string& output, int retval) {
    vbm_replay(command);
    char head[128];
    snprintf(head, sizeof(head), "%s (%d): ", local_time_text(surroundings.clock->now()).c_str(),
             int(getpid()));
    // As text: an output holding a NUL byte is recorded up to it.
    append_to_slot_file(surroundings.files_directory, "vbox_trace.txt", std::string(head) + "\nCommand: " + command.c_str() +
                                              "\nExit Code: " + std::to_string(retval) +
                                              "\nOutput:\n" + output.c_str() + "\n");
}

void VBOX_BASE::vbm_replay(const std::string& command) {
    append_to_slot_file(surroundings.files_directory, "vbox_replay.txt", std::string(command.c_str()) + "\n");
}
