// The driver's and VM control's log call: one time-stamped line per call on
// standard error (which the runtime redirects to the slot's stderr.txt).
#ifndef VMKARTA_JOB_LOG_H
#define VMKARTA_JOB_LOG_H

#include <cstdarg>
#include <cstdio>

// Logs one line to standard error: "YYYY-mm-dd HH:MM:SS (pid): " + the
// printf-formatted message + "\n", flushed at once.
void vboxlog_msg(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes the same line as vboxlog_msg to `out` instead of standard error.
void vboxlog_vmsg(FILE* out, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

#endif
