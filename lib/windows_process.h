// Starting a program on Windows from an argument vector, the way the POSIX
// code starts one with posix_spawn: no shell, the arguments quoted into one
// command line that the program splits back into exactly the same vector, an
// environment and working directory of its own, the standard streams handed
// in, and optionally a job object of its own so that the program and
// everything it starts can be ended together. Handles are passed as void*
// (what a HANDLE is) so that no user of this header sees <windows.h>.
#pragma once

#ifdef _WIN32

#include <string>
#include <vector>

// What to start.
struct WINDOWS_START {
    // The program and its arguments; a program named without a directory is
    // looked for as CreateProcessW does (the program's folder, the working
    // directory, the system folders, then the PATH, ".exe" added when it
    // has no extension).
    std::vector<std::string> argv;
    // The working directory; empty: this process's.
    std::string directory;
    // NAME=value entries; null: this process's environment.
    const std::vector<std::string>* environment = nullptr;
    // Inheritable handles of the standard streams; null: the NUL device.
    void* std_in = nullptr;
    void* std_out = nullptr;
    void* std_err = nullptr;
    // In a job object of its own that ends the whole tree when the job is
    // terminated or its last handle is closed.
    bool own_job = false;
    // Without a console window (CREATE_NO_WINDOW).
    bool no_window = true;
};

// A started program; close it with windows_close.
struct WINDOWS_CHILD {
    void* process = nullptr;  // the process handle
    void* job = nullptr;      // its job object, when it was given one
    unsigned long pid = 0;    // the process id
};

// Starts `start` into `child`: 0, or the Windows error code of the failure
// (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_BAD_EXE_FORMAT,
// ERROR_ACCESS_DENIED and the like tell that the program cannot be run).
// The process is in its job before it runs a single instruction.
unsigned long windows_start(const WINDOWS_START& start, WINDOWS_CHILD& child);

// Waits up to `seconds` (0: only looks) for the process to end; true when it has.
bool windows_wait(const WINDOWS_CHILD& child, double seconds);

// The process's exit code into `code`; false while it still runs or when it
// cannot be read.
bool windows_exit_code(const WINDOWS_CHILD& child, unsigned long& code);

// True when an exit code is the status of a process that did not end by
// itself but was stopped by an exception or a console break (an NTSTATUS of
// error severity, 0xC0000000 and above: an access violation, a stack
// overflow, STATUS_CONTROL_C_EXIT), the counterpart of a POSIX death by a
// signal.
bool windows_exit_code_is_abnormal(unsigned long code);

// Ends the process with exit code `code`, and with it everything in its job
// when it has one.
void windows_terminate(const WINDOWS_CHILD& child, unsigned int code);

// Closes the child's handles (a job with nothing but its last handle closed
// ends what is left in it); the child is empty afterwards.
void windows_close(WINDOWS_CHILD& child);

// The environment block CreateProcessW takes for `environment` (NAME=value
// entries): UTF-16, sorted by name without regard to case as Windows keeps
// it, each entry ended by a NUL and the block by one more.
std::wstring windows_environment_block(const std::vector<std::string>& environment);

// This process's environment as NAME=value entries in UTF-8.
std::vector<std::string> windows_process_environment();

// The variable `name` of this process's environment in UTF-8 into `value`;
// false when it is not set.
bool windows_getenv(const char* name, std::string& value);

#endif
