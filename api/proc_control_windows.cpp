// Process trees on Windows: the listing from a Toolhelp snapshot (id, parent
// id and program name of every process), each process's times from
// GetProcessTimes and its sizes from GetProcessMemoryInfo; and the
// counterparts of the POSIX signals: a process's threads suspended or
// resumed for SIGSTOP and SIGCONT, TerminateProcess for SIGTERM. The short
// command name is the program's file name without ".exe", as the POSIX
// listing gives it without a path. Wine keeps no CPU time for other
// processes (GetProcessTimes answers zero there); Windows does. Page-ins are
// the process's page faults, soft ones included: Windows counts them together.

#include "proc_control.h"

#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "clock.h"
#include "error_numbers.h"
#include "process_listing.h"
#include "windows_text.h"

namespace {

// The status TerminateProcess gives a process that SIGTERM would end: what a
// POSIX shell reports for it, 128 + 15.
constexpr UINT terminated_status = 143;

double seconds(const FILETIME& t) {
    ULARGE_INTEGER u;
    u.LowPart = t.dwLowDateTime;
    u.HighPart = t.dwHighDateTime;
    return static_cast<double>(u.QuadPart) / 1e7;
}

// "name.exe" to "name" (any case of the extension), cut to fit.
void short_command(const wchar_t* exe, char* out, size_t len) {
    std::string name = wide_to_utf8(exe);
    if (name.size() > 4) {
        std::string ext = name.substr(name.size() - 4);
        for (char& c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (ext == ".exe") name.resize(name.size() - 4);
    }
    size_t n = name.size() < len - 1 ? name.size() : len - 1;
    memcpy(out, name.data(), n);
    out[n] = 0;
}

// Times and sizes of one process, where it can be opened; zeros otherwise.
void add_times_and_sizes(PROCINFO& p) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(p.pid));
    if (!h) return;
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(h, &created, &exited, &kernel, &user)) {
        p.user_cpu = seconds(user) + seconds(kernel);
    }
    PROCESS_MEMORY_COUNTERS_EX mem;
    memset(&mem, 0, sizeof(mem));
    if (GetProcessMemoryInfo(h, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&mem), sizeof(mem))) {
        p.resident_size = static_cast<double>(mem.WorkingSetSize);
        p.virtual_size = static_cast<double>(mem.PrivateUsage);
        p.page_ins = mem.PageFaultCount;
    }
    CloseHandle(h);
}

// Whether `pid` runs on: it can be opened and has not ended.
bool process_runs(int pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h) return false;
    bool runs = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return runs;
}

int terminate(int pid) {
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (!h) return -1;
    BOOL done = TerminateProcess(h, terminated_status);
    CloseHandle(h);
    return done ? 0 : -1;
}

// Suspends or resumes every thread of `pid`; 0, or -1 when it has none to act on.
int suspend_or_resume_threads(int pid, bool resume) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 te;
    te.dwSize = sizeof(te);
    int acted = 0;
    for (BOOL more = Thread32First(snapshot, &te); more; more = Thread32Next(snapshot, &te)) {
        if (te.th32OwnerProcessID != static_cast<DWORD>(pid)) continue;
        HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, te.th32ThreadID);
        if (!thread) continue;
        DWORD r = resume ? ResumeThread(thread) : SuspendThread(thread);
        if (r != static_cast<DWORD>(-1)) acted++;
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return acted ? 0 : -1;
}

}  // namespace

int list_processes(const char*, PROC_TABLE& pt) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ERR_FOPEN;
    PROCESSENTRY32W pe;
    pe.dwSize = sizeof(pe);
    for (BOOL more = Process32FirstW(snapshot, &pe); more; more = Process32NextW(snapshot, &pe)) {
        // Id 0 is the system's idle process, the parent Windows names for orphans.
        if (pe.th32ProcessID == 0) continue;
        PROCINFO p;
        p.pid = static_cast<int>(pe.th32ProcessID);
        p.parent_pid = static_cast<int>(pe.th32ParentProcessID);
        short_command(pe.szExeFile, p.command, sizeof(p.command));
        add_times_and_sizes(p);
        pt.emplace(p.pid, std::move(p));
    }
    CloseHandle(snapshot);
    return 0;
}

bool any_process_exists(std::vector<int>& pids) {
    for (int pid : pids) {
        if (process_runs(pid)) return true;
    }
    return false;
}

void kill_all(std::vector<int>& pids) {
    for (int pid : pids) terminate(pid);
}

void kill_descendants(int pid) {
    std::vector<int> descendants;
    int self = static_cast<int>(GetCurrentProcessId());
    get_descendants(self, descendants);
    if (pid == 0) {
        kill_all(descendants);
        return;
    }
    if (pid > 0) terminate(pid);
    for (int i = 0; i < 10; i++) {
        if (!any_process_exists(descendants)) return;
        kovra_clock().sleep(1);
    }
    kill_all(descendants);
    get_descendants(self, descendants);
    kill_all(descendants);
}

void suspend_or_resume_descendants(bool resume) {
    std::vector<int> descendants;
    get_descendants(static_cast<int>(GetCurrentProcessId()), descendants);
    for (int pid : descendants) suspend_or_resume_threads(pid, resume);
}

int suspend_or_resume_process(int pid, bool resume) {
    if (pid <= 0) {
        errno = ESRCH;
        return -1;
    }
    if (suspend_or_resume_threads(pid, resume)) {
        errno = ESRCH;
        return -1;
    }
    return 0;
}

int set_process_priority(int pid, int nice) {
    DWORD priority_class = nice >= 19  ? IDLE_PRIORITY_CLASS
                           : nice > 0  ? BELOW_NORMAL_PRIORITY_CLASS
                           : nice == 0 ? NORMAL_PRIORITY_CLASS
                           : nice > -16 ? ABOVE_NORMAL_PRIORITY_CLASS
                                        : HIGH_PRIORITY_CLASS;
    HANDLE h = OpenProcess(PROCESS_SET_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h) return -1;
    BOOL done = SetPriorityClass(h, priority_class);
    CloseHandle(h);
    return done ? 0 : -1;
}
