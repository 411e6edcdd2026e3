// The command runner: every VBoxManage command goes through vbm_popen, which
// retries the transient failures, and vbm_popen_raw, which runs one attempt
// through the installed VBOXMANAGE_RUNNER and reads the result code from what
// the tool printed. Traced commands are appended to "vbox_trace.txt" and
// "vbox_replay.txt" in the slot directory.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "error_numbers.h"
#include "slot_writes.h"
#include "str_util.h"
#include "vbox_common.h"
#include "vboxlogging.h"

namespace {

// VirtualBox's result codes that the runner always retries.
const int VBOX_E_INVALID_OBJECT_STATE = int(0x80BB0007u);  // the session is locked
const int CO_E_SERVER_EXEC_FAILURE = int(0x80080005u);     // the service cannot be reached
const int RPC_S_SERVER_UNAVAILABLE = int(0x800706BAu);

// The shell's exit statuses for a command it could not find or not execute.
const int SHELL_NOT_EXECUTABLE = 126;
const int SHELL_NOT_FOUND = 127;

const int MAX_ATTEMPT = 5;  // attempts 0..5: at most six runs

SHELL_VBOXMANAGE_RUNNER default_runner;
VBOXMANAGE_RUNNER* installed_runner = nullptr;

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
    if (!localtime_r(&secs, &parts) || !strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &parts)) {
        return "";
    }
    return buf;
}

}  // namespace

VBOXMANAGE_RUNNER::~VBOXMANAGE_RUNNER() {}

int SHELL_VBOXMANAGE_RUNNER::execute(const std::string& command_line, std::string& output,
                                     int& exit_status) {
    exit_status = -1;
    std::string shell_line = command_line + " 2>&1";
    errno = 0;
    FILE* pipe = popen(shell_line.c_str(), "r");
    if (!pipe) return errno ? errno : EAGAIN;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, 255, pipe)) > 0) {
        output.append(buf, n);
    }
    int status = pclose(pipe);
    if (status != -1 && WIFEXITED(status)) exit_status = WEXITSTATUS(status);
    return 0;
}

void SHELL_VBOXMANAGE_RUNNER::sleep(double seconds) {
    kovra_sleep(seconds);
}

double SHELL_VBOXMANAGE_RUNNER::now() {
    return dtime();
}

VBOXMANAGE_RUNNER& vboxmanage_runner() {
    return installed_runner ? *installed_runner : default_runner;
}

VBOXMANAGE_RUNNER* set_vboxmanage_runner(VBOXMANAGE_RUNNER* runner) {
    VBOXMANAGE_RUNNER* previous = installed_runner;
    installed_runner = runner;
    return previous;
}

std::string vbm_escape(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
        out += c;
    }
    return out;
}

std::string vbm_quote(const std::string& value) {
    return "\"" + vbm_escape(value) + "\"";
}

int VBOX_BASE::vbm_popen(std::string& command, std::string& output, const char* item,
                         bool log_error, bool retry_failures, bool log_trace) {
    command = "VBoxManage -q " + command;
    double retry_delay = 1.0;
    std::string notes;
    for (int attempt = 0;; attempt++) {
        int code = vbm_popen_raw(command, output);
        if (log_trace) vbm_trace(command, output, code);
        if (code == 0) return 0;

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

        if ((!transient && !retry_failures) || attempt >= MAX_ATTEMPT) {
            if (log_error) {
                if (!notes.empty()) {
                    output += "\nNotes:\n\n";
                    output += notes;
                }
                vboxlog_msg("Error in %s for VM: %d\nCommand:\n%s\nOutput:\n%s", item, code,
                            command.c_str(), output.c_str());
            }
            return code;
        }
        vboxmanage_runner().sleep(retry_delay);
    }
}

int VBOX_BASE::vbm_popen_raw(std::string& command, std::string& output) {
    output.clear();
    int code = 0;
    int exit_status = 0;
    int start_error = vboxmanage_runner().execute(command, output, exit_status);
    if (start_error) {
        vboxlog_msg("vbm_popen popen failed! (%d).", start_error);
        code = ERR_FOPEN;
    } else {
        code = printed_result_code(output);
        // The shell itself answered: there was no VBoxManage to run, so its
        // "not found" text must not pass for a successful command.
        if (exit_status == SHELL_NOT_FOUND || exit_status == SHELL_NOT_EXECUTABLE) code = ERR_EXEC;
    }
    if (output.find("RPC_S_SERVER_UNAVAILABLE") != std::string::npos) code = RPC_S_SERVER_UNAVAILABLE;
    return code;
}

// Appends `text` to the slot file `name` (the trace and the replay record
// are kept whole across runs) and says how that went, once per change.
static void append_to_slot_file(const char* name, const std::string& text) {
    int error_number = 0;
    int fd = open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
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
    snprintf(head, sizeof(head), "%s (%d): ", local_time_text(vboxmanage_runner().now()).c_str(),
             int(getpid()));
    // As text: an output holding a NUL byte is recorded up to it.
    append_to_slot_file("vbox_trace.txt", std::string(head) + "\nCommand: " + command.c_str() +
                                              "\nExit Code: " + std::to_string(retval) +
                                              "\nOutput:\n" + output.c_str() + "\n");
}

void VBOX_BASE::vbm_replay(const std::string& command) {
    append_to_slot_file("vbox_replay.txt", std::string(command.c_str()) + "\n");
}
