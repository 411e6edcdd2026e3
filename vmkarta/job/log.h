// The driver's and VM control's log call: one time-stamped line per call on
// standard error (which the runtime redirects to the slot's stderr.txt).
#ifndef VMKARTA_JOB_LOG_H
#define VMKARTA_JOB_LOG_H

#include <cstdarg>
#include <cstdio>

// The format checks of the printf-like calls. On Windows the C++ runtime's
// printf family is MinGW's own, which knows %zu and %lld as glibc's does;
// GCC calls that kind gnu_printf (its "printf" there means Microsoft's).
#ifdef __MINGW32__
#define VMKARTA_PRINTF_FORMAT gnu_printf
#else
#define VMKARTA_PRINTF_FORMAT printf
#endif

// Logs one line to standard error: "YYYY-mm-dd HH:MM:SS (pid): " + the
// printf-formatted message + "\n", flushed at once.
void vboxlog_msg(const char* format, ...) __attribute__((format(VMKARTA_PRINTF_FORMAT, 1, 2)));

// Writes the same line as vboxlog_msg to `out` instead of standard error.
void vboxlog_vmsg(FILE* out, const char* format, va_list args)
    __attribute__((format(VMKARTA_PRINTF_FORMAT, 2, 0)));

#endif
