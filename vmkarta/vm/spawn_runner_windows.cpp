// The default command runner on Windows: VBoxManage started directly with
// CreateProcessW, its argument vector quoted into the command line that it
// splits back into the same vector, without a console window, in a job
// object of its own, so that a command that hangs is ended with everything
// it started (Windows has no SIGTERM for a program without a console: the
// job is terminated at once). Standard output and error go into one pipe,
// read without blocking (PeekNamedPipe) while the process is watched on the
// monotonic clock.
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "job/log.h"
#include "vm/control.h"
#include "windows_process.h"

// After this program's headers: Windows' macros (CO_E_SERVER_EXEC_FAILURE and
// others) would rename the constants they declare.
#include <windows.h>

namespace {

// What the job's processes exit with when the runner ends them.
const unsigned int ENDED_EXIT_CODE = 1;

double monotonic_now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Reads what the pipe holds now into `output`; false once it is closed and empty.
bool drain(HANDLE pipe, std::string& output) {
    char buf[4096];
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
        if (available == 0) return true;
        DWORD got = 0;
        DWORD want = available < sizeof(buf) ? available : DWORD(sizeof(buf));
        if (!ReadFile(pipe, buf, want, &got, nullptr)) return false;
        output.append(buf, got);
    }
}

// The error numbers of a failed start, as posix_spawnp gives them.
int start_error(unsigned long error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH: return ENOEXEC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    default: return EAGAIN;
    }
}

}  // namespace

int SPAWN_VBOXMANAGE_RUNNER::run(const std::vector<std::string>& args, double time_limit,
                                 std::string& output, int& exit_status, VBM_KIND kind,
                                 CLIENT_STOP_SOURCE* stops) {
    exit_status = -1;
    if (args.empty()) return RUN_NOT_FOUND;

    HANDLE read_end = nullptr, write_end = nullptr;
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    if (!CreatePipe(&read_end, &write_end, &inherit, 65536)) return EMFILE;
    // Only the command's copy of the write end is inherited.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    WINDOWS_START start;
    start.argv = args;
    start.environment = &environment;
    start.std_out = write_end;
    start.std_err = write_end;
    start.own_job = true;
    WINDOWS_CHILD child;
    unsigned long failed = windows_start(start, child);
    CloseHandle(write_end);
    if (failed) {
        CloseHandle(read_end);
        int error = start_error(failed);
        if (error == ENOENT || error == EACCES || error == ENOEXEC) {
            output += args[0] + ": not found\n";
            return RUN_NOT_FOUND;
        }
        return error;
    }

    COMMAND_WAIT wait(kind, time_limit, monotonic_now());
    bool ended_by_itself = false;
    bool open = true;
    WAIT_STEP ended = WAIT_STEP::GO_ON;
    while (!ended_by_itself) {
        double now = monotonic_now();
        ended = wait.step(now, stops ? stops->asked() : CLIENT_STOP::NONE);
        if (ended != WAIT_STEP::GO_ON) break;
        double left = wait.left(now);
        if (open) open = drain(read_end, output);
        // Short steps: the pipe is read between them, and the command may
        // end while something it started keeps the pipe open.
        double step = open ? 0.02 : 0.05;
        ended_by_itself = windows_wait(child, left < step ? left : step);
    }
    bool timed_out = ended == WAIT_STEP::TIME_LIMIT;
    if (ended != WAIT_STEP::GO_ON) {
        // Everything the command started goes with it.
        windows_terminate(child, ENDED_EXIT_CODE);
        if (!windows_wait(child, kill_wait)) {
            vboxlog_msg("WARNING: VBoxManage (process %lu) did not end %g seconds after its job was "
                        "terminated; it is left behind.",
                        child.pid, kill_wait);
        }
    }
    if (open) drain(read_end, output);
    CloseHandle(read_end);
    unsigned long code = 0;
    bool exited = windows_exit_code(child, code);
    // The job's last handle: what the command left running goes with it.
    windows_close(child);
    if (timed_out) return RUN_TIMED_OUT;
    if (ended == WAIT_STEP::CLIENT_STOP) return RUN_CLIENT_STOP;
    // A process stopped by an exception or a console break did not exit
    // normally, as one ended by a signal on POSIX systems.
    if (exited && !windows_exit_code_is_abnormal(code)) exit_status = int(code);
    return 0;
}
