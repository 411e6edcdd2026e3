#include <windows.h>
#include <psapi.h>

#include <cstdlib>

#include "client_task.h"
#include "windows_text.h"

namespace clientsim {

namespace {

bool is_file(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string full_path(const std::wstring& path) {
    wchar_t buf[32768];
    DWORD n = GetFullPathNameW(path.c_str(), 32768, buf, nullptr);
    return n > 0 && n < 32768 ? wide_to_utf8(std::wstring(buf, n)) : wide_to_utf8(path);
}

// The program file for `name`: as given, else with ".exe" added, as Windows finds a program.
bool program_file(const std::wstring& name, std::wstring& found) {
    for (const std::wstring& candidate : {name, name + L".exe"}) {
        if (is_file(candidate)) {
            found = candidate;
            return true;
        }
    }
    return false;
}

// Windows runs a program by its content: one that begins as a Windows
// program does ("MZ").
bool is_windows_program(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    char magic[2] = {0, 0};
    DWORD n = 0;
    bool ok = ReadFile(h, magic, 2, &n, nullptr) && n == 2 && magic[0] == 'M' && magic[1] == 'Z';
    CloseHandle(h);
    return ok;
}

std::string last_error_text() {
    wchar_t* text = nullptr;
    DWORD code = GetLastError();
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = text ? wide_to_utf8(text) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) out.pop_back();
    return out;
}

HANDLE open_for_append(const std::string& path, SECURITY_ATTRIBUTES* inherit) {
    return CreateFileW(utf8_to_wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       inherit, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The exception codes a crash ends a Windows program with, which stand for
// the fault's signal; any other code, a negative exit status too, is an exit.
bool is_crash_code(DWORD code) {
    for (DWORD crash : {0xC0000005u, 0xC000001Du, 0xC0000094u, 0xC0000095u, 0xC0000096u, 0xC00000FDu, 0xC0000409u,
                        0x80000003u})
        if (code == crash) return true;
    return false;
}

}  // namespace

bool resolve_program(const std::string& program, std::string& path, std::string& error) {
    std::wstring name = utf8_to_wide(program), found;
    if (program.find_first_of("/\\") != std::string::npos || (program.size() > 1 && program[1] == ':')) {
        if (!program_file(name, found)) {
            error = "the task program '" + program + "' does not exist";
            return false;
        }
        if (!is_windows_program(found)) {
            error = "the task program '" + program + "' is not executable";
            return false;
        }
        path = full_path(found);
        return true;
    }
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(L"PATH", buf, 32768);
    std::wstring dirs = n > 0 && n < 32768 ? std::wstring(buf, n) : L"";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t semi = dirs.find(L';', start);
        std::wstring d = dirs.substr(start, semi == std::wstring::npos ? std::wstring::npos : semi - start);
        if (d.empty()) d = L".";
        if (program_file(d + L"\\" + name, found) && is_windows_program(found)) {
            path = full_path(found);
            return true;
        }
        if (semi == std::wstring::npos) break;
        start = semi + 1;
    }
    error = "the task program '" + program + "' does not exist (not found on PATH)";
    return false;
}

bool TASK_PROCESS::start(const std::string& path, const std::vector<std::string>& args,
                         const std::string& slot_dir, std::string& error) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE out = open_for_append(slot_dir + "/stdout.txt", &inherit);
    HANDLE err = open_for_append(slot_dir + "/stderr.txt", &inherit);
    auto close_streams = [&] {
        for (HANDLE h : {in, out, err})
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    };
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
        error = "cannot start the task program '" + path + "': open: " + last_error_text();
        close_streams();
        return false;
    }
    std::vector<std::string> argv = {path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::wstring line = utf8_to_wide(windows_command_line(argv));
    std::wstring app = utf8_to_wide(path), dir = utf8_to_wide(slot_dir);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi = {};
    // Its own process group, so that the terminal's Ctrl-C reaches only the emulator.
    bool started = CreateProcessW(app.c_str(), &line[0], nullptr, nullptr, TRUE,
                                  CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr,
                                  dir.c_str(), &si, &pi);
    std::string why = started ? "" : last_error_text();
    close_streams();
    if (!started) {
        error = "cannot start the task program '" + path + "': exec: " + why;
        return false;
    }
    // The task's process group: a job that kill_group ends whole. Its VM
    // may leave it (VirtualBox's VM processes are no part of the task).
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        if (!AssignProcessToJobObject(job, pi.hProcess)) {
            CloseHandle(job);
            job = nullptr;
        }
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    pid_ = static_cast<int>(pi.dwProcessId);
    process_ = pi.hProcess;
    job_ = job;
    ended_ = false;
    killed_ = false;
    usage_ = TASK_USAGE();
    return true;
}

bool TASK_PROCESS::poll_exit(int& wait_status) {
    if (pid_ <= 0 || ended_) return ended_;
    HANDLE h = static_cast<HANDLE>(process_);
    if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    GetExitCodeProcess(h, &code);
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(h, &created, &exited, &kernel, &user)) {
        auto seconds = [](const FILETIME& t) {
            return ((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
        };
        usage_.user_seconds = seconds(user);
        usage_.system_seconds = seconds(kernel);
    }
    PROCESS_MEMORY_COUNTERS c = {};
    c.cb = sizeof c;
    if (K32GetProcessMemoryInfo(h, &c, sizeof c)) usage_.max_rss_kb = static_cast<long>(c.PeakWorkingSetSize / 1024);
    ended_ = true;
    // As a POSIX wait status (client_platform.h).
    if (killed_) wait_status = 9;
    else if (is_crash_code(code)) wait_status = 11;
    else if (code == 128 + 9 || code == 128 + 15) wait_status = static_cast<int>(code) - 128;
    else wait_status = static_cast<int>((code & 0xff) << 8);
    CloseHandle(h);
    process_ = nullptr;
    if (job_) CloseHandle(static_cast<HANDLE>(job_));
    job_ = nullptr;
    return true;
}

void TASK_PROCESS::kill_group() {
    if (pid_ <= 0 || ended_) return;
    killed_ = true;
    if (job_) TerminateJobObject(static_cast<HANDLE>(job_), 1);
    else TerminateProcess(static_cast<HANDLE>(process_), 1);
}

}  // namespace clientsim
