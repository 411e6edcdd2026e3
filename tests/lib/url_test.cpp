#include "url.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(ParseUrl, Pieces) {
    struct {
        const char* url;
        int protocol;
        const char* user;
        const char* passwd;
        const char* host;
        int port;
        const char* file;
    } cases[] = {
        {"socks://u:p@h:1080/x", 3, "u", "p", "h", 1080, "x"},
        {"http://example.org/a/b.php?x=1", 1, "", "", "example.org", 80, "a/b.php?x=1"},
        {"https://example.org", 2, "", "", "example.org", 443, ""},
        {"https://example.org:8443/", 2, "", "", "example.org", 8443, ""},
        {"http://alice@proxy:3128", 1, "alice", "", "proxy", 3128, ""},
        {"ftp://host/f", 0, "", "", "ftp", 0, "/host/f"},  // unknown scheme: "ftp:" is host and empty port
        {"host.only", 0, "", "", "host.only", 80, ""},
    };
    for (const auto& c : cases) {
        PARSED_URL p;
        memset(&p, 'x', sizeof p);
        parse_url(c.url, p);
        EXPECT_EQ(p.protocol, c.protocol) << c.url;
        EXPECT_STREQ(p.user, c.user) << c.url;
        EXPECT_STREQ(p.passwd, c.passwd) << c.url;
        EXPECT_STREQ(p.host, c.host) << c.url;
        EXPECT_EQ(p.port, c.port) << c.url;
        EXPECT_STREQ(p.file, c.file) << c.url;
    }
}

TEST(ParseUrl, LongUrlIsCutNotOverrun) {
    std::string url = "http://" + std::string(600, 'h') + "/" + std::string(600, 'f');
    PARSED_URL p;
    parse_url(url.c_str(), p);
    EXPECT_EQ(strlen(p.host), 255u);
    EXPECT_STREQ(p.file, "");
}

TEST(EscapeUrl, RoundTripAndCut) {
    char out[64];
    escape_url("a b/c~\xe9", out, sizeof out);
    EXPECT_STREQ(out, "a%20b%2Fc%7E%E9");

    char s[64];
    strcpy(s, out);
    unescape_url(s, sizeof s);
    EXPECT_STREQ(s, "a b/c~\xe9");

    // Lower-case digits decode too; a "%" without two hex digits stays.
    strcpy(s, "%7e%zz%4");
    unescape_url(s, sizeof s);
    EXPECT_STREQ(s, "~%zz%4");

    // Output stops once it reaches len-3 bytes, so the result always fits.
    char small[8];
    escape_url("//////", small, sizeof small);
    EXPECT_STREQ(small, "%2F%2F");
    escape_url("abcdefghij", small, sizeof small);
    EXPECT_STREQ(small, "abcde");

    std::string str = "x y";
    escape_url(str);
    EXPECT_EQ(str, "x%20y");
    unescape_url(str);
    EXPECT_EQ(str, "x y");
}

TEST(MasterUrl, Canonical) {
    struct { const char* in; const char* want; } cases[] = {
        {"http://a.b/c", "http://a.b/c/"},
        {"https://a.b//c//d/", "https://a.b/c/d/"},
        {"HTTPS://a.b", "https://a.b/"},
        {"a.b/c", "http://a.b/c/"},
        {"ftp://a.b/", "http://a.b/"},
        {"http://a.b///c", "http://a.b/c/"},
    };
    for (const auto& c : cases) {
        char buf[256];
        strcpy(buf, c.in);
        canonicalize_master_url(buf, sizeof buf);
        EXPECT_STREQ(buf, c.want) << c.in;
        std::string s = c.in;
        canonicalize_master_url(s);
        EXPECT_EQ(s, c.want) << c.in;
    }
    char cut[12];
    strcpy(cut, "http://a.b/");
    canonicalize_master_url(cut, 10);
    EXPECT_STREQ(cut, "http://a.");
}

TEST(MasterUrl, Valid) {
    struct { const char* url; bool want; } cases[] = {
        {"http://a.b/", true},
        {"https://www.example.org/project/", true},
        {"http://a.b", false},          // no path
        {"http://a.b/c", false},        // no final "/"
        {"http://.b/", false},          // "." first in host
        {"http://ab/", false},          // no "."
        {"http://a./", false},          // "/" right after the "."
        {"ftp://a.b/", false},
        {"xhttp://a.b/", false},
    };
    for (const auto& c : cases) {
        std::string s = c.url;
        EXPECT_EQ(valid_master_url(&s[0]), c.want) << c.url;
    }
    EXPECT_TRUE(is_https("https://a.b/"));
    EXPECT_FALSE(is_https("http://a.b/"));
    EXPECT_FALSE(is_https("xhttps://a.b/"));
}

TEST(ProjectUrl, DirectoryNames) {
    struct { const char* url; const char* readable; const char* project; } cases[] = {
        {"https://a.b/x_y/", "a.b_x_y_", "a.b_x_y"},
        {"https://a.b/c/", "a.b_c_", "a.b_c"},
        {"a.b/c~d", "a.b_c_d", "a.b_c_d"},
        {"http://h:80/p?q=1&r", "h_80_p_q_1_r", "h_80_p_q_1_r"},
        {"http://x.y/a//", "x.y_a__", "x.y_a_"},
        {"http://", "", ""},
    };
    for (const auto& c : cases) {
        char out[256];
        escape_url_readable(c.url, out);
        EXPECT_STREQ(out, c.readable) << c.url;
        escape_project_url(c.url, out);
        EXPECT_STREQ(out, c.project) << c.url;
    }
}

}  // namespace
