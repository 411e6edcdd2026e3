// Diagnostics of a task process: standard error (and optionally standard
// output) redirected to log files in the slot directory, which the client
// returns with the result; archives of earlier logs, a size bound, trace
// lines, fatal-signal handling, and the few task-file values a crash report
// may need.
#pragma once

#include "backtrace.h"

// Diagnostic flags (an int bit set).
#define DIAG_FLAG_1             0x1     // part of the default set; not consulted
#define DIAG_FLAG_2             0x2     // part of the default set; not consulted
#define DIAG_FLAG_4             0x4     // part of the default set; not consulted
#define DIAG_ARCHIVE_STDERR     0x8     // copy the old standard-error log to its archive first
#define DIAG_ARCHIVE_STDOUT     0x10    // the same for standard output
#define DIAG_REDIRECT_STDERR    0x20    // standard error appends to its log (size tracked)
#define DIAG_REDIRECT_STDOUT    0x40    // standard output appends to its log (size tracked)
#define DIAG_OVERWRITE_STDERR   0x80    // standard error goes to a truncated log
#define DIAG_OVERWRITE_STDOUT   0x100   // standard output goes to a truncated log
#define DIAG_TRACE_TO_STDERR    0x200   // kovra_trace writes to standard error
#define DIAG_TRACE_TO_STDOUT    0x400   // kovra_trace writes to standard output
#define DIAG_TASK               0x1000  // read client dir, symbol store and proxy from "init_data.xml"
#define DIAG_PER_USER_DIR       0x2000  // logs in $HOME/Library/Application Support/KOVRA

// The default set (551): standard error appended to stderr.txt, traces to it.
#define DIAG_DEFAULTS (DIAG_FLAG_1 | DIAG_FLAG_2 | DIAG_FLAG_4 | DIAG_REDIRECT_STDERR | DIAG_TRACE_TO_STDERR)

// Status with which a fatal signal ends the process unless changed.
#define DIAG_SIGNAL_EXIT_CODE 193

// diagnostics_init for a task: flags | DIAG_TASK, logs "stdout" and "stderr".
int kovra_init_diagnostics(int flags);
// diagnostics_init for a graphics program: flags | DIAG_TASK, logs "stdoutgfx" and "stderrgfx".
int kovra_init_graphics_diagnostics(int flags);
// Redirects the streams to "<name>.txt" logs, installs the signal handlers and
// reads the task file; 0, -178 (second call or contradictory flags) or -108.
int diagnostics_init(int flags, const char* stdout_name, const char* stderr_name);
// Marks the module as not initialised (the streams stay redirected); 0.
int diagnostics_finish();
// Same as diagnostics_finish; the runtime's exit path calls it.
int kovra_finish_diag();
// Archives and truncates a redirected log whose tracked size exceeds its
// limit; 0, or -108 when a log cannot be reopened.
int diagnostics_cycle_logs();
// Sets the size limits in bytes; 0 leaves that limit unchanged.
void diagnostics_set_max_file_sizes(int stdout_limit, int stderr_limit);
// Sets the exit status used when a fatal signal ends the process.
void set_signal_exit_code(int code);

// Sets kovra_catch_signal for SIGILL, SIGABRT, SIGBUS, SIGSEGV, SIGSYS, SIGPIPE;
// on Windows for SIGABRT, with an unhandled-exception filter for the
// hardware's faults (the same first line, then the exception's code and
// address); 0.
int kovra_install_signal_handlers();
// The same for a newly started thread; 0.
int diagnostics_thread_init();
// Installs `handler` for `sig` unless the signal is ignored; keeps the mask and flags.
void kovra_set_signal_handler(int sig, void (*handler)(int));
// Installs `handler` for `sig` regardless; the sigaction result.
int kovra_set_signal_handler_force(int sig, void (*handler)(int));
// The fatal-signal handler: one line on standard error, then for fatal
// signals a backtrace and "\nExiting...\n", the crash note, and an immediate exit.
void kovra_catch_signal(int sig);
// The line (with its newline) that the fatal-signal handler writes last,
// before the process ends; null or "" for none, cut to 511 bytes. Set it
// before a crash can happen: the handler reads it without a lock.
void kovra_set_crash_note(const char* line);

// A timestamped "TRACE:" line to the streams chosen by the trace flags.
void kovra_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Accepted for compatibility; does nothing.
void kovra_info(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Whether diagnostics_init has run (and diagnostics_finish has not).
bool diagnostics_is_initialized();
// flags & mask.
int diagnostics_is_flag_set(int mask);
// The client's directory from the task file ("" if none).
const char* diagnostics_get_kovra_dir();
// The client's install directory; never filled on this platform ("").
const char* diagnostics_get_kovra_install_dir();
// The symbol store from the task file ("" if none).
const char* diagnostics_get_symstore();
// Sets the symbol store (cut to 255 characters) only while it is empty; 0.
int diagnostics_set_symstore(const char* symstore);
// Whether the task file enables an HTTP proxy.
bool diagnostics_is_proxy_enabled();
// "host:port" of the HTTP proxy, or "".
const char* diagnostics_get_proxy();
// Records that the user aborted the task from the client's interface; 0.
int diagnostics_set_aborted_via_gui();
// Whether diagnostics_set_aborted_via_gui was called.
bool diagnostics_is_aborted_via_gui();
// No debugger channel on this platform; 0.
int diagnostics_trace_to_debugger(const char* msg);
