#include <windows.h>

#include "client_vboxmanage.h"
#include "windows_text.h"

namespace clientsim {

bool vboxmanage(const std::vector<std::string>& args, std::string& output) {
    output.clear();
    // Found on PATH as a shell would find it, without a shell.
    wchar_t exe[32768];
    if (!SearchPathW(nullptr, L"VBoxManage.exe", nullptr, 32768, exe, nullptr)) return false;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return false;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    std::vector<std::string> argv = {wide_to_utf8(exe), "-q"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::wstring line = utf8_to_wide(windows_command_line(argv));
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = write_end;
    si.hStdError = write_end;
    PROCESS_INFORMATION pi = {};
    bool started = CreateProcessW(exe, &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    CloseHandle(write_end);
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (!started) {
        CloseHandle(read_end);
        return false;
    }
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0) output.append(buf, n);
    CloseHandle(read_end);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    // VirtualBox on Windows ends its lines with CR LF; the emulator reads LF.
    std::string text;
    for (char c : output)
        if (c != '\r') text += c;
    output = text;
    return code == 0;
}

}  // namespace clientsim
