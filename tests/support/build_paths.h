// Where a test finds the programs built beside it: every test program runs
// from <build>/tests, its helper programs are in <build>/tests/helpers and
// the stand-ins in <build>/sim/bin.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>
#ifdef _WIN32
#include <filesystem>
#include <system_error>
#endif

// The directory of the running test program, or "." when it cannot be read.
#ifdef _WIN32
// Through the C runtime's program path (there is no /proc), as a path with
// forward slashes.
inline std::string test_program_dir() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::canonical(std::filesystem::path(_pgmptr), ec);
    if (ec) return ".";
    return exe.parent_path().generic_string();
}
#else
inline std::string test_program_dir() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return ".";
    path[n] = 0;
    std::string dir(path);
    return dir.substr(0, dir.rfind('/'));
}
#endif

// The helper program `name` of the tests (on Windows, its .exe).
inline std::string helper_path(const std::string& name) {
#ifdef _WIN32
    return test_program_dir() + "/helpers/" + name + ".exe";
#else
    return test_program_dir() + "/helpers/" + name;
#endif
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
