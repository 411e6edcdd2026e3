// The client emulator reads the guest's files as vmkarta does: bounded, only
// regular files, no link followed, no fifo waited on.
#include "client_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

#include "scratch_dir.h"

namespace {

using clientsim::read_guest_file_tail;

TEST(ClientGuestFiles, ReadsOnlyTheTailOfARegularFile) {
    SCRATCH_DIR dir("client_files");
    ASSERT_TRUE(dir.ok());
    // A sparse file of 100 GB, its progress at the end: only the tail is read.
    std::string huge = dir.path("huge");
    const std::string last = "0.25\n";
#ifdef _WIN32
    const long long size = 100LL * 1024 * 1024 * 1024;
    int fd = _open(huge.c_str(), _O_CREAT | _O_WRONLY | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(_chsize_s(fd, size - static_cast<long long>(last.size())), 0);
    ASSERT_EQ(_lseeki64(fd, 0, SEEK_END), size - static_cast<long long>(last.size()));
    ASSERT_EQ(_write(fd, last.data(), static_cast<unsigned>(last.size())), static_cast<int>(last.size()));
    _close(fd);
    dir.write("short", "0.5\n");
    ASSERT_TRUE(CreateSymbolicLinkW(std::filesystem::path(dir.path("link")).wstring().c_str(),
                                    std::filesystem::path(dir.path("short")).wstring().c_str(),
                                    SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        << GetLastError();
    ASSERT_TRUE(std::filesystem::create_directory(dir.path("folder")));
#else
    int fd = open(huge.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const off_t size = off_t(100) * 1024 * 1024 * 1024;
    ASSERT_EQ(pwrite(fd, last.data(), last.size(), size - off_t(last.size())), ssize_t(last.size()));
    close(fd);
    dir.write("short", "0.5\n");
    std::string fifo = dir.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(symlink(dir.path("short").c_str(), dir.path("link").c_str()), 0);
    ASSERT_EQ(mkdir(dir.path("folder").c_str(), 0755), 0);
#endif

    const struct {
        const char* name;
        bool read;
        std::string content;
    } cases[] = {
        {"huge", true, std::string(32 - last.size(), '\0') + last},
        {"short", true, "0.5\n"},
#ifndef _WIN32
        // A Windows folder holds no fifos (its pipes live in their own namespace).
        {"fifo", false, ""},
#endif
        {"link", false, ""},
        {"folder", false, ""},
        {"absent", false, ""},
    };
    for (const auto& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(read_guest_file_tail(dir.path(c.name), 32, out), c.read) << c.name;
        EXPECT_EQ(out, c.content) << c.name;
    }
}

}  // namespace
