// Crash backtraces: a readable call chain on standard error, safe to produce
// from inside a fatal-signal handler.
#pragma once

// Writes the program name, the runtime version, machine and system, and the
// calling thread's call chain to standard error; async-signal-safe, no heap
// use after the first call to kovra_backtrace_prepare.
void kovra_print_backtrace();
// Loads what the backtrace needs ahead of time, so that a handler never
// triggers a library load; called when the signal handlers are installed.
void kovra_backtrace_prepare();
// Writes `s` to standard error with write(2) alone, resuming after signals;
// safe inside a signal handler.
void kovra_signal_safe_put(const char* s);
// Writes `v` in decimal as kovra_signal_safe_put writes text; safe inside a
// signal handler.
void kovra_signal_safe_put_int(long v);
