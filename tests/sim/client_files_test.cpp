// Not yet built for Windows.
// The client emulator reads the guest's files as vmkarta does: bounded, only
// regular files, no link followed, no fifo waited on.
#include "client_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "scratch_dir.h"

namespace {

using clientsim::read_guest_file_tail;

TEST(ClientGuestFiles, ReadsOnlyTheTailOfARegularFile) {
    SCRATCH_DIR dir("client_files");
    ASSERT_TRUE(dir.ok());
    // A sparse file of 100 GB, its progress at the end: only the tail is read.
    std::string huge = dir.path("huge");
    int fd = open(huge.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const off_t size = off_t(100) * 1024 * 1024 * 1024;
    const std::string last = "0.25\n";
    ASSERT_EQ(pwrite(fd, last.data(), last.size(), size - off_t(last.size())), ssize_t(last.size()));
    close(fd);
    dir.write("short", "0.5\n");
    std::string fifo = dir.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(symlink(dir.path("short").c_str(), dir.path("link").c_str()), 0);
    ASSERT_EQ(mkdir(dir.path("folder").c_str(), 0755), 0);

    const struct {
        const char* name;
        bool read;
        std::string content;
    } cases[] = {
        {"huge", true, std::string(32 - last.size(), '\0') + last},
        {"short", true, "0.5\n"},
        {"fifo", false, ""},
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
