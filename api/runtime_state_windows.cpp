// The process's own CPU time on Windows, from its process times (kernel and
// user, in 100-nanosecond units). Unlike another process's, the caller's own
// times are kept by wine too.
#include <windows.h>

#include "runtime_state.h"

namespace kovra_runtime {

namespace {

double seconds(const FILETIME& t) {
    ULARGE_INTEGER u;
    u.LowPart = t.dwLowDateTime;
    u.HighPart = t.dwHighDateTime;
    return static_cast<double>(u.QuadPart) / 1e7;
}

}  // namespace

double process_cpu_time() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    return seconds(user) + seconds(kernel);
}

}  // namespace kovra_runtime
