// What the job check asks of the system (job_check_posix.cpp, job_check_windows.cpp).
#ifndef VMKARTA_CHECK_JOB_CHECK_PLATFORM_H
#define VMKARTA_CHECK_JOB_CHECK_PLATFORM_H

#include <cstdio>
#include <string>

// `dir` with every link resolved (realpath); `dir` itself when that fails.
std::string resolved_folder(const std::string& dir);

// A stream that reads the bytes of `text` (fmemopen; on Windows a temporary
// file that is gone when closed, in the temporary folder, else in Windows'
// own or the current one); null with errno when none can be made.
// `text` must outlive the stream.
FILE* memory_stream(std::string& text);

#endif
