// The memory file and the writing side of MIOFILE.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "error_numbers.h"
#include "fake_clock.h"
#include "filesys.h"
#include "mfile.h"
#include "miofile.h"
#include "scratch_dir.h"
#include "str_util.h"

namespace {

// A private scratch directory per test.
class MfileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch_.ok()); }
    std::string path(const char* name) const { return scratch_.path(name); }
    static std::string contents(const std::string& p) {
        std::string s;
        EXPECT_EQ(read_file_string(p.c_str(), s), 0) << p;
        return s;
    }
    SCRATCH_DIR scratch_{"mfile"};
};

TEST_F(MfileTest, PutcharGrowsPastTheFirstBufferAndFlushWritesAll) {
    MFILE m;
    ASSERT_EQ(m.open(path("out").c_str(), "w"), 0);
    for (int i = 0; i < 70000; i++) ASSERT_EQ(m._putchar(static_cast<char>('a' + i % 26)), 'a' + i % 26);
    EXPECT_EQ(m.length, 70000);
    EXPECT_EQ(m.data[69999], 'a' + 69999 % 26);
    EXPECT_EQ(m.data[70000], 0);
    EXPECT_EQ(m.tell(), 0);  // nothing reaches the file before flush
    EXPECT_EQ(m.flush(), 0);
    EXPECT_EQ(m.length, 0);
    EXPECT_EQ(m.tell(), 70000);
    std::string s = contents(path("out"));
    ASSERT_EQ(s.size(), 70000u);
    EXPECT_EQ(s[26], 'a');
    // The buffer stays for more writes after a flush.
    EXPECT_EQ(m.puts("tail"), 4);
    EXPECT_EQ(m.close(), 0);
    EXPECT_EQ(m.data, nullptr);
    EXPECT_EQ(m.length, 0);
    EXPECT_EQ(contents(path("out")).size(), 70004u);
}

TEST_F(MfileTest, AppendingOperations) {
    MFILE m;
    EXPECT_EQ(m.printf("%d-%s", 42, "x"), 4);
    EXPECT_EQ(m.puts("ab\n"), 3);
    const int ints[2] = {0x64636261, 0x68676665};  // "abcdefgh" on a little-endian host
    EXPECT_EQ(m.write(ints, sizeof(int), 2), 2u);
    EXPECT_EQ(m.write("zz", 1, 0), 0u);
    EXPECT_EQ(m._putchar('!'), '!');
    ASSERT_EQ(m.length, 4 + 3 + 8 + 1);
    EXPECT_EQ(memcmp(m.data, "42-xab\n", 7), 0);
    EXPECT_EQ(memcmp(m.data + 7, ints, 8), 0);
    EXPECT_EQ(m.data[15], '!');
    EXPECT_EQ(m.data[16], 0);
}

TEST_F(MfileTest, PrintfRefusesTextsOf100000BytesOrMore) {
    struct Case {
        int size;
        int retval;
        int length;
        bool messages;
    } cases[] = {
        {99999, 99999, 3 + 99999, false},
        {100000, -1, 3, true},
        {250000, -1, 3, true},
    };
    for (const Case& c : cases) {
        MFILE m;
        m.puts("pre");
        std::string text(c.size, 'x');
        testing::internal::CaptureStderr();
        EXPECT_EQ(m.printf("%s", text.c_str()), c.retval) << c.size;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(m.length, c.length) << c.size;
        EXPECT_EQ(m.data[m.length], 0);
        if (c.messages) {
            EXPECT_EQ(err, "ERROR: buffer too small in MFILE::vprintf()\nERROR: format: %s\n"
                           "ERROR: k=" + std::to_string(c.size) + ", BUFSIZE=100000\n");
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

TEST_F(MfileTest, GetBufHandsOverTheTextAndLaterWritesStartAfresh) {
    MFILE m;
    m.puts("first");
    char* p = nullptr;
    int n = -1;
    m.get_buf(p, n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(n, 5);
    EXPECT_STREQ(p, "first");
    EXPECT_EQ(m.data, nullptr);
    EXPECT_EQ(m.length, 0);
    free(p);

    std::string big(80000, 'b');
    EXPECT_EQ(m.puts(big.c_str()), 80000);
    ASSERT_NE(m.data, nullptr);
    EXPECT_EQ(m.length, 80000);
    EXPECT_EQ(std::string(m.data), big);
}

TEST_F(MfileTest, CloseWithoutFileForgetsTheText) {
    MFILE m;
    m.puts("held");
    EXPECT_EQ(m.close(), 0);
    EXPECT_EQ(m.data, nullptr);
    // A later write must not carry bytes of the freed buffer.
    m.puts("new");
    EXPECT_EQ(m.length, 3);
    EXPECT_STREQ(m.data, "new");
}

TEST_F(MfileTest, OpenTellAndFlushErrors) {
    MFILE m;
    EXPECT_EQ(m.tell(), -1);
    EXPECT_EQ(m.flush(), ERR_FWRITE);  // no file to write to
    {
        // kovra_fopen waits before giving up on a failed open; not here.
        FAKE_CLOCK clock;
        SCOPED_CLOCK use(&clock);
        EXPECT_EQ(m.open(path("missing/dir/out").c_str(), "w"), ERR_FOPEN);
    }
    EXPECT_EQ(m.tell(), -1);

    // A stream opened for reading refuses the write.
    FILE* f = fopen(path("ro").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    MFILE r;
    ASSERT_EQ(r.open(path("ro").c_str(), "r"), 0);
    r.puts("x");
    EXPECT_EQ(r.flush(), ERR_FWRITE);
    EXPECT_EQ(r.length, 0);
    r.close();

#ifndef _WIN32
    // (On Windows a flush to a pipe waits until its reader has read it all.)
    // A pipe takes the bytes but cannot be synced to disk.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    MFILE p;
    p.file = fdopen(fds[1], "w");
    ASSERT_NE(p.file, nullptr);
    p.puts("to the pipe");
    EXPECT_EQ(p.flush(), ERR_FSYNC);
    p.close();
    char buf[32] = {0};
    EXPECT_EQ(read(fds[0], buf, sizeof(buf) - 1), 11);
    EXPECT_STREQ(buf, "to the pipe");
    ::close(fds[0]);

    // A full device takes the write into the stream's buffer and fails on fflush.
    if (access("/dev/full", W_OK) == 0) {
        MFILE d;
        ASSERT_EQ(d.open("/dev/full", "w"), 0);
        d.puts("x");
        EXPECT_EQ(d.flush(), ERR_FFLUSH);
        d.close();
    }
#endif
}

TEST_F(MfileTest, ReopenAfterCloseGetsANewBuffer) {
    MFILE m;
    ASSERT_EQ(m.open(path("a").c_str(), "w"), 0);
    m.printf("<a>%d</a>\n", 1);
    m.close();
    ASSERT_EQ(m.open(path("b").c_str(), "w"), 0);
    ASSERT_NE(m.data, nullptr);
    EXPECT_EQ(m.length, 0);
    m.printf("<b/>\n");
    m.close();
    EXPECT_EQ(contents(path("a")), "<a>1</a>\n");
    EXPECT_EQ(contents(path("b")), "<b/>\n");
}

TEST(MfileDeath, OversizedWriteEndsTheProcess) {
    EXPECT_EXIT(
        {
            MFILE m;
            m.puts("ab");
            static const char byte = 0;
            m.write(&byte, 1, static_cast<size_t>(INT_MAX));
        },
        ::testing::ExitedWithCode(1),
        "ERROR: realloc\\(\\) failed in MFILE::write\\(\\); len 2 size 1 nitems 2147483647");
}

TEST_F(MfileTest, MiofilePrintfTargets) {
    // A caller buffer: text is appended and cut to the room left.
    char buf[10];
    MIOFILE b;
    b.init_buf_write(buf, sizeof(buf));
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(b.printf("%s", "abcdef"), 6);
    EXPECT_EQ(b.printf("%s", "abcdef"), 6);
    EXPECT_STREQ(buf, "abcdefabc");
    EXPECT_EQ(b.printf("more"), 4);
    EXPECT_STREQ(buf, "abcdefabc");

    // A memory file takes precedence over a stdio file.
    MFILE m;
    FILE* f = fopen(path("io").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    MIOFILE mm;
    mm.init_file(f);
    mm.init_mfile(&m);
    EXPECT_EQ(mm.printf("<x>%d</x>", 5), 8);
    EXPECT_STREQ(m.data, "<x>5</x>");

    // A stdio file.
    MIOFILE fo;
    fo.init_file(f);
    EXPECT_EQ(fo.printf("<y>%.2f</y>\n", 1.5), 12);
    fclose(f);
    EXPECT_EQ(contents(path("io")), "<y>1.50</y>\n");
}

}  // namespace
