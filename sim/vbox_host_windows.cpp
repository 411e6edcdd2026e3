#include <windows.h>

#include <cstdio>

#include "vbox_host.h"
#include "vbox_wide.h"

namespace vboxsim {

HostFacts host_facts() {
    HostFacts f;
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    f.cpus = static_cast<long>(si.dwNumberOfProcessors);
    MEMORYSTATUSEX ms;
    ms.dwLength = sizeof ms;
    if (GlobalMemoryStatusEx(&ms)) {
        f.total_mb = ms.ullTotalPhys / (1024 * 1024);
        f.free_mb = ms.ullAvailPhys / (1024 * 1024);
    }
    f.os_name = "Windows";
    // GetVersionEx answers as the program's manifest allows; the kernel's
    // own numbers come from RtlGetVersion.
    OSVERSIONINFOW v = {};
    v.dwOSVersionInfoSize = sizeof v;
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    auto get = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    if (get && get(&v) == 0) {
        char buf[64];
        snprintf(buf, sizeof buf, "%lu.%lu.%lu", v.dwMajorVersion, v.dwMinorVersion, v.dwBuildNumber);
        f.os_release = buf;
        f.os_version = narrow(v.szCSDVersion);
    }
    return f;
}

std::string user_profile_dir() {
    for (const wchar_t* name : {L"USERPROFILE", L"TEMP"}) {
        wchar_t buf[32768];
        DWORD n = GetEnvironmentVariableW(name, buf, 32768);
        if (n > 0 && n < 32768) return narrow(std::wstring(buf, n));
    }
    return "C:\\";
}

// The stand-in bridges to no interface of a Windows host: listing them
// needs the IP helper API, and no test of it bridges a VM there.
std::vector<std::string> host_interfaces() { return {}; }

std::string interface_mac(const std::string&) { return ""; }

bool glob_matches(const std::string& pattern, const std::string& name) {
    // "*" and "?" and "[...]" as fnmatch reads them, by backtracking over the last "*".
    size_t p = 0, n = 0, star = std::string::npos, mark = 0;
    auto class_matches = [&](size_t& at, char c) {
        size_t i = at + 1;
        bool negate = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
        if (negate) ++i;
        bool found = false, first = true;
        for (; i < pattern.size() && (first || pattern[i] != ']'); ++i, first = false) {
            if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
                if (c >= pattern[i] && c <= pattern[i + 2]) found = true;
                i += 2;
            } else if (pattern[i] == c) {
                found = true;
            }
        }
        if (i >= pattern.size()) return pattern[at] == c;  // no closing "]": a plain "["
        at = i;
        return found != negate;
    };
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
            continue;
        }
        if (p < pattern.size()) {
            size_t q = p;
            bool ok = pattern[p] == '?' || (pattern[p] == '[' ? class_matches(q, name[n]) : pattern[p] == name[n]);
            if (ok) {
                p = q + 1;
                ++n;
                continue;
            }
        }
        if (star == std::string::npos) return false;
        p = star + 1;
        n = ++mark;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace vboxsim
