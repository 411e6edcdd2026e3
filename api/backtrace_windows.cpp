// Crash backtraces on Windows: the same header lines as the POSIX report
// (program, process id, runtime version, machine and system, the thread),
// then the return addresses of the calling thread's frames as
// RtlCaptureStackBackTrace finds them, each with the module it lies in and
// its offset there (as glibc writes them), so that the debug file names the
// function. Nothing here
// allocates once kovra_backtrace_prepare has run: text goes out through
// WriteFile on the standard-error handle.

#include "backtrace.h"

#include <windows.h>

#include <cstring>

#include "kovra_api.h"

namespace {

void put(const char* s) { kovra_signal_safe_put(s); }

void put_int(long v) { kovra_signal_safe_put_int(v); }

void put_hex(unsigned long long v) {
    char buf[24];
    char* p = buf + sizeof(buf);
    *--p = 0;
    do {
        *--p = "0123456789abcdef"[v % 16];
        v /= 16;
    } while (v);
    *--p = 'x';
    *--p = '0';
    put(p);
}

// The base name of the module that holds `address` ("?" if none does), into buf.
const char* module_of(const void* address, char* buf, size_t len, unsigned long long& base) {
    HMODULE module = nullptr;
    base = 0;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<const char*>(address), &module) ||
        !GetModuleFileNameA(module, buf, static_cast<DWORD>(len))) {
        return "?";
    }
    base = reinterpret_cast<unsigned long long>(module);
    const char* name = buf;
    for (const char* p = buf; *p; p++) {
        if (*p == '\\' || *p == '/') name = p + 1;
    }
    return name;
}

// The program's own file name without its directory.
const char* program_name(char* buf, size_t len) {
    unsigned long long base;
    return module_of(reinterpret_cast<const void*>(&program_name), buf, len, base);
}

}  // namespace

void kovra_signal_safe_put(const char* s) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    size_t n = strlen(s);
    while (n > 0) {
        DWORD written = 0;
        if (!WriteFile(err, s, static_cast<DWORD>(n), &written, nullptr) || written == 0) return;
        s += written;
        n -= written;
    }
}

void kovra_backtrace_prepare() {
    // The first walk may load what the unwinder needs; do it now, not in the crash.
    void* frames[2];
    RtlCaptureStackBackTrace(0, 2, frames, nullptr);
}

void kovra_print_backtrace() {
    DWORD saved_error = GetLastError();
    char name[MAX_PATH];
    put("\nCrashed program: ");
    put(program_name(name, sizeof(name)));
    put(" (pid ");
    put_int(static_cast<long>(GetCurrentProcessId()));
    put(")\nRuntime version: ");
    put(api_version);
    put("\n");
    SYSTEM_INFO si;
    GetNativeSystemInfo(&si);
    put("Machine type: ");
    switch (si.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: put("x86_64"); break;
    case PROCESSOR_ARCHITECTURE_ARM64: put("aarch64"); break;
    case PROCESSOR_ARCHITECTURE_INTEL: put("i686"); break;
    default: put("unknown"); break;
    }
    // GetVersionEx answers with the version the program is marked for, so the
    // system's own numbers come from ntdll.
    put("\nSystem: Windows");
    typedef LONG(WINAPI * get_version_fn)(OSVERSIONINFOW*);
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    auto get_version = ntdll ? reinterpret_cast<get_version_fn>(
                                   reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                             : nullptr;
    OSVERSIONINFOW v;
    memset(&v, 0, sizeof(v));
    v.dwOSVersionInfoSize = sizeof(v);
    if (get_version && get_version(&v) == 0) {
        put(" ");
        put_int(static_cast<long>(v.dwMajorVersion));
        put(".");
        put_int(static_cast<long>(v.dwMinorVersion));
        put(" build ");
        put_int(static_cast<long>(v.dwBuildNumber));
    }
    put("\n");
    put("Call chain of thread ");
    put_int(static_cast<long>(GetCurrentThreadId()));
    put(":\n");
    void* frames[64];
    USHORT n = RtlCaptureStackBackTrace(0, 64, frames, nullptr);
    for (USHORT i = 0; i < n; i++) {
        unsigned long long base;
        char module[MAX_PATH];
        const char* module_name = module_of(frames[i], module, sizeof(module), base);
        // The form glibc's backtrace_symbols gives: module(+offset) [address].
        put(module_name);
        put("(");
        if (base) {
            put("+");
            put_hex(reinterpret_cast<unsigned long long>(frames[i]) - base);
        }
        put(") [");
        put_hex(reinterpret_cast<unsigned long long>(frames[i]));
        put("]\n");
    }
    put("End of call chain\n");
    SetLastError(saved_error);
}
