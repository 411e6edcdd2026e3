// Crash backtraces with glibc's unwinder. Everything here is safe inside a
// signal handler once kovra_backtrace_prepare has run: text goes out through
// write(2), and the frame symbols through backtrace_symbols_fd, which does not
// allocate.

#include "backtrace.h"

#include <errno.h>
#include <execinfo.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>

#include "kovra_api.h"

namespace {

void put(const char* s) { kovra_signal_safe_put(s); }

void put_int(long v) { kovra_signal_safe_put_int(v); }

}  // namespace

void kovra_signal_safe_put(const char* s) {
    size_t n = strlen(s);
    while (n > 0) {
        ssize_t w = write(STDERR_FILENO, s, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        s += w;
        n -= static_cast<size_t>(w);
    }
}

void kovra_backtrace_prepare() {
    // The first call loads the unwinder library, which allocates; do it now.
    void* frames[2];
    backtrace(frames, 2);
}

void kovra_print_backtrace() {
    int saved_errno = errno;
    put("\nCrashed program: ");
    put(program_invocation_short_name);
    put(" (pid ");
    put_int(getpid());
    put(")\nRuntime version: ");
    put(api_version);
    put("\n");
    struct utsname u;
    if (uname(&u) == 0) {
        put("Machine type: ");
        put(u.machine);
        put("\nSystem: ");
        put(u.sysname);
        put(" ");
        put(u.release);
        put(" ");
        put(u.version);
        put("\n");
    }
    put("Call chain of thread ");
    put_int(static_cast<long>(syscall(SYS_gettid)));
    put(":\n");
    void* frames[64];
    int n = backtrace(frames, 64);
    backtrace_symbols_fd(frames, n, STDERR_FILENO);
    put("End of call chain\n");
    errno = saved_errno;
}
