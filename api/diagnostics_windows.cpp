// The crash handlers of a task process on Windows. A fault of the hardware
// (an access violation, an illegal instruction, a fault on a mapped page)
// reaches the unhandled-exception filter, which writes the line the POSIX
// handler writes for the matching signal and the exception's code and
// address, then the crash report's common end (crash_report.h). abort()
// still raises SIGABRT through the C runtime's signal(), and so does a
// raise() of the signals Windows knows.

#include "diagnostics.h"

#include <windows.h>

#include <signal.h>

#include <cstring>

#include "backtrace.h"
#include "crash_report.h"

namespace {

void put(const char* s) { kovra_signal_safe_put(s); }

void put_hex(unsigned long long v, int min_digits) {
    char buf[24];
    char* p = buf + sizeof(buf);
    *--p = 0;
    int digits = 0;
    do {
        *--p = "0123456789ABCDEF"[v % 16];
        v /= 16;
        digits++;
    } while (v || digits < min_digits);
    *--p = 'x';
    *--p = '0';
    put(p);
}

void put_unknown_signal(int sig) {
    char buf[48] = "unknown signal ";
    char digits[16];
    int n = 0;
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

// The POSIX signal line of an exception, or null for one without a counterpart.
const char* signal_line(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_GUARD_PAGE:
        return "SIGSEGV: segmentation violation\n";
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
        return "SIGBUS: bus error\n";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
        return "SIGILL: illegal instruction\n";
    }
    return nullptr;
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    const char* line = signal_line(record->ExceptionCode);
    put(line ? line : "Unhandled exception\n");
    put("Exception code ");
    put_hex(record->ExceptionCode, 8);
    put(" at address ");
    put_hex(reinterpret_cast<unsigned long long>(record->ExceptionAddress), 1);
    put("\n");
    kovra_end_crash_report();
}

}  // namespace

int kovra_install_signal_handlers() {
    kovra_backtrace_prepare();
    SetUnhandledExceptionFilter(on_unhandled_exception);
    // No dialog box and no error report for a crash: the client reads the status.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    kovra_set_signal_handler(SIGILL, kovra_catch_signal);
    kovra_set_signal_handler(SIGABRT, kovra_catch_signal);
    kovra_set_signal_handler(SIGSEGV, kovra_catch_signal);
    return 0;
}

int diagnostics_thread_init() { return kovra_install_signal_handlers(); }

void kovra_set_signal_handler(int sig, void (*handler)(int)) {
    void (*before)(int) = signal(sig, handler);
    // An ignored signal stays ignored.
    if (before == SIG_IGN) signal(sig, SIG_IGN);
}

int kovra_set_signal_handler_force(int sig, void (*handler)(int)) {
    return signal(sig, handler) == SIG_ERR ? -1 : 0;
}

void kovra_catch_signal(int sig) {
    switch (sig) {
    case SIGINT: put("SIGINT: interrupt program\n"); break;
    case SIGILL: put("SIGILL: illegal instruction\n"); break;
    case SIGABRT: put("SIGABRT: abort called\n"); break;
    case SIGSEGV: put("SIGSEGV: segmentation violation\n"); break;
    default: put_unknown_signal(sig); break;
    }
    kovra_end_crash_report();
}
