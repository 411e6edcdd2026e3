#include "md5.h"

#include <gtest/gtest.h>

#include "scratch_dir.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string digest_of(const std::string& s) {
    return md5_string(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
}

TEST(Md5, Rfc1321TestSuite) {
    struct { const char* in; const char* want; } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(digest_of(c.in), c.want) << '"' << c.in << '"';
        char out[34];
        memset(out, 'x', sizeof out);
        EXPECT_EQ(md5_block(reinterpret_cast<const unsigned char*>(c.in),
                            static_cast<int>(strlen(c.in)), out), 0);
        EXPECT_STREQ(out, c.want);
    }
}

// Messages whose padding falls on either side of the 56-byte mark, and one
// of several blocks, digested whole and in every pattern of piece sizes.
TEST(Md5, AppendInPiecesMatchesOneAppend) {
    std::vector<unsigned char> data(1000);
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<unsigned char>(i * 131 + 7);

    for (size_t total : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
        char whole[33];
        md5_block(data.data(), static_cast<int>(total), whole);
        for (size_t piece : {1u, 3u, 63u, 64u, 65u, 200u}) {
            md5_state_t st;
            md5_init(&st);
            for (size_t off = 0; off < total; off += piece) {
                md5_append(&st, data.data() + off, std::min(piece, total - off));
            }
            unsigned char d[16];
            md5_finish(&st, d);
            char hex[33];
            for (int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", d[i]);
            EXPECT_STREQ(hex, whole) << "total " << total << " piece " << piece;
        }
    }
    // The 80-digit test message, split across the first block boundary.
    const std::string digits =
        "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
    md5_state_t st;
    md5_init(&st);
    md5_append(&st, reinterpret_cast<const unsigned char*>(digits.data()), 60);
    md5_append(&st, reinterpret_cast<const unsigned char*>(digits.data()) + 60, 20);
    unsigned char d[16];
    md5_finish(&st, d);
    char hex[33];
    for (int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", d[i]);
    EXPECT_STREQ(hex, "57edf4a22be3c955ac49da2e2107b67a");
}

// A million 'a's: a long message of many blocks.
TEST(Md5, MillionAs) {
    std::vector<unsigned char> a(1000000, 'a');
    char out[33];
    md5_block(a.data(), static_cast<int>(a.size()), out);
    EXPECT_STREQ(out, "7707d6ae4e027c70eea2a935c2296f21");
}

class Md5File : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch.ok()); }
    std::string write(const char* name, const std::string& body) {
        std::string path = scratch.write(name, body);
        EXPECT_FALSE(path.empty()) << name;
        return path;
    }
    SCRATCH_DIR scratch{"md5_test"};
};

TEST_F(Md5File, PlainFileSpanningReadBlocks) {
    std::string body(10000, 'q');
    for (size_t i = 0; i < body.size(); i++) body[i] = static_cast<char>('a' + i % 26);
    std::string path = write("plain", body);
    char out[33];
    double nbytes = -1;
    ASSERT_EQ(md5_file(path.c_str(), out, nbytes, false), 0);
    EXPECT_EQ(out, digest_of(body));
    EXPECT_EQ(nbytes, 10000);
}

TEST_F(Md5File, GzipHeaderCountsButIsNotDigested) {
    std::string header("\x1f\x8b\x08\x00\x01\x02\x03\x04\x00\x03", 10);
    std::string path = write("data.gz", header + "payload");
    char out[33];
    double nbytes = 0;
    ASSERT_EQ(md5_file(path.c_str(), out, nbytes, true), 0);
    EXPECT_EQ(out, digest_of("payload"));
    EXPECT_EQ(nbytes, 17);
}

TEST_F(Md5File, Failures) {
    struct { const char* name; const char* body; bool create; int want; } cases[] = {
        {"not_gzip", "plain text, long enough", true, -126},
        {"short_gzip", "\x1f\x8b\x08", true, -126},
        {"missing", "", false, -108},
    };
    for (const auto& c : cases) {
        std::string path = c.create ? write(c.name, c.body) : scratch.path(c.name);
        char out[33];
        double nbytes = 99;
        EXPECT_EQ(md5_file(path.c_str(), out, nbytes, true), c.want) << c.name;
        EXPECT_EQ(nbytes, 0) << c.name;
    }
}

TEST(Md5, RandomStringsAreHexAndDiffer) {
    char a[33], b[33];
    ASSERT_EQ(make_random_string(a), 0);
    ASSERT_EQ(make_random_string(b), 0);
    EXPECT_EQ(strlen(a), 32u);
    EXPECT_EQ(strspn(a, "0123456789abcdef"), 32u);
    EXPECT_STRNE(a, b);
}

}  // namespace
