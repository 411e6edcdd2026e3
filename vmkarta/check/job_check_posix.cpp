// What the job check asks of Linux and macOS.
#include <cstdlib>

#include "check/job_check_platform.h"

std::string resolved_folder(const std::string& dir) {
    char real[4096];
    if (realpath(dir.c_str(), real)) return real;
    return dir;
}

FILE* memory_stream(std::string& text) { return fmemopen(&text[0], text.size(), "r"); }
