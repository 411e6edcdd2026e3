// The host's process listing behind procinfo_setup, one implementation per
// platform (proc_control_posix.cpp, proc_control_windows.cpp).
#pragma once

#include "proc_control.h"

// Adds every process of the host to `pt`: id, parent id, sizes, page-ins,
// CPU time and short command name, nothing linked or marked yet. Read from
// the process file system `proc_dir` on POSIX hosts, from a Toolhelp
// snapshot on Windows (which has no such directory); 0, or -108 when the
// listing cannot be read.
int list_processes(const char* proc_dir, PROC_TABLE& pt);
