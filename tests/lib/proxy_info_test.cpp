// Proxy settings: reading from an all-zero record, the derived flags, and the
// writer read back by the reader.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "error_numbers.h"
#include "mfile.h"
#include "proxy_info.h"

namespace {

// Checks that PROXY_INFO reads its settings, derives its flags and survives being written and read
// back. parse_proxy consumes the opening tag itself, since both readers start just inside the
// element, and then calls parse or parse_config. The two differ in the flags: parse takes them
// from the text, while parse_config works them out from the names given. The write test sends a
// full record through memory and the same helper.
int parse_proxy(const std::string& xml, PROXY_INFO& p, bool config = false) {
    MIOFILE mf;
    mf.init_buf_read(xml.c_str());
    XML_PARSER xp(&mf);
    // get_tag returns false on success; a true here would mean that no tag was found.
    EXPECT_FALSE(xp.get_tag());
    EXPECT_STREQ(xp.current, "proxy_info");
    return config ? p.parse_config(xp) : p.parse(xp);
}

TEST(ProxyInfo, ClearGivesPort80) {
    PROXY_INFO p;
    p.clear();
    EXPECT_EQ(p.http_server_port, 80);
    EXPECT_EQ(p.socks_server_port, 80);
    EXPECT_EQ(p.autodetect_port, 80);
    EXPECT_EQ(p.autodetect_protocol, 0);
    EXPECT_FALSE(p.present);
    EXPECT_STREQ(p.no_proxy, "");
}

// The first two rows use the same text: a server name turns on use_http_proxy only through
// parse_config. A name makes the record present; the bare flags in the fourth row do not. When the
// closing tag is missing, present stays false although a name was read.
TEST(ProxyInfo, ParseAndDerivedFlags) {
    struct Case {
        const char* xml;
        bool config;
        int retval;
        bool present, use_http_proxy, use_socks_proxy, use_http_auth;
        int http_port, socks_port;
    } cases[] = {
        {"<proxy_info><http_server_name>p</http_server_name>"
         "<http_server_port>8080</http_server_port></proxy_info>",
         false, 0, true, false, false, false, 8080, 0},
        {"<proxy_info><http_server_name>p</http_server_name>"
         "<http_server_port>8080</http_server_port></proxy_info>",
         true, 0, true, true, false, false, 8080, 0},
        {"<proxy_info><socks_server_name>s</socks_server_name><http_user_name>u</http_user_name>"
         "</proxy_info>",
         true, 0, true, false, true, true, 0, 0},
        {"<proxy_info><use_http_proxy/><use_socks_proxy>1</use_socks_proxy>"
         "<use_http_auth>1</use_http_auth><colour>blue</colour></proxy_info>",
         false, 0, false, true, true, true, 0, 0},
        {"<proxy_info></proxy_info>", false, 0, false, false, false, false, 0, 0},
        {"<proxy_info><http_server_name>p</http_server_name>", false, ERR_XML_PARSE, false, false,
         false, false, 0, 0},
    };
    for (const Case& c : cases) {
        PROXY_INFO p;
        // Clearing sets the ports to 80, so the zeros expected in the table show that parse starts
        // over from an empty record.
        p.clear();
        EXPECT_EQ(parse_proxy(c.xml, p, c.config), c.retval) << c.xml;
        EXPECT_EQ(p.present, c.present) << c.xml;
        EXPECT_EQ(p.use_http_proxy, c.use_http_proxy) << c.xml;
        EXPECT_EQ(p.use_socks_proxy, c.use_socks_proxy) << c.xml;
        EXPECT_EQ(p.use_http_auth, c.use_http_auth) << c.xml;
        EXPECT_EQ(p.http_server_port, c.http_port) << c.xml;
        EXPECT_EQ(p.socks_server_port, c.socks_port) << c.xml;
    }
}

TEST(ProxyInfo, WrittenRecordReadsBackTheSame) {
    PROXY_INFO p;
    p.clear();
    p.use_http_proxy = true;
    p.use_socks_proxy = true;
    p.use_http_auth = true;
    strcpy(p.http_server_name, "proxy.example.org");
    p.http_server_port = 3128;
    // Angle brackets and ampersands would break the text if written raw, so these values test the
    // escaping.
    strcpy(p.http_user_name, "ann <admin>");
    strcpy(p.http_user_passwd, "p&ss");
    strcpy(p.socks_server_name, "socks.example.org");
    p.socks_server_port = 1080;
    strcpy(p.socks5_user_name, "bob");
    // Already looks escaped. The writer must escape its ampersand once more, or the reader would
    // return a shorter password than the one stored.
    strcpy(p.socks5_user_passwd, "s&amp;cret");
    strcpy(p.no_proxy, "localhost,.example.net");

    MFILE m;
    MIOFILE mf;
    mf.init_mfile(&m);
    EXPECT_EQ(p.write(mf), 0);
    std::string text(m.data, m.length);
    EXPECT_NE(text.find("    <http_user_passwd>p&amp;ss</http_user_passwd>\n"), std::string::npos)
        << text;
    // Without an autodetect server name the whole autodetect group is left out.
    EXPECT_EQ(text.find("autodetect"), std::string::npos);
    PROXY_INFO b;
    ASSERT_EQ(parse_proxy(text, b), 0) << text;
    const PROXY_INFO& a = p;
#define SAME(f) EXPECT_EQ(a.f, b.f) << #f
#define SAME_STR(f) EXPECT_STREQ(a.f, b.f) << #f
    SAME(use_http_proxy);
    SAME(use_socks_proxy);
    SAME(use_http_auth);
    SAME_STR(http_server_name);
    SAME(http_server_port);
    SAME_STR(http_user_name);
    SAME_STR(http_user_passwd);
    SAME_STR(socks_server_name);
    SAME(socks_server_port);
    SAME_STR(socks5_user_name);
    SAME_STR(socks5_user_passwd);
    SAME_STR(no_proxy);
#undef SAME
#undef SAME_STR
    EXPECT_TRUE(b.present);

    strcpy(p.autodetect_server_name, "wpad.example.org");
    p.autodetect_protocol = 1;
    MFILE m2;
    // Pointing the same MIOFILE at a new MFILE keeps the first record out of the text checked
    // below.
    mf.init_mfile(&m2);
    p.write(mf);
    // The port was never assigned here; the 80 comes from clear.
    EXPECT_NE(std::string(m2.data, m2.length)
                  .find("    <autodetect_protocol>1</autodetect_protocol>\n"
                        "    <autodetect_server_name>wpad.example.org</autodetect_server_name>\n"
                        "    <autodetect_port>80</autodetect_port>\n</proxy_info>\n"),
              std::string::npos);
}

}  // namespace
