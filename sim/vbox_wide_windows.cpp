#include "vbox_wide.h"

#include <windows.h>

namespace vboxsim {

std::wstring widen(const std::string& text) {
    if (text.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring command_line_of(const std::vector<std::string>& args) {
    std::wstring line;
    for (size_t i = 0; i < args.size(); ++i) {
        std::wstring a = widen(args[i]);
        if (i) line += L' ';
        if (i == 0) {
            // The program is split up to its closing quote, without escapes.
            bool quote = a.find_first_of(L" \t") != std::wstring::npos || a.empty();
            line += quote ? L"\"" + a + L"\"" : a;
            continue;
        }
        if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
            line += a;
            continue;
        }
        line += L'"';
        size_t slashes = 0;
        for (wchar_t c : a) {
            if (c == L'\\') {
                ++slashes;
                continue;
            }
            if (c == L'"') line.append(slashes * 2 + 1, L'\\');
            else line.append(slashes, L'\\');
            slashes = 0;
            line += c;
        }
        line.append(slashes * 2, L'\\');
        line += L'"';
    }
    return line;
}

std::map<std::string, std::string> environment_map() {
    std::map<std::string, std::string> env;
    wchar_t* block = GetEnvironmentStringsW();
    if (!block) return env;
    for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
        std::string kv = narrow(e);
        // Entries such as "=C:=C:\dir" name a drive's directory: kept whole.
        size_t eq = kv.find('=', 1);
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
    return env;
}

std::wstring environment_block(const std::map<std::string, std::string>& env) {
    std::wstring block;
    for (const auto& kv : env) {
        block += widen(kv.first + "=" + kv.second);
        block += L'\0';
    }
    block += L'\0';
    return block;
}

std::wstring signal_event_name(int pid, int sig) {
    return L"Local\\VBoxSimSignal." + std::to_wstring(pid) + L"." + std::to_wstring(sig);
}

std::wstring guest_job_name(int pid) { return L"Local\\VBoxSimGuest." + std::to_wstring(pid); }

}  // namespace vboxsim
