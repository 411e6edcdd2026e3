#include "shmem.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#else
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#endif

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>

#include "kovra_test_client.h"

namespace {

TEST(MsgChannelTest, LayoutMatchesTheClients) {
    EXPECT_EQ(offsetof(SHM_CHANNELS, control_in), 0u);
    EXPECT_EQ(offsetof(SHM_CHANNELS, address_out), 3072u);
    EXPECT_EQ(offsetof(SHM_CHANNELS, heartbeat_in), 4096u);
    EXPECT_EQ(offsetof(SHM_CHANNELS, status_out), 5120u);
    EXPECT_EQ(offsetof(SHM_CHANNELS, trickle_up_out), 6144u);
    EXPECT_EQ(offsetof(SHM_CHANNELS, trickle_down_in), 7168u);
}

TEST(MsgChannelTest, OneMessageAtATime) {
    MSG_CHANNEL ch;
    memset(&ch, 0, sizeof(ch));
    char buf[MSG_CHANNEL_SIZE] = "untouched";

    EXPECT_FALSE(ch.get_msg(buf));
    EXPECT_STREQ(buf, "untouched");

    EXPECT_TRUE(ch.send_msg("first"));
    EXPECT_EQ(ch.buf[0], 1);
    EXPECT_FALSE(ch.send_msg("second"));  // the first has not been taken
    ASSERT_TRUE(ch.get_msg(buf));
    EXPECT_STREQ(buf, "first");
    EXPECT_EQ(ch.buf[0], 0);
    EXPECT_FALSE(ch.get_msg(buf));

    EXPECT_TRUE(ch.send_msg("third"));
    ch.send_msg_overwrite("fourth");
    ASSERT_TRUE(ch.get_msg(buf));
    EXPECT_STREQ(buf, "fourth");
    ch.send_msg_overwrite("into an empty channel");
    ASSERT_TRUE(ch.get_msg(buf));
    EXPECT_STREQ(buf, "into an empty channel");
}

TEST(MsgChannelTest, LongTextsAreCutTo1022Characters) {
    MSG_CHANNEL ch;
    memset(&ch, 0, sizeof(ch));
    std::string long_text(2000, 'x');
    long_text[1021] = 'y';
    char buf[MSG_CHANNEL_SIZE];

    ASSERT_TRUE(ch.send_msg(long_text.c_str()));
    ASSERT_TRUE(ch.get_msg(buf));
    EXPECT_EQ(strlen(buf), 1022u);
    EXPECT_EQ(buf[1021], 'y');

    ch.send_msg_overwrite(long_text.c_str());
    ASSERT_TRUE(ch.get_msg(buf));
    EXPECT_EQ(std::string(buf), long_text.substr(0, 1022));
}

TEST(MsgChannelTest, ResetEmptiesEveryChannel) {
    SHM_CHANNELS block;
    memset(&block, 0x55, sizeof(block));
    APP_CLIENT_SHM shm;
    shm.block = &block;
    shm.reset_msgs();
    char buf[MSG_CHANNEL_SIZE];
    for (MSG_CHANNEL* ch = &block.control_in; ch <= &block.trickle_down_in; ch++) {
        EXPECT_FALSE(ch->get_msg(buf));
        EXPECT_TRUE(ch->send_msg("x"));
    }
}

class ShmemFileTest : public ::testing::Test {
protected:
    kovra_test::Slot slot;
    std::string path(const char* name) { return slot.path(name); }
};

TEST_F(ShmemFileTest, CreateExtendsAndAttachSeesTheSameBytes) {
    void* created = nullptr;
    ASSERT_EQ(create_shmem_mmap(path("block").c_str(), 8192, &created), 0);
    ASSERT_NE(created, nullptr);
    struct stat sb;
    ASSERT_EQ(stat(path("block").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_size, 8192);

    void* attached = nullptr;
    ASSERT_EQ(attach_shmem_mmap(path("block").c_str(), &attached), 0);
    auto* a = static_cast<SHM_CHANNELS*>(created);
    auto* b = static_cast<SHM_CHANNELS*>(attached);
    ASSERT_TRUE(a->status_out.send_msg("across mappings"));
    char buf[MSG_CHANNEL_SIZE];
    ASSERT_TRUE(b->status_out.get_msg(buf));
    EXPECT_STREQ(buf, "across mappings");

    // A larger creation extends the existing file and keeps its contents.
    ASSERT_TRUE(a->control_in.send_msg("kept"));
    void* bigger = nullptr;
    ASSERT_EQ(create_shmem_mmap(path("block").c_str(), 16384, &bigger), 0);
    ASSERT_EQ(stat(path("block").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_size, 16384);
    ASSERT_TRUE(static_cast<SHM_CHANNELS*>(bigger)->control_in.get_msg(buf));
    EXPECT_STREQ(buf, "kept");

    EXPECT_EQ(detach_shmem_mmap(bigger, 16384), 0);
    EXPECT_EQ(detach_shmem_mmap(attached, 8192), 0);
    EXPECT_EQ(detach_shmem_mmap(created, 8192), 0);
#ifndef _WIN32
    EXPECT_EQ(destroy_shmem_mmap(0), 0);
#endif
}

#ifdef _WIN32
// Windows refuses to truncate a file while a view of it is mapped, so a
// client cannot shrink the block under the task there; a file that is short
// already when the task maps it is still seen by its size, and once cut off
// the block reads and writes private zeros.
TEST_F(ShmemFileTest, ShrunkFileIsSeenAndTheBlockCutOff) {
    void* client = nullptr;
    ASSERT_EQ(create_shmem_mmap(path("block").c_str(), 8192, &client), 0);
    void* p = nullptr;
    APP_CLIENT_SHM shm;
    ASSERT_EQ(attach_shmem_mmap(path("block").c_str(), &p, &shm.file), 0);
    ASSERT_GE(shm.file, 0);
    DWORD handle_flags = 0;
    ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(_get_osfhandle(shm.file)), &handle_flags));
    EXPECT_FALSE(handle_flags & HANDLE_FLAG_INHERIT) << "a started program must not get the block's file";
    shm.block = static_cast<SHM_CHANNELS*>(p);
    EXPECT_FALSE(shm.file_shrunk());
    std::error_code ec;
    std::filesystem::resize_file(path("block"), 100, ec);
    EXPECT_TRUE(ec) << "a mapped file was truncated";
    EXPECT_EQ(std::filesystem::file_size(path("block")), 8192u);
    EXPECT_FALSE(shm.file_shrunk());
    EXPECT_EQ(detach_shmem_mmap(shm.block, 8192), 0);
    _close(shm.file);

    slot.write("short", std::string(100, '\0'));
    APP_CLIENT_SHM short_shm;
    ASSERT_EQ(attach_shmem_mmap(path("short").c_str(), &p, &short_shm.file), 0);
    short_shm.block = static_cast<SHM_CHANNELS*>(p);
    EXPECT_TRUE(short_shm.file_shrunk());
    short_shm.cut_off_from_file();
    EXPECT_EQ(short_shm.file, -1);
    EXPECT_FALSE(short_shm.file_shrunk());
    char buf[MSG_CHANNEL_SIZE];
    EXPECT_FALSE(short_shm.block->trickle_down_in.get_msg(buf));  // beyond the file's 100 bytes
    EXPECT_TRUE(short_shm.block->status_out.send_msg("nobody reads this"));
    EXPECT_EQ(detach_shmem_mmap(short_shm.block, 8192), 0);
    EXPECT_EQ(detach_shmem_mmap(client, 8192), 0);
}
#else
// A client that truncates its block while the task has it mapped: the task
// sees the file shrink, and once cut off reads and writes private zeros where
// touching the mapping would have raised SIGBUS.
TEST_F(ShmemFileTest, ShrunkFileIsSeenAndTheBlockCutOff) {
    void* client = nullptr;
    ASSERT_EQ(create_shmem_mmap(path("block").c_str(), 8192, &client), 0);
    void* p = nullptr;
    APP_CLIENT_SHM shm;
    ASSERT_EQ(attach_shmem_mmap(path("block").c_str(), &p, &shm.file), 0);
    ASSERT_GE(shm.file, 0);
    EXPECT_TRUE(fcntl(shm.file, F_GETFD) & FD_CLOEXEC);
    shm.block = static_cast<SHM_CHANNELS*>(p);
    EXPECT_FALSE(shm.file_shrunk());

    ASSERT_EQ(truncate(path("block").c_str(), 100), 0);
    EXPECT_TRUE(shm.file_shrunk());
    shm.cut_off_from_file();
    EXPECT_EQ(shm.file, -1);
    EXPECT_FALSE(shm.file_shrunk());
    char buf[MSG_CHANNEL_SIZE];
    EXPECT_FALSE(shm.block->trickle_down_in.get_msg(buf));  // beyond the file's 100 bytes
    EXPECT_TRUE(shm.block->status_out.send_msg("nobody reads this"));
    EXPECT_EQ(detach_shmem_mmap(shm.block, 8192), 0);
    EXPECT_EQ(detach_shmem_mmap(client, 8192), 0);
}

// The client shrinks the file between the task's look at its size and its
// touch of the block: the bus error cuts the block off instead of ending
// the process, the touch reads zeros, and the next look says the file shrank.
TEST_F(ShmemFileTest, TouchOfAShrunkBlockIsCaughtAndCutsItOff) {
    void* client = nullptr;
    ASSERT_EQ(create_shmem_mmap(path("block").c_str(), 8192, &client), 0);
    static_cast<SHM_CHANNELS*>(client)->control_in.send_msg("<quit/>");
    void* p = nullptr;
    APP_CLIENT_SHM shm;
    ASSERT_EQ(attach_shmem_mmap(path("block").c_str(), &p, &shm.file), 0);
    shm.block = static_cast<SHM_CHANNELS*>(p);
    shm.guard_against_shrinking();

    ASSERT_EQ(truncate(path("block").c_str(), 0), 0);
    char buf[MSG_CHANNEL_SIZE];
    EXPECT_FALSE(shm.block->control_in.get_msg(buf)) << "the client's message is gone with its file";
    EXPECT_TRUE(shm.file_shrunk());
    shm.cut_off_from_file();
    EXPECT_TRUE(shm.block->status_out.send_msg("nobody reads this"));
    EXPECT_EQ(detach_shmem_mmap(shm.block, 8192), 0);
    EXPECT_EQ(detach_shmem_mmap(client, 8192), 0);
}
#endif

// A System V segment has no file to shrink.
TEST(ShmemSysvBlock, IsNeverTakenAsShrunk) {
    SHM_CHANNELS block;
    APP_CLIENT_SHM shm;
    shm.block = &block;
    EXPECT_FALSE(shm.file_shrunk());
}

TEST_F(ShmemFileTest, FailuresGive144AndNoAddress) {
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(create_shmem_mmap(path("zero").c_str(), 0, &p), -144);
    EXPECT_EQ(p, nullptr);

    p = reinterpret_cast<void*>(1);
    EXPECT_EQ(attach_shmem_mmap(path("missing").c_str(), &p), -144);
    EXPECT_EQ(p, nullptr);

    slot.write("empty", "");
    p = reinterpret_cast<void*>(1);
    EXPECT_EQ(attach_shmem_mmap(path("empty").c_str(), &p), -144);
    EXPECT_EQ(p, nullptr);

    p = reinterpret_cast<void*>(1);
    EXPECT_EQ(create_shmem_mmap(path("no_dir/block").c_str(), 8192, &p), -144);
    EXPECT_EQ(p, nullptr);
}

// System V segments exist only on POSIX hosts.
#ifndef _WIN32
// A key no other test or program is likely to use.
key_t private_key() {
    return static_cast<key_t>(0x6b760000 | (getpid() & 0xffff));
}

TEST(ShmemSysvTest, CreateAttachDestroy) {
    key_t key = private_key();
    destroy_shmem(key);
    void* p = nullptr;
    EXPECT_EQ(attach_shmem(key, &p), -144);  // not created yet
    EXPECT_EQ(print_shmem_info(key), -144);

    ASSERT_EQ(create_shmem(key, 8192, 0, &p), 0);
    ASSERT_NE(p, nullptr);
    void* q = nullptr;
    ASSERT_EQ(attach_shmem(key, &q), 0);
    ASSERT_TRUE(static_cast<SHM_CHANNELS*>(p)->heartbeat_in.send_msg("<heartbeat/>"));
    char buf[MSG_CHANNEL_SIZE];
    ASSERT_TRUE(static_cast<SHM_CHANNELS*>(q)->heartbeat_in.get_msg(buf));
    EXPECT_STREQ(buf, "<heartbeat/>");
    EXPECT_EQ(print_shmem_info(key), 0);

    EXPECT_EQ(detach_shmem(q), 0);
    EXPECT_EQ(detach_shmem(p), 0);
    EXPECT_EQ(destroy_shmem(key), 0);
    EXPECT_EQ(attach_shmem(key, &p), -144);
    EXPECT_EQ(destroy_shmem(key), 0);  // nothing left to remove
}
#endif

}  // namespace
