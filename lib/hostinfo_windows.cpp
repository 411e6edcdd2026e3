#include "hostinfo.h"

#include <windows.h>

int host_processor_count() {
    // Every processor group's: GetSystemInfo counts only this process's
    // group, of at most 64 processors.
    DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    if (n == 0) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        n = info.dwNumberOfProcessors;
    }
    return static_cast<int>(n);
}

double host_memory_bytes() {
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return 0;
    return static_cast<double>(status.ullTotalPhys);
}

bool host_os_name_version(std::string& name, std::string& version) {
    // RtlGetVersion tells the true release; GetVersionEx tells a program
    // without a manifest that it runs on Windows 8.
    typedef LONG(WINAPI * GET_VERSION)(OSVERSIONINFOW*);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return false;
    auto get_version =
        reinterpret_cast<GET_VERSION>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (!get_version) return false;
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof info;
    if (get_version(&info) != 0) return false;
    name = "Microsoft Windows";
    version = std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) +
              "." + std::to_string(info.dwBuildNumber);
    return true;
}
