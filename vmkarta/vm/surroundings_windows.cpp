// The host's surroundings on Windows: the environment read in UTF-16, the
// user's home in USERPROFILE, and the nice values as priority classes.
#include <windows.h>

#include "vm/surroundings.h"
#include "vm/surroundings_platform.h"
#include "windows_process.h"
#include "windows_text.h"

void HOST_PROCESS_CONTROL::set_priority(int pid, int nice) {
    // Windows has classes, not nice values: the lowered priority (a nice
    // value above 0) is the class below normal, a nice value of 19 or more
    // the idle class, anything else normal. A failure is ignored as on POSIX.
    DWORD priority_class = nice >= 19 ? IDLE_PRIORITY_CLASS
                           : nice > 0 ? BELOW_NORMAL_PRIORITY_CLASS
                                      : NORMAL_PRIORITY_CLASS;
    HANDLE process = OpenProcess(PROCESS_SET_INFORMATION, FALSE, DWORD(pid));
    if (!process) return;
    SetPriorityClass(process, priority_class);
    CloseHandle(process);
}

HOST_VARIABLE host_variable(const char* name) {
    HOST_VARIABLE v;
    v.known = windows_getenv(name, v.value);
    return v;
}

HOST_VARIABLE host_home() { return host_variable("USERPROFILE"); }

std::string working_directory() {
    wchar_t buf[256];
    DWORD n = GetCurrentDirectoryW(256, buf);
    if (n == 0 || n >= 256) return "";
    std::string dir = wide_to_utf8(std::wstring(buf, n));
    // As getcwd, at most 255 bytes.
    return dir.size() <= 255 ? dir : std::string();
}
