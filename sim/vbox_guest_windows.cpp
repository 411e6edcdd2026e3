#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "vbox_guest.h"
#include "vbox_proc.h"
#include "vbox_wide.h"

namespace vboxsim {

namespace {

// The requests "controlvm" sends, each an event of this process (see
// signal_process), in this order.
constexpr int kRequests[] = {SIGTERM, SIGUSR1, SIGUSR2};
HANDLE g_requests[3] = {nullptr, nullptr, nullptr};

HANDLE handle_of(long long h) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h)); }

// The process handle of the guest, kept while it has not been reaped.
HANDLE g_guest_process = nullptr;

// The exception codes a crash ends a Windows program with (see reap).
bool is_crash_code(DWORD code) {
    for (DWORD crash : {0xC0000005u, 0xC000001Du, 0xC0000094u, 0xC0000095u, 0xC0000096u, 0xC00000FDu, 0xC0000409u,
                        0x80000003u})
        if (code == crash) return true;
    return false;
}

}  // namespace

Guest::~Guest() {
    if (out_ >= 0) CloseHandle(handle_of(out_));
    if (g_guest_process) CloseHandle(g_guest_process);
    g_guest_process = nullptr;
    // Closing the job ends whatever of the guest still runs, as the VM process's end does.
    if (job_) CloseHandle(static_cast<HANDLE>(job_));
}

bool Guest::start(const std::string& program, const std::map<std::string, std::string>& env,
                  const std::string& dir) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return false;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = input;
    si.hStdOutput = write_end;
    si.hStdError = write_end;
    PROCESS_INFORMATION pi = {};
    std::wstring app = widen(program);
    std::wstring line = command_line_of({program});
    std::wstring block = environment_block(env);
    std::wstring cwd = widen(dir);
    bool started = CreateProcessW(app.c_str(), &line[0], nullptr, nullptr, TRUE,
                                  CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, &block[0],
                                  cwd.c_str(), &si, &pi);
    CloseHandle(write_end);
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    if (!started) {
        CloseHandle(read_end);
        return false;
    }
    // The guest's process group: a job named after its first process, so
    // that "controlvm" can reach every process of it, and that ends with
    // this process (the last handle closes) as the group dies with the VM.
    HANDLE job = CreateJobObjectW(nullptr, guest_job_name(static_cast<int>(pi.dwProcessId)).c_str());
    if (job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        if (!AssignProcessToJobObject(job, pi.hProcess)) {
            CloseHandle(job);
            job = nullptr;
        }
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    pid_ = static_cast<int>(pi.dwProcessId);
    group_ = pid_;
    start_ = process_start_ticks(pid_);
    out_ = static_cast<long long>(reinterpret_cast<intptr_t>(read_end));
    job_ = job;
    g_guest_process = pi.hProcess;
    return true;
}

void Guest::read_output(std::string& pending) {
    if (out_ < 0) return;
    HANDLE h = handle_of(out_);
    for (;;) {
        DWORD avail = 0;
        if (!PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr)) {
            // Every writer is gone.
            CloseHandle(h);
            out_ = -1;
            return;
        }
        if (avail == 0) return;
        char buf[4096];
        DWORD n = 0;
        if (!ReadFile(h, buf, avail < sizeof buf ? avail : sizeof buf, &n, nullptr) || n == 0) return;
        pending.append(buf, n);
    }
}

bool Guest::reap(GuestEnd& end) {
    if (pid_ <= 0 || !g_guest_process || WaitForSingleObject(g_guest_process, 0) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    GetExitCodeProcess(g_guest_process, &code);
    CloseHandle(g_guest_process);
    g_guest_process = nullptr;
    pid_ = 0;
    // There are no signals: a crash ends a program with an exception code,
    // which stands for the fault's signal (SIGSEGV); the status 128+N
    // that the stand-in gives a process it ends as signal N would is that signal.
    if (is_crash_code(code)) {
        end.signaled = true;
        end.number = 11;
    } else if (code == 128 + SIGKILL || code == 128 + SIGTERM) {
        end.signaled = true;
        end.number = static_cast<int>(code) - 128;
    } else {
        end.signaled = false;
        end.number = static_cast<int>(code);
    }
    return true;
}

void Guest::kill_and_reap() {
    kill_guest_group(group_, start_);
    if (pid_ > 0 && g_guest_process) {
        WaitForSingleObject(g_guest_process, INFINITE);
        CloseHandle(g_guest_process);
        g_guest_process = nullptr;
        pid_ = 0;
    }
}

void Guest::freeze() {
    if (group_ > 0) signal_vm(0, 0, group_, start_, SIGSTOP);
}

void Guest::ask_to_end() {
    if (pid_ > 0) signal_vm(0, 0, group_, start_, SIGTERM);
}

std::vector<int> Guest::wait(int ms) {
    std::vector<int> requests;
    // An anonymous pipe cannot be waited for: the wait looks at the guest's
    // output every 20 ms, between waits for the requests and the guest's end.
    DWORD start = GetTickCount();
    for (;;) {
        HANDLE handles[4];
        int request_of[4];
        DWORD count = 0;
        for (size_t i = 0; i < 3; ++i)
            if (g_requests[i]) {
                request_of[count] = kRequests[i];
                handles[count++] = g_requests[i];
            }
        if (g_guest_process && pid_ > 0) {
            request_of[count] = 0;
            handles[count++] = g_guest_process;
        }
        DWORD r = count ? WaitForMultipleObjects(count, handles, FALSE, 20) : (Sleep(20), WAIT_TIMEOUT);
        if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + count) {
            // The wait reset the event it returned for; the others are looked at (and reset) here.
            size_t fired = r - WAIT_OBJECT_0;
            if (request_of[fired]) requests.push_back(request_of[fired]);
            for (size_t i = 0; i < count; ++i)
                if (i != fired && request_of[i] && WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0)
                    requests.push_back(request_of[i]);
            return requests;
        }
        DWORD avail = 0;
        if (out_ >= 0 && (!PeekNamedPipe(handle_of(out_), nullptr, 0, nullptr, &avail, nullptr) || avail > 0))
            return requests;
        if (GetTickCount() - start >= static_cast<DWORD>(ms)) return requests;
    }
}

std::map<std::string, std::string> environment() { return environment_map(); }

bool listen_for_requests() {
    int self = static_cast<int>(GetCurrentProcessId());
    for (size_t i = 0; i < 3; ++i) {
        g_requests[i] = CreateEventW(nullptr, FALSE, FALSE, signal_event_name(self, kRequests[i]).c_str());
        if (!g_requests[i]) return false;
    }
    return true;
}

int open_report_channel(const std::string& value) {
    // "PID:HANDLE": the pipe's write end in the "startvm" process, copied
    // from there (it hands over no handles).
    size_t colon = value.find(':');
    if (colon == std::string::npos) return -1;
    DWORD pid = static_cast<DWORD>(strtoul(value.c_str(), nullptr, 10));
    HANDLE theirs = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(strtoull(value.c_str() + colon + 1, nullptr, 10)));
    HANDLE source = OpenProcess(PROCESS_DUP_HANDLE, FALSE, pid);
    if (!source) return -1;
    HANDLE mine = nullptr;
    bool ok = DuplicateHandle(source, theirs, GetCurrentProcess(), &mine, 0, FALSE, DUPLICATE_SAME_ACCESS);
    CloseHandle(source);
    if (!ok) return -1;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(mine), _O_WRONLY);
    if (fd < 0) CloseHandle(mine);
    return fd;
}

void take_output(const std::string& path) {
    HANDLE h = CreateFileW(widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    SetStdHandle(STD_OUTPUT_HANDLE, h);
    SetStdHandle(STD_ERROR_HANDLE, h);
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_APPEND);
    if (fd < 0) return;
    fflush(stdout);
    fflush(stderr);
    _dup2(fd, 1);
    _dup2(fd, 2);
}

void send_report(int channel, const std::string& text) {
    if (channel < 0) return;
    int ignored = _write(channel, text.data(), static_cast<unsigned>(text.size()));
    (void)ignored;
    _close(channel);
}

}  // namespace vboxsim
