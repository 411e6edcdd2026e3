// The end of every crash report, shared by the platforms' crash handlers
// (diagnostics_posix.cpp, diagnostics_windows.cpp).
#pragma once

// Writes the call chain, "\nExiting...\n" and the crash note, then ends the
// process at once with the crash status (193 unless changed); safe inside a
// fatal-signal handler.
[[noreturn]] void kovra_end_crash_report();
