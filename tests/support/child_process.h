// Child processes of a test: the scheduler state of a process, and on
// Windows a helper program started with pipes to its standard streams.
#pragma once

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>

#include "windows_text.h"
#else
#include <fstream>
#endif

namespace kovra_test {

#ifdef _WIN32
// Windows has no state letter: 'T' while the process's first thread is
// suspended (its suspend count, read by suspending it once more and
// resuming it), 'S' while it runs, 'Z' once it has ended while its process
// object is still held, and 0 once it is gone.
inline char process_state(int pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process) return 0;
    bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    if (ended) return 'Z';
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    char state = 0;
    THREADENTRY32 te;
    te.dwSize = sizeof(te);
    for (BOOL more = Thread32First(snapshot, &te); more && !state; more = Thread32Next(snapshot, &te)) {
        if (te.th32OwnerProcessID != static_cast<DWORD>(pid)) continue;
        HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, te.th32ThreadID);
        if (!thread) continue;
        DWORD before = SuspendThread(thread);
        if (before != static_cast<DWORD>(-1)) {
            ResumeThread(thread);
            state = before > 0 ? 'T' : 'S';
        }
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return state;
}

// Starts `argv` (argv[0] a full path) in `dir` (empty: this process's) with
// a pipe to its standard input and one from its standard output; its
// standard error is the test's. The process into `pi` (its thread handle
// closed), the test's ends of the pipes into `to_child` and `from_child`;
// false, with nothing left open, when it cannot be started.
inline bool start_with_pipes(const std::vector<std::string>& argv, const std::string& dir,
                             PROCESS_INFORMATION& pi, HANDLE& to_child, HANDLE& from_child) {
    SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in_read, in_write, out_read, out_write;
    if (!CreatePipe(&in_read, &in_write, &inherit, 0)) return false;
    if (!CreatePipe(&out_read, &out_write, &inherit, 0)) {
        CloseHandle(in_read);
        CloseHandle(in_write);
        return false;
    }
    // The test's own ends stay out of the child.
    SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si;
    ZeroMemory(&si, sizeof(si));
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_read;
    si.hStdOutput = out_write;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring command = utf8_to_wide(windows_command_line(argv));
    std::wstring folder = utf8_to_wide(dir);
    bool started = CreateProcessW(utf8_to_wide(argv[0]).c_str(), &command[0], nullptr, nullptr, TRUE,
                                  0, nullptr, folder.empty() ? nullptr : folder.c_str(), &si, &pi);
    CloseHandle(in_read);
    CloseHandle(out_write);
    if (!started) {
        CloseHandle(in_write);
        CloseHandle(out_read);
        return false;
    }
    CloseHandle(pi.hThread);
    to_child = in_write;
    from_child = out_read;
    return true;
}
#else
// The process's state letter from /proc ('S', 'T', 'Z', ...), or 0 once it is gone.
inline char process_state(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line)) return 0;
    // The command name in parentheses may itself hold blanks and parentheses.
    size_t p = line.rfind(") ");
    return p == std::string::npos || p + 2 >= line.size() ? 0 : line[p + 2];
}
#endif

}  // namespace kovra_test
