// Small file helpers that several tests share.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#ifdef _WIN32
#include <process.h>

#include <atomic>
#include <filesystem>
#endif

#include "windows_posix.h"

// A new temporary file open for update, removed when closed; null when it
// cannot be made. On Windows the C runtime's tmpfile() makes its files in
// the drive's root under names that test programs running side by side
// can both pick, so there the file is made in the temporary folder under a
// name of this process's own.
inline FILE* scratch_stream() {
#ifdef _WIN32
    static std::atomic<unsigned> count{0};
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec) return nullptr;
    std::filesystem::path name =
        folder / ("vmkarta_test_" + std::to_string(_getpid()) + "_" + std::to_string(count++) + ".tmp");
    // "D": removed when closed; "T": kept in memory where it can be.
    return _wfopen(name.c_str(), L"w+bTD");
#else
    return tmpfile();
#endif
}

// The whole content of `path`, or "" when it cannot be read.
inline std::string read_all(const std::string& path) {
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

// Replaces `path` with `text`; a failure fails the test.
inline void write_all(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// True when `path` exists (links followed).
inline bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}
