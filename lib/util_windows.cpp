// Process primitives of Windows: processes named by their ids, as elsewhere.

#include "util.h"

#include <windows.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "clock.h"
#include "error_numbers.h"
#include "windows_text.h"

namespace {

// The handles of the children run_program started, kept until
// get_exit_status has their status: a process object, and so its exit code,
// lasts only as long as a handle to it is open.
std::mutex children_mutex;
std::map<int, HANDLE> children;

HANDLE take_child(int pid) {
    std::lock_guard<std::mutex> hold(children_mutex);
    auto it = children.find(pid);
    if (it == children.end()) return nullptr;
    HANDLE h = it->second;
    children.erase(it);
    return h;
}

// An inheritable copy of one of this process's standard handles, or null
// when it has none.
HANDLE inheritable_std_handle(DWORD which) {
    HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

}  // namespace

int kill_program(int pid) {
    // The ids 0 and below name no single process (as with kill()).
    if (pid <= 0) return ERR_KILL;
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid));
    if (!h) return ERR_KILL;
    // Exit code 1, as of a failure: it is ended without a say, as SIGKILL does.
    bool ok = TerminateProcess(h, 1) != 0;
    CloseHandle(h);
    return ok ? 0 : ERR_KILL;
}

bool process_exists(int pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, DWORD(pid));
    if (!h) {
        // Someone else's process that may not be looked at still exists.
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    // A process that has ended lasts as long as a handle to it is open;
    // only a running one counts.
    bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
}

int kovra_calling_thread_cpu_time(double& t) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        return ERR_GETRUSAGE;
    }
    auto seconds = [](const FILETIME& f) {
        return double((uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 1e7;
    };
    t = seconds(user) + seconds(kernel);
    return 0;
}

double linux_cpu_time(int /*pid*/) {
    // There is no /proc. (Under wine "/proc/..." would name the Linux
    // process of the same number, which is not this one.)
    return 0;
}

int run_program(const char* dir, const char* file, int /*argc*/, char* const argv[], double check,
                int& pid) {
    std::vector<std::string> args;
    for (int i = 0; argv[i]; i++) args.push_back(argv[i]);
    std::wstring command_line = utf8_to_wide(windows_command_line(args));

    // The child writes where this process writes, as a forked one does, and
    // inherits nothing else: only these copies are handed down.
    HANDLE in = inheritable_std_handle(STD_INPUT_HANDLE);
    HANDLE out = inheritable_std_handle(STD_OUTPUT_HANDLE);
    HANDLE err = inheritable_std_handle(STD_ERROR_HANDLE);
    std::vector<HANDLE> inherited;
    for (HANDLE h : {in, out, err}) {
        if (h) inherited.push_back(h);
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attribute_buffer(size);
    auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_buffer.data());
    bool have_list = InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
                     (inherited.empty() ||
                      UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                inherited.data(), inherited.size() * sizeof(HANDLE),
                                                nullptr, nullptr));
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in;
    startup.StartupInfo.hStdOutput = out;
    startup.StartupInfo.hStdError = err;
    startup.lpAttributeList = have_list ? attributes : nullptr;
    PROCESS_INFORMATION process = {};
    std::wstring wdir = dir && *dir ? utf8_to_wide(dir) : std::wstring();
    BOOL started =
        have_list &&
        CreateProcessW(utf8_to_wide(file).c_str(), &command_line[0], nullptr, nullptr,
                       !inherited.empty(), EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                       nullptr, wdir.empty() ? nullptr : wdir.c_str(), &startup.StartupInfo,
                       &process);
    if (have_list) DeleteProcThreadAttributeList(attributes);
    for (HANDLE h : inherited) CloseHandle(h);
    // There is no child that could fail to start after the fork: a program
    // that cannot be started is this call's failure.
    if (!started) return ERR_FORK;
    CloseHandle(process.hThread);

    if (check) {
        kovra_clock().sleep(3);
        if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) {
            CloseHandle(process.hProcess);
            return -1;
        }
    }
    pid = int(process.dwProcessId);
    std::lock_guard<std::mutex> hold(children_mutex);
    children[pid] = process.hProcess;
    return 0;
}

int get_exit_status(int pid) {
    // Only a child started by run_program can be waited for, as with waitpid.
    HANDLE h = take_child(pid);
    if (!h) return -1;
    DWORD code = 0;
    bool ok = WaitForSingleObject(h, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(h, &code);
    CloseHandle(h);
    return ok ? int(code) : -1;
}
