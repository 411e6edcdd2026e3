#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <vector>

#include "vbox_front_end.h"
#include "vbox_text.h"
#include "vbox_wide.h"

namespace vboxsim {

namespace {

// The front end this invocation started: its end without a report is seen
// on its process, since this end of the pipe keeps the write side open
// until the front end has taken its copy.
HANDLE g_front_end = nullptr;

}  // namespace

int spawn_front_end(const std::string& exe, const std::string& name, const std::string& uuid,
                    const std::string&) {
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, nullptr, 0)) return -1;
    // No handle is inherited: the caller's pipes (vmkarta reading this
    // command's output) must not stay open in a VM that outlives the
    // command. The front end copies the notification handle from this
    // process itself and opens its own output file (VBoxHeadless.out).
    std::string notify = strprintf("%lu:%llu", static_cast<unsigned long>(GetCurrentProcessId()),
                                   static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(write_end)));
    std::vector<std::string> args = {exe, "--comment", name, "--startvm", uuid, "--vrde", "config",
                                     "--sim-notify-fd", notify};
    std::wstring line = command_line_of(args);
    std::wstring app = widen(exe);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // Out of the caller's job, as VirtualBox's own service starts VMs, so
    // that a time limit that ends the command's tree leaves the VM running;
    // a job that allows no breakaway keeps it.
    DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
    bool started = CreateProcessW(app.c_str(), &line[0], nullptr, nullptr, FALSE, flags | CREATE_BREAKAWAY_FROM_JOB,
                                  nullptr, nullptr, &si, &pi) ||
                   CreateProcessW(app.c_str(), &line[0], nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi);
    if (!started) {
        CloseHandle(read_end);
        CloseHandle(write_end);
        return -1;
    }
    CloseHandle(pi.hThread);
    g_front_end = pi.hProcess;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(read_end), _O_RDONLY);
    if (fd < 0) CloseHandle(read_end);
    return fd;
}

std::string read_report(int fd, double timeout) {
    std::string report;
    HANDLE pipe = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    double deadline = now_seconds() + timeout;
    for (;;) {
        DWORD avail = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr)) return report;
        if (avail > 0) {
            char buf[512];
            DWORD n = 0;
            if (!ReadFile(pipe, buf, avail < sizeof buf ? avail : sizeof buf, &n, nullptr) || n == 0) return report;
            report.append(buf, n);
            size_t nl = report.find('\n');
            if (nl != std::string::npos) return report.substr(0, nl);
            continue;
        }
        // Ended without a (whole) report: what it wrote before it ended is in the pipe already.
        if (g_front_end && WaitForSingleObject(g_front_end, 0) == WAIT_OBJECT_0) {
            if (PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr) && avail > 0) continue;
            return report;
        }
        if (now_seconds() > deadline) return "TIMEOUT";
        Sleep(10);
    }
}

}  // namespace vboxsim
