#include "tag_helpers.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// An anonymous file holding `text`, positioned at its start.
FILE* file_with(const std::string& text) {
    FILE* f = scratch_stream();
    EXPECT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    rewind(f);
    return f;
}

TEST(ParseStr, Values) {
    struct { const char* buf; const char* tag; int len; bool ok; const char* want; } cases[] = {
        {"<soft_link>../../data/file.xml</soft_link>", "<soft_link>", 256, true,
         "../../data/file.xml"},
        {"<n>a &amp; b &lt;c&gt;</n>", "<n>", 256, true, "a & b <c>"},
        {"<n>\n  padded \t</n>", "<n>", 256, true, "padded"},
        {"<file name=\"f\">v</file>", "<file", 256, true, "v"},  // value starts after the ">"
        {"<a>text", "<a>", 256, false, ""},                       // no "<" after the value
        {"<b>x</b>", "<a>", 256, false, ""},
        {"<a>abcdef</a>", "<a>", 4, true, "abc"},                 // cut to len-1
        {"<a>  abcdef</a>", "<a>", 5, true, "ab"},                // cut before trimming
        {"<a></a>", "<a>", 256, true, ""},
    };
    for (const auto& c : cases) {
        char out[256] = "untouched";
        EXPECT_EQ(parse_str(c.buf, c.tag, out, c.len), c.ok) << c.buf;
        if (c.ok) {
            EXPECT_STREQ(out, c.want) << c.buf;
        }
        std::string s = "untouched";
        EXPECT_EQ(parse_str(c.buf, c.tag, s), c.ok) << c.buf;
        if (!c.ok) {
            EXPECT_EQ(s, "untouched") << c.buf;
        } else if (c.len == 256) {
            EXPECT_EQ(s, c.want) << c.buf;
        }
    }
}

TEST(ParseStr, StringFormCutsAt1023) {
    std::string buf = "<v>" + std::string(2000, 'x') + "</v>";
    std::string out;
    ASSERT_TRUE(parse_str(buf.c_str(), "<v>", out));
    EXPECT_EQ(out, std::string(1023, 'x'));
}

TEST(ParseBool, Forms) {
    struct { const char* buf; bool ok; bool v; } cases[] = {
        {"<suspend_network/>", true, true},
        {"<x/><suspend_network />", true, true},
        {"<suspend_network>0</suspend_network>", true, false},
        {"<suspend_network>1</suspend_network>", true, true},
        {"<suspend_network> 0x10</suspend_network>", true, true},
        {"<suspend_network>yes</suspend_network>", true, false},
        {"<suspend_network>99999999999999999999999</suspend_network>", false, false},
        {"<other_suspend_network_flag>", false, false},  // name present, no such tag
        {"<quit/>", false, false},
    };
    for (const auto& c : cases) {
        for (bool initial : {false, true}) {
            bool v = initial;
            EXPECT_EQ(parse_bool(c.buf, "suspend_network", v), c.ok) << c.buf;
            EXPECT_EQ(v, c.ok ? c.v : initial) << c.buf;
        }
    }
}

TEST(ParseAttr, QuotedText) {
    struct { const char* buf; const char* name; int len; const char* want; } cases[] = {
        {"<venue name=\"home\">", "name=", 256, "home"},
        {"<f a=\"1\" b=\"2\">", "b=", 256, "2"},
        {"<f a=\"1\">", "c=", 256, ""},
        {"<f a=\"unterminated>", "a=", 256, ""},
        {"<f a=\"abcdef\">", "a=", 4, "abc"},
    };
    for (const auto& c : cases) {
        char out[256] = "untouched";
        parse_attr(c.buf, c.name, out, c.len);
        EXPECT_STREQ(out, c.want) << c.buf;
    }
}

TEST(XmlEscape, Bytes) {
    struct { const char* in; const char* want; } cases[] = {
        {"a<b & c", "a&lt;b &amp; c"},
        {"\xe9", "&#233;"},
        {"\n\t\r", "&#10;&#9;&#13;"},
        {"a\x07z", "az"},
        {"> \" '", "> \" '"},
        {"", ""},
    };
    for (const auto& c : cases) {
        char out[256];
        xml_escape(c.in, out, sizeof out);
        EXPECT_STREQ(out, c.want) << c.in;
    }
}

TEST(XmlEscape, StopsNearTheEnd) {
    struct { const char* in; int len; const char* want; } cases[] = {
        {"abcdefghijklmnopqrstuvwxyz", 16, "abcdefghi"},     // stops once past 8 bytes
        {"abcdefg<zzzzzzzz", 16, "abcdefg&lt;"},            // the entity that passes it stays
        {"abcdefgh\xff" "zzzzzz", 16, "abcdefgh&#255;"},  // longest entity: 14 bytes + NUL
        {"&", 4, ""},                                        // an entity that cannot fit is dropped
        {"ab", 1, ""},
    };
    for (const auto& c : cases) {
        char out[32];
        memset(out, '#', sizeof out);
        xml_escape(c.in, out, c.len);
        EXPECT_STREQ(out, c.want) << c.in << " len " << c.len;
        EXPECT_EQ(out[c.len], '#') << "wrote past len for " << c.in;
    }
}

TEST(NonAsciiEscape, OnlyHighBytes) {
    char out[64];
    non_ascii_escape("a<&\x07\n\xe9z", out, sizeof out);
    EXPECT_STREQ(out, "a<&\x07\n&#233;z");
}

TEST(DupElement, CopiesBodyLines) {
    struct { const char* text; int rc; const char* want; } cases[] = {
        {"x\n</p>\n", 0, "<p>\nx\n</p>\n"},
        {"</p>\n", 0, "<p>\n</p>\n"},
        {"a\n  <q>1</q>\nlost</p> lost too\nafter\n", 0, "<p>\na\n  <q>1</q>\n</p>\n"},
        {"x\n<p>\n", -112, nullptr},  // no closing tag
        {"", -112, nullptr},
    };
    for (const auto& c : cases) {
        FILE* f = file_with(c.text);
        char* out = nullptr;
        EXPECT_EQ(dup_element(f, "p", &out), c.rc) << c.text;
        if (c.want) {
            ASSERT_NE(out, nullptr);
            EXPECT_STREQ(out, c.want);
        } else {
            EXPECT_EQ(out, nullptr);
        }
        free(out);
        fclose(f);
    }
}

TEST(DupElement, LongLinesArriveWhole) {
    std::string body = std::string(700, 'L') + "\nshort\n";
    FILE* f = file_with(body + "</p>\n");
    char* out = nullptr;
    ASSERT_EQ(dup_element(f, "p", &out), 0);
    EXPECT_EQ(std::string(out), "<p>\n" + body + "</p>\n");
    free(out);
    fclose(f);
}

TEST(StrCatDup, Appends) {
    char* p = strdup("ab");
    char more[] = "cd";
    ASSERT_EQ(strcatdup(p, more), 0);
    EXPECT_STREQ(p, "abcd");
    free(p);
}

TEST(CopyStream, WholeFile) {
    for (size_t n : {0u, 1023u, 1024u, 2500u}) {
        std::string text(n, 0);
        for (size_t i = 0; i < n; i++) text[i] = static_cast<char>(i * 7);
        FILE* in = file_with(text);
        FILE* out = scratch_stream();
        ASSERT_EQ(copy_stream(in, out), 0);
        rewind(out);
        std::string got(n + 10, 0);
        got.resize(fread(&got[0], 1, got.size(), out));
        EXPECT_EQ(got, text) << n;
        fclose(in);
        fclose(out);
    }
}

TEST(ElementContents, FileForms) {
    struct { const char* text; int rc; const char* want; } dup_cases[] = {
        {"a\nb\n</prefs>\nc\n", 0, "a\nb\n"},
        {"</prefs>\n", 0, ""},
        {"a\n", -112, nullptr},
    };
    for (const auto& c : dup_cases) {
        FILE* f = file_with(c.text);
        char* out = nullptr;
        EXPECT_EQ(dup_element_contents(f, "</prefs>", &out), c.rc) << c.text;
        if (c.want) {
            ASSERT_NE(out, nullptr);
            EXPECT_STREQ(out, c.want);
        }
        free(out);
        fclose(f);
    }

    struct { const char* text; int len; int rc; const char* want; } buf_cases[] = {
        {"a\nb\n</e>\n", 64, 0, "a\nb\n"},
        {"a\nlong line\nb\n</e>\n", 6, -112, "a\nb\n"},  // the long line is skipped
        {"a\n", 64, -112, "a\n"},
    };
    for (const auto& c : buf_cases) {
        FILE* f = file_with(c.text);
        char out[64];
        EXPECT_EQ(copy_element_contents(f, "</e>", out, c.len), c.rc) << c.text;
        EXPECT_STREQ(out, c.want) << c.text;
        fclose(f);
    }

    FILE* f = file_with("ab\nc</e>XYZ");
    std::string s = "old";
    ASSERT_EQ(copy_element_contents(f, "</e>", s), 0);
    EXPECT_EQ(s, "ab\nc");
    EXPECT_EQ(fgetc(f), 'Y');  // one byte after the end tag is consumed
    fclose(f);
    f = file_with("ab</e>");  // nothing after the tag: end of file comes first
    EXPECT_EQ(copy_element_contents(f, "</e>", s), -112);
    fclose(f);
}

TEST(ElementContents, MiofileForms) {
    MIOFILE m;
    char out[64];
    m.init_buf_read("a\nb\n</e>\nrest\n");
    EXPECT_EQ(copy_element_contents(m, "</e>", out, sizeof out), 0);
    EXPECT_STREQ(out, "a\nb\n");
    m.init_buf_read("a\nlong line\nb\n</e>\n");
    EXPECT_EQ(copy_element_contents(m, "</e>", out, 6), -112);  // stops at the long line
    EXPECT_STREQ(out, "a\n");

    std::string s = "old";
    m.init_buf_read("x\ny\n</e>\n");
    EXPECT_EQ(copy_element_contents(m, "</e>", s), 0);
    EXPECT_EQ(s, "x\ny\n");
    m.init_buf_read("x\n");
    EXPECT_EQ(copy_element_contents(m, "</e>", s), -112);
}

TEST(SkipUnrecognized, Forms) {
    struct { const char* line; const char* rest; int rc; const char* next; } cases[] = {
        {"<a>1</a>\n", "next\n", 0, "next\n"},
        {"<a/>\n", "next\n", 0, "next\n"},
        {"no tag here\n", "next\n", -112, "next\n"},
        {"<a\n", "next\n", -112, "next\n"},
        {"<a>\n", "1\n<b>2</b>\n</a>\nnext\n", 0, "next\n"},
        {"<a x=\"1\">\n", "</a>\n</a x=\"1\">\nnext\n", 0, "next\n"},
        {"<a>\n", "1\n", -112, nullptr},
    };
    for (const auto& c : cases) {
        MIOFILE m;
        m.init_buf_read(c.rest);
        std::string line = c.line;
        EXPECT_EQ(skip_unrecognized(&line[0], m), c.rc) << c.line;
        char buf[256];
        char* got = m.fgets(buf, sizeof buf);
        if (c.next) {
            ASSERT_NE(got, nullptr) << c.line;
            EXPECT_STREQ(buf, c.next) << c.line;
        } else {
            EXPECT_EQ(got, nullptr) << c.line;
        }
    }
}

TEST(InPlaceEdits, ReplaceRemoveSubstitute) {
    char buf[128];
    strcpy(buf, "<a><b>old</b></a>");
    replace_element_contents(buf, "<b>", "</b>", "new text");
    EXPECT_STREQ(buf, "<a><b>new text</b></a>");
    replace_element_contents(buf, "<c>", "</c>", "x");
    EXPECT_STREQ(buf, "<a><b>new text</b></a>");

    EXPECT_TRUE(remove_element(buf, "<b>", "</b>"));
    EXPECT_STREQ(buf, "<a></a>");
    EXPECT_FALSE(remove_element(buf, "<b>", "</b>"));
    strcpy(buf, "<b>no end");
    EXPECT_FALSE(remove_element(buf, "<b>", "</b>"));
    EXPECT_STREQ(buf, "<b>no end");

    strcpy(buf, "one two two");
    EXPECT_TRUE(str_replace(buf, "two", "three"));
    EXPECT_STREQ(buf, "one three two");
    EXPECT_TRUE(str_replace(buf, "three ", ""));
    EXPECT_STREQ(buf, "one two");
    EXPECT_FALSE(str_replace(buf, "four", "x"));
    EXPECT_STREQ(buf, "one two");
}

TEST(ExtractVenue, SectionOrRest) {
    const char* prefs =
        "<a>1</a>\n<venue name=\"home\">\n<a>2</a>\n</venue>\n<b>3</b>\n"
        "<venue name=\"work\">\n<a>4</a>\n</venue>\n";
    struct { const char* in; const char* venue; int len; const char* want; } cases[] = {
        {prefs, "home", 256, "\n<a>2</a>\n"},
        {prefs, "work", 256, "\n<a>4</a>\n"},
        {prefs, "school", 256, "<a>1</a>\n\n<b>3</b>\n\n"},
        {prefs, "school", 6, "<a>1<"},
        {"<a>1</a><venue name=\"x\">open", "y", 256, "<a>1</a>"},
        {"<venue name=\"x\">open", "x", 256, "open"},
    };
    for (const auto& c : cases) {
        char out[256];
        extract_venue(c.in, c.venue, out, c.len);
        EXPECT_STREQ(out, c.want) << c.venue << " len " << c.len;
    }
}

TEST(Sgets, Lines) {
    char text[] = "first\nsecond line\ntail";
    char* p = text;
    char out[8];
    ASSERT_EQ(sgets(out, sizeof out, p), out);
    EXPECT_STREQ(out, "first");
    ASSERT_EQ(sgets(out, sizeof out, p), out);
    EXPECT_STREQ(out, "second ");  // cut to len-1
    char* before = p;
    EXPECT_EQ(sgets(out, sizeof out, p), nullptr);
    EXPECT_EQ(p, before);
    EXPECT_STREQ(p, "tail");
}

}  // namespace
