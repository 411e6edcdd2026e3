// The fatal-signal handlers of a task process on POSIX hosts: one line
// naming the signal, then the crash report's common end (crash_report.h).

#include "diagnostics.h"

#include <signal.h>

#include <cstring>

#include "backtrace.h"
#include "crash_report.h"

namespace {

// Signal-handler output: write(2) only.
void put(const char* s) { kovra_signal_safe_put(s); }

// Builds the whole line on the stack, since printf is not async-signal-safe. The longest case, a
// minus sign and ten digits, takes 28 of the 48 bytes with its newline and terminator.
void put_unknown_signal(int sig) {
    char buf[48] = "unknown signal ";
    char digits[16];
    int n = 0;
    // Negated as unsigned, so that INT_MIN gives 2147483648 without signed overflow.
    unsigned u = sig < 0 ? 0U - static_cast<unsigned>(sig) : static_cast<unsigned>(sig);
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    size_t len = strlen(buf);
    if (sig < 0) buf[len++] = '-';
    while (n > 0) buf[len++] = digits[--n];
    buf[len++] = '\n';
    buf[len] = 0;
    put(buf);
}

}  // namespace

int kovra_install_signal_handlers() {
    // Must come before the handlers, which may run as soon as they are set.
    kovra_backtrace_prepare();
    kovra_set_signal_handler(SIGILL, kovra_catch_signal);
    kovra_set_signal_handler(SIGABRT, kovra_catch_signal);
    kovra_set_signal_handler(SIGBUS, kovra_catch_signal);
    kovra_set_signal_handler(SIGSEGV, kovra_catch_signal);
    kovra_set_signal_handler(SIGSYS, kovra_catch_signal);
    kovra_set_signal_handler(SIGPIPE, kovra_catch_signal);
    return 0;
}

// Signal dispositions belong to the whole process, so a new thread only sets the same handlers
// again.
int diagnostics_thread_init() { return kovra_install_signal_handlers(); }

void kovra_set_signal_handler(int sig, void (*handler)(int)) {
    struct sigaction action;
    if (sigaction(sig, nullptr, &action)) return;
    // sa_handler may share storage with sa_sigaction, so it is compared only when SA_SIGINFO is
    // clear.
    if (!(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN) return;
    action.sa_handler = handler;
    // The handler takes one argument, so the three-argument form must go.
    action.sa_flags &= ~SA_SIGINFO;
    sigaction(sig, &action, nullptr);
}

int kovra_set_signal_handler_force(int sig, void (*handler)(int)) {
    struct sigaction action;
    sigaction(sig, nullptr, &action);
    action.sa_handler = handler;
    action.sa_flags &= ~SA_SIGINFO;
    return sigaction(sig, &action, nullptr);
}

void kovra_catch_signal(int sig) {
    switch (sig) {
    case SIGHUP:
        put("SIGHUP: terminal line hangup\n");
        return;
    case SIGINT: put("SIGINT: interrupt program\n"); break;
    case SIGILL: put("SIGILL: illegal instruction\n"); break;
    case SIGABRT: put("SIGABRT: abort called\n"); break;
    case SIGBUS: put("SIGBUS: bus error\n"); break;
    case SIGSEGV: put("SIGSEGV: segmentation violation\n"); break;
    case SIGSYS: put("SIGSYS: system call given invalid argument\n"); break;
    case SIGPIPE:
        put("SIGPIPE: write on a pipe with no reader\n");
        // Returning lets the interrupted write fail with EPIPE, and the task goes on.
        return;
    default: put_unknown_signal(sig); break;
    }
    // Never returns; going back after a SIGSEGV would normally run the faulting instruction again.
    kovra_end_crash_report();
}
