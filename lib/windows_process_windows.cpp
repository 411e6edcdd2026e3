// Starting a program from an argument vector on Windows; see windows_process.h.
#include "windows_process.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>

#include "windows_text.h"

namespace {

// Case-blind order of the names, as Windows sorts its environment.
bool name_before(const std::wstring& a, const std::wstring& b) {
    std::wstring na = a.substr(0, a.find(L'=', 1)), nb = b.substr(0, b.find(L'=', 1));
    return CompareStringOrdinal(na.c_str(), int(na.size()), nb.c_str(), int(nb.size()), TRUE) ==
           CSTR_LESS_THAN;
}

// An inheritable handle of the NUL device, for a stream that is not handed in.
HANDLE open_null(DWORD access) {
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::wstring windows_environment_block(const std::vector<std::string>& environment) {
    std::vector<std::wstring> entries;
    for (const std::string& e : environment) {
        if (!e.empty()) entries.push_back(utf8_to_wide(e));
    }
    std::stable_sort(entries.begin(), entries.end(), name_before);
    std::wstring block;
    for (const std::wstring& e : entries) {
        block += e;
        block += L'\0';
    }
    // An empty block still needs its two NULs.
    if (entries.empty()) block += L'\0';
    block += L'\0';
    return block;
}

std::vector<std::string> windows_process_environment() {
    std::vector<std::string> out;
    wchar_t* block = GetEnvironmentStringsW();
    if (!block) return out;
    for (const wchar_t* e = block; *e; e += wcslen(e) + 1) out.push_back(wide_to_utf8(e));
    FreeEnvironmentStringsW(block);
    return out;
}

bool windows_getenv(const char* name, std::string& value) {
    std::wstring wide_name = utf8_to_wide(name);
    DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) return false;
    std::wstring wide(size, L'\0');
    DWORD n = GetEnvironmentVariableW(wide_name.c_str(), &wide[0], size);
    if (n >= size) return false;
    wide.resize(n);
    value = wide_to_utf8(wide);
    return true;
}

unsigned long windows_start(const WINDOWS_START& start, WINDOWS_CHILD& child) {
    child = WINDOWS_CHILD();
    if (start.argv.empty()) return ERROR_INVALID_PARAMETER;
    std::wstring command_line = utf8_to_wide(windows_command_line(start.argv));
    std::wstring directory = utf8_to_wide(start.directory);
    std::wstring environment;
    if (start.environment) environment = windows_environment_block(*start.environment);

    HANDLE nul_in = nullptr, nul_out = nullptr;
    HANDLE in = start.std_in, out = start.std_out, err = start.std_err;
    if (!in) in = nul_in = open_null(GENERIC_READ);
    if (!out || !err) {
        nul_out = open_null(GENERIC_WRITE);
        if (!out) out = nul_out;
        if (!err) err = nul_out;
    }

    // Only the three stream handles are inherited, not every inheritable
    // handle this process happens to hold (another command's pipe).
    HANDLE inherited[3] = {in, out, err};
    size_t count = 0;
    for (HANDLE h : {in, out, err}) {
        if (h == INVALID_HANDLE_VALUE || h == nullptr) continue;
        if (std::find(inherited, inherited + count, h) == inherited + count) inherited[count++] = h;
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> list_memory(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
    bool have_list = InitializeProcThreadAttributeList(list, 1, 0, &size) &&
                     UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                               count * sizeof(HANDLE), nullptr, nullptr);

    STARTUPINFOEXW info;
    ZeroMemory(&info, sizeof(info));
    info.StartupInfo.cb = have_list ? sizeof(info) : sizeof(STARTUPINFOW);
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = in;
    info.StartupInfo.hStdOutput = out;
    info.StartupInfo.hStdError = err;
    if (have_list) info.lpAttributeList = list;

    HANDLE job = nullptr;
    DWORD error = 0;
    if (start.own_job) {
        job = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
        ZeroMemory(&limits, sizeof(limits));
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!job || !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                             sizeof(limits))) {
            error = GetLastError();
        }
    }
    PROCESS_INFORMATION pi;
    ZeroMemory(&pi, sizeof(pi));
    if (!error) {
        // Suspended until it is in its job, so that nothing it starts escapes it.
        DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                      (have_list ? EXTENDED_STARTUPINFO_PRESENT : 0) |
                      (start.no_window ? CREATE_NO_WINDOW : 0);
        if (!CreateProcessW(nullptr, &command_line[0], nullptr, nullptr, TRUE, flags,
                            start.environment ? &environment[0] : nullptr,
                            directory.empty() ? nullptr : directory.c_str(), &info.StartupInfo,
                            &pi)) {
            error = GetLastError();
        }
    }
    if (!error && job && !AssignProcessToJobObject(job, pi.hProcess)) {
        error = GetLastError();
        TerminateProcess(pi.hProcess, 1);
    }
    if (have_list) DeleteProcThreadAttributeList(list);
    if (nul_in && nul_in != INVALID_HANDLE_VALUE) CloseHandle(nul_in);
    if (nul_out && nul_out != INVALID_HANDLE_VALUE) CloseHandle(nul_out);
    if (error) {
        if (pi.hThread) CloseHandle(pi.hThread);
        if (pi.hProcess) CloseHandle(pi.hProcess);
        if (job) CloseHandle(job);
        return error ? error : ERROR_GEN_FAILURE;
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    child.process = pi.hProcess;
    child.job = job;
    child.pid = pi.dwProcessId;
    return 0;
}

bool windows_wait(const WINDOWS_CHILD& child, double seconds) {
    if (!child.process) return true;
    DWORD ms = seconds <= 0 ? 0 : seconds >= 4e6 ? INFINITE - 1 : DWORD(seconds * 1000 + 0.5);
    return WaitForSingleObject(child.process, ms) == WAIT_OBJECT_0;
}

bool windows_exit_code(const WINDOWS_CHILD& child, unsigned long& code) {
    DWORD c = 0;
    if (!child.process || !GetExitCodeProcess(child.process, &c)) return false;
    // STILL_ACTIVE is also a code a program may exit with; only the wait tells.
    if (c == STILL_ACTIVE && !windows_wait(child, 0)) return false;
    code = c;
    return true;
}

bool windows_exit_code_is_abnormal(unsigned long code) {
    return code >= 0xC0000000ul && code <= 0xFFFFFFFFul;
}

void windows_terminate(const WINDOWS_CHILD& child, unsigned int code) {
    if (child.job) TerminateJobObject(child.job, code);
    if (child.process) TerminateProcess(child.process, code);
}

void windows_close(WINDOWS_CHILD& child) {
    if (child.process) CloseHandle(child.process);
    if (child.job) CloseHandle(child.job);
    child = WINDOWS_CHILD();
}
