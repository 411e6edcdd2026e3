// Where a test finds the programs built beside it: every test program runs
// from <build>/tests, its helper programs are in <build>/tests/helpers and
// the stand-ins in <build>/sim/bin.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

// The directory of the running test program, or "." when it cannot be read.
inline std::string test_program_dir() {
#ifdef _WIN32
    // The C runtime's record of the program's path (there is no /proc).
    const char* program = _pgmptr;
    if (!program || !*program) return ".";
    std::string dir(program);
    return dir.substr(0, dir.find_last_of("/\\"));
#else
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return ".";
    path[n] = 0;
    std::string dir(path);
    return dir.substr(0, dir.rfind('/'));
#endif
}

// The helper program `name` of the tests.
inline std::string helper_path(const std::string& name) {
    return test_program_dir() + "/helpers/" + name;
}

// The directory of the VBoxManage stand-in and the client emulator.
inline std::string simulator_bin_dir() {
    std::string tests = test_program_dir();
#ifdef _WIN32
    return tests.substr(0, tests.find_last_of("/\\")) + "/sim/bin";
#else
    return tests.substr(0, tests.rfind('/')) + "/sim/bin";
#endif
}
