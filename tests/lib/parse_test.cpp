// The pull parser and the reading side of MIOFILE, over a stdio file and over
// a memory buffer: every case runs in both modes unless it is about one.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "error_numbers.h"
#include "test_files.h"
#include "parse.h"

namespace {

enum Mode { BUFFER, FILE_MODE };

// An input text opened in one of the two reading modes.
class Input {
public:
    // Copies the text first, so the buffer given to init_buf_read lives as long as this object.
    // File mode writes by size, which carries embedded NUL bytes into the file; buffer mode passes
    // a bare pointer, so there a NUL is the end of the text. The rewind is needed both to read
    // from the start and because stdio requires a reposition between writing and reading.
    Input(const std::string& text, Mode mode) : text_(text) {
        if (mode == FILE_MODE) {
            f_ = scratch_stream();
            EXPECT_NE(f_, nullptr);
            fwrite(text_.data(), 1, text_.size(), f_);
            rewind(f_);
            mf.init_file(f_);
        } else {
            mf.init_buf_read(text_.c_str());
        }
    }
    ~Input() {
        if (f_) fclose(f_);
    }
    MIOFILE mf;

private:
    std::string text_;
    FILE* f_ = nullptr;
};

// The items get_tag hands out, "T:" for tags and "X:" for text, until it
// returns true.
std::vector<std::string> items(XML_PARSER& xp) {
    std::vector<std::string> v;
    while (!xp.get_tag()) v.push_back(std::string(xp.current_is_tag ? "T:" : "X:") + xp.current);
    return v;
}

// The parser works through a pointer to in.mf, so the input has to be declared first: it is then
// destroyed last.
std::vector<std::string> items_of(const std::string& text, Mode mode) {
    Input in(text, mode);
    XML_PARSER xp(&in.mf);
    return items(xp);
}

using Items = std::vector<std::string>;

class BothModes : public ::testing::TestWithParam<Mode> {};
// Each TEST_P below runs once per mode, and the lambda gives the runs readable suffixes, such as
// ParseStart/Buffer and ParseStart/File.
INSTANTIATE_TEST_SUITE_P(Modes, BothModes, ::testing::Values(BUFFER, FILE_MODE),
                         [](const ::testing::TestParamInfo<Mode>& i) {
                             return i.param == BUFFER ? "Buffer" : "File";
                         });

// Pins the exact strings that callers compare with. A tag is cut at its first white space and its
// attributes are dropped, but a slash among them still lands at the end of the name: "<a
// href=p/q>" gives "a/", the same as a self-closing tag. Text loses white space at both ends while
// entities stay undecoded. A comment needs a full "-->" after its opening, so "<!-->" alone does
// not end one. Text, tags, comments or CDATA cut off by the end of the input yield no item.
TEST_P(BothModes, ItemsAsCallersCompareThem) {
    struct Case {
        const char* input;
        Items want;
    } cases[] = {
        {"<name>", {"T:name"}},
        {"</name>", {"T:/name"}},
        {"<name/>", {"T:name/"}},
        {"<name attr=v>", {"T:name"}},
        {"<?xml version=\"1.0\" ?>", {"T:?xml"}},
        {"<!DOCTYPE x>", {"T:!DOCTYPE"}},
        {"<a href=p/q>", {"T:a/"}},
        {"<a x=\"1\" />", {"T:a/"}},
        {"<>", {"T:"}},
        {"<a\tb>", {"T:a"}},
        {" \t\n\v\f\r<a>  hello  world \r\n</a>", {"T:a", "X:hello  world", "T:/a"}},
        {"<a><!-- x --y --></a>", {"T:a", "T:/a"}},
        {"<!-->x--><b>", {"T:b"}},
        {"<!---->", {}},
        {"<!-x--><b>", {"T:!-x--", "T:b"}},
        {"<a><![CDATA[ x<b>&lt; ]]></a>", {"T:a", "X:x<b>&lt;", "T:/a"}},
        {"<![CDATA[]]>", {"X:"}},
        {"<![CDATA[a]>b]]]>", {"X:a]>b]"}},
        {"\xff\xa0x<a>", {"X:\xff\xa0x", "T:a"}},
        {"<a>trailing text without a tag", {"T:a"}},
        {"<a>1</a", {"T:a", "X:1"}},
        {"<!-- never closed", {}},
        {"<![CDATA[ never closed ]]", {}},
        {"", {}},
        {"  \n ", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(items_of(c.input, GetParam()), c.want) << "input: " << c.input;
    }
}

// Two limits are at work. An item longer than 246 characters is cut to 246 and parsing goes on. An
// item of 4096 bytes or more ends the parse with nothing handed out, while 4095 still passes. For
// CDATA the count is 8 + 4084 + 3 = 4095, the largest that fits. Comments and attributes are bound
// by neither limit.
TEST_P(BothModes, LongItemsAreCutOrRefused) {
    const std::string t246(246, 't'), t300(300, 't');
    // Longer than 4096 bytes and full of near misses for the end mark, so a scanner that buffers
    // comments or loses count of dashes would fail on it.
    const std::string c = "<!--" + std::string(5000, '-') + " x -- > - ->" + "-->";
    struct Case {
        std::string input;
        Items want;
    } cases[] = {
        {t300 + "<a>", {"X:" + t246, "T:a"}},
        {t246 + "t<a>", {"X:" + t246, "T:a"}},
        {t246 + "<a>", {"X:" + t246, "T:a"}},
        {"<" + t300 + ">", {"T:" + t246}},
        {std::string(4095, 'x') + "<a>", {"X:" + std::string(246, 'x'), "T:a"}},
        {std::string(4096, 'x') + "<a>", {}},
        {"<" + std::string(4095, 'x') + ">", {"T:" + std::string(246, 'x')}},
        {"<" + std::string(4096, 'x') + ">", {}},
        // Attributes do not count against the name's room.
        {"<a " + std::string(5000, 'v') + ">", {"T:a"}},
        // A comment of several kilobytes is as invisible as a short one.
        {"<a>" + c + "</a>", {"T:a", "T:/a"}},
        // CDATA fits current with its 8 opening bytes and the "]]>" counted.
        {"<![CDATA[" + std::string(4084, 'c') + "]]><a>", {"X:" + std::string(246, 'c'), "T:a"}},
        // One byte more and its end is never found: the rest of the input is read.
        {"<![CDATA[" + std::string(4085, 'c') + "]]><a>", {}},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(items_of(k.input, GetParam()), k.want) << "input size " << k.input.size();
    }
}

// The length includes the terminating NUL: with 5, "x=123456" is cut to the four characters
// "x=12". A slash is taken out of the attributes and moved to the name, so "href=p/q" leaves
// "href=pq" and the name "a/".
TEST_P(BothModes, AttributesGoToTheirBuffer) {
    struct Case {
        const char* input;
        int attr_len;
        const char* name;
        const char* attrs;
    } cases[] = {
        {"<a x=\"1\"  y='2'>", 64, "a", "x=\"1\"  y='2'"},
        {"<a href=p/q>", 64, "a/", "href=pq"},
        {"<a x=123456>", 5, "a", "x=12"},
        {"<a>", 64, "a", ""},
    };
    for (const Case& c : cases) {
        Input in(c.input, GetParam());
        XML_PARSER xp(&in.mf);
        char attrs[64];
        // Filled with a visible character so that a buffer left untouched, or one without its
        // terminator, cannot pass for the empty result expected from "<a>".
        memset(attrs, 'z', sizeof(attrs));
        ASSERT_FALSE(get_tag_wrap(&xp, attrs, c.attr_len)) << c.input;
        EXPECT_STREQ(xp.current, c.name);
        EXPECT_STREQ(attrs, c.attrs);
    }
}

enum Reader { INT, DOUBLE, ULONG, ULONGLONG, BOOL, STR, STRING };

// Reads the first tag of `input` and applies one typed reader to it. The
// result is the reader's answer, the value as text (or "unchanged" when the
// output kept its initial value), and the next item after it.
struct ReadResult {
    bool ok;
    std::string value;
    std::string next;
};

// str_len is passed to parse_str as the size of buf and so must not exceed 256.
ReadResult read_one(const std::string& input, Mode mode, Reader r, const char* name,
                    int str_len = 256) {
    Input in(input, mode);
    XML_PARSER xp(&in.mf);
    // The typed readers look at the tag already in current, so the opening tag must be read before
    // any of them is called.
    EXPECT_FALSE(xp.get_tag()) << input;
    ReadResult res;
    char buf[256];
    switch (r) {
    case INT: {
        // 777 marks an output that was not written, here and in the other numeric cases. No test
        // input may therefore hold 777, as a correct read of it would be reported as "unchanged".
        int v = 777;
        res.ok = xp.parse_int(name, v);
        res.value = v == 777 ? "unchanged" : std::to_string(v);
        break;
    }
    case DOUBLE: {
        double v = 777;
        res.ok = xp.parse_double(name, v);
        res.value = v == 777 ? "unchanged" : std::to_string(v);
        break;
    }
    case ULONG: {
        unsigned long v = 777;
        res.ok = xp.parse_ulong(name, v);
        res.value = v == 777 ? "unchanged" : std::to_string(v);
        break;
    }
    case ULONGLONG: {
        unsigned long long v = 777;
        res.ok = xp.parse_ulonglong(name, v);
        res.value = v == 777 ? "unchanged" : std::to_string(v);
        break;
    }
    case BOOL: {
        bool v = false;
        bool w = true;
        bool ok1 = xp.parse_bool(name, v);
        res.ok = ok1;
        // A bool has no third value, so run the same read from a second
        // parser with the opposite initial value to see "unchanged".
        Input in2(input, mode);
        // Needs an input of its own because the first one has already been read from. The next
        // item is later taken from the first parser only, so this second read does not disturb it.
        XML_PARSER xp2(&in2.mf);
        xp2.get_tag();
        bool ok2 = xp2.parse_bool(name, w);
        EXPECT_EQ(ok1, ok2);
        // An untouched pair is still false and true. A value that was read makes both equal, so v
        // alone then tells which one it was.
        res.value = (!v && w) ? "unchanged" : (v ? "true" : "false");
        break;
    }
    case STR:
        // Unlike the other readers, parse_str can leave partial text in the buffer when it fails,
        // so the value reported for a failure may be neither "unchanged" nor complete.
        strcpy(buf, "unchanged");
        res.ok = xp.parse_str(name, buf, str_len);
        res.value = buf;
        break;
    case STRING: {
        std::string s = "unchanged";
        res.ok = xp.parse_string(name, s);
        res.value = s;
        break;
    }
    }
    // Shows how far the reader got: "X:1" means it left the value alone, "T:/a" that it took the
    // value but not the end tag, and "T:n/" that it consumed an end tag, even a mismatched one.
    res.next = xp.get_tag() ? "none" : std::string(xp.current_is_tag ? "T:" : "X:") + xp.current;
    return res;
}

// Integers follow C prefixes, so "010" is 8 and "0x1A" is 26. An empty element reads as 0 for int
// and double but is refused for bool, where "<b/>" is true instead. Trailing characters and values
// out of range are refused without touching the output. String readers decode entities in plain
// text but not in CDATA. After a mismatched end tag parse_str has already stored the text, whereas
// parse_string keeps the old value.
TEST_P(BothModes, TypedReaders) {
    struct Case {
        std::string input;
        Reader reader;
        const char* name;
        bool ok;
        // The value as std::to_string prints it, hence six decimals for doubles.
        const char* value;
        const char* next;
    } cases[] = {
        {"<a>12</a><n/>", INT, "a", true, "12", "T:n/"},
        {"<a> 0x1A </a>", INT, "a", true, "26", "none"},
        {"<a>010</a>", INT, "a", true, "8", "none"},
        {"<a>-7</a>", INT, "a", true, "-7", "none"},
        {"<a>12x</a><n/>", INT, "a", false, "unchanged", "T:/a"},
        {"<a></a><n/>", INT, "a", true, "0", "T:n/"},
        {"<a/>", INT, "a", false, "unchanged", "none"},
        {"<a>2147483647</a>", INT, "a", true, "2147483647", "none"},
        {"<a>2147483648</a>", INT, "a", false, "unchanged", "T:/a"},
        {"<a>-2147483649</a>", INT, "a", false, "unchanged", "T:/a"},
        {"<a>1</b><n/>", INT, "a", false, "unchanged", "T:n/"},
        {"<a><c/>1</a>", INT, "a", false, "unchanged", "X:1"},
        {"<a>1<![CDATA[2]]></a>", INT, "a", false, "unchanged", "T:/a"},
        {"<a><![CDATA[ 5 ]]></a>", INT, "a", true, "5", "none"},
        {"<a>1", INT, "a", false, "unchanged", "none"},
        {"<a>1 2</a>", INT, "a", false, "unchanged", "T:/a"},
        // Another element's name reads nothing: the value is still there.
        {"<b>1</b>", INT, "a", false, "unchanged", "X:1"},
        {"<a>1</a>", INT, "ab", false, "unchanged", "X:1"},
        // A value too long for the reader's 256-byte buffer.
        {"<a>" + std::string(256, '1') + "</a>", INT, "a", false, "unchanged", "T:/a"},
        {"<d>1.5e3</d>", DOUBLE, "d", true, "1500.000000", "none"},
        {"<d>-0.25</d>", DOUBLE, "d", true, "-0.250000", "none"},
        {"<d>1e999</d>", DOUBLE, "d", false, "unchanged", "T:/d"},
        {"<d>abc</d>", DOUBLE, "d", false, "unchanged", "T:/d"},
        {"<d></d>", DOUBLE, "d", true, "0.000000", "none"},
        {"<u>4294967295</u>", ULONG, "u", true, "4294967295", "none"},
        {"<u>0x10</u>", ULONG, "u", true, "16", "none"},
        {"<u>1y</u>", ULONG, "u", false, "unchanged", "T:/u"},
        {"<u>18446744073709551615</u>", ULONGLONG, "u", true, "18446744073709551615", "none"},
        {"<u>18446744073709551616</u>", ULONGLONG, "u", false, "unchanged", "T:/u"},
        {"<b/>", BOOL, "b", true, "true", "none"},
        {"<b></b><n/>", BOOL, "b", false, "unchanged", "T:n/"},
        {"<b>2</b>", BOOL, "b", true, "true", "none"},
        {"<b>0</b>", BOOL, "b", true, "false", "none"},
        {"<b>0x0</b>", BOOL, "b", true, "false", "none"},
        {"<b>yes</b>", BOOL, "b", false, "unchanged", "T:/b"},
        {"<b>1</c>", BOOL, "b", false, "unchanged", "none"},
        {"<b>1</b>", BOOL, "c", false, "unchanged", "X:1"},
        {"<s> x &lt; y &amp;&amp; z </s>", STR, "s", true, "x < y && z", "none"},
        {"<s><![CDATA[ a&lt;b ]]></s>", STR, "s", true, "a&lt;b", "none"},
        {"<s/><n/>", STR, "s", true, "", "T:n/"},
        {"<s></s><n/>", STR, "s", true, "", "T:n/"},
        {"<s>a</t><n/>", STR, "s", false, "a", "T:n/"},
        {"<s>a<![CDATA[b]]></s>", STR, "s", false, "a", "T:/s"},
        {"<s><t>a</t></s>", STR, "s", false, "t", "X:a"},
        {"<s>1</s>", STR, "t", false, "unchanged", "X:1"},
        {"<s/>", STR, "", false, "unchanged", "none"},
        {"</>", STR, "", true, "", "none"},
        {"<s> &#65;&#x41; </s>", STRING, "s", true, "A", "none"},
        {"<s/><n/>", STRING, "s", true, "", "T:n/"},
        {"<s></s>", STRING, "s", true, "", "none"},
        {"<s>a</t>", STRING, "s", false, "unchanged", "none"},
        {"<s>1</s>", STRING, "t", false, "unchanged", "X:1"},
    };
    for (const Case& c : cases) {
        ReadResult r = read_one(c.input, GetParam(), c.reader, c.name);
        EXPECT_EQ(r.ok, c.ok) << c.input;
        EXPECT_EQ(r.value, c.value) << c.input;
        EXPECT_EQ(r.next, c.next) << c.input;
    }
}

TEST_P(BothModes, StringValuesAndTheirBuffers) {
    const std::string v7 = "abcdefg";
    // parse_str's value takes the caller's buffer less its NUL.
    ReadResult r = read_one("<s>" + v7 + "</s>", GetParam(), STR, "s", 8);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value, v7);
    // Eight characters and the NUL need nine bytes, one more than the buffer has, so the value is
    // refused and not cut.
    r = read_one("<s>" + v7 + "h</s>", GetParam(), STR, "s", 8);
    EXPECT_FALSE(r.ok);
    // Trailing white space is read into the buffer before it is trimmed.
    r = read_one("<s>" + v7 + " </s>", GetParam(), STR, "s", 8);
    EXPECT_FALSE(r.ok);

    // parse_string reaches far beyond current's 4096 bytes, up to 262143.
    const std::string big(262143, 'v');
    r = read_one("<s>" + big + "</s><n/>", GetParam(), STRING, "s");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value, big);
    EXPECT_EQ(r.next, "T:n/");
    // One character over the limit fails the read and leaves the caller's string as it was, so a
    // caller never sees a truncated value.
    r = read_one("<s>" + big + "v</s>", GetParam(), STRING, "s");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "unchanged");
}

// The job description's string reader: what parse_string takes it takes
// the same way, and a value too long for it is consumed with its end tag and
// measured instead of being dropped in pieces.
TEST_P(BothModes, StringOrLengthMeasuresOverlongValues) {
    const std::string big(262143, 'v');
    struct Case {
        std::string input;
        bool ok;
        std::string value;
        // Stays 0 for every outcome except an overlong value, including failures such as a wrong
        // end tag or a nested element. An overlong value counts from its first character that is
        // not white space, trailing blanks included: 262143 + 1000 + 1 = 263144.
        size_t too_long;
        const char* next;
    } cases[] = {
        {"<s>  x &lt; y </s><n/>", true, "x < y", 0, "T:n/"},
        {"<s/><n/>", true, "", 0, "T:n/"},
        {"<s></s><n/>", true, "", 0, "T:n/"},
        {"<s><![CDATA[ a&lt;b ]]></s><n/>", true, "a&lt;b", 0, "T:n/"},
        {"<s>" + big + "</s><n/>", true, big, 0, "T:n/"},
        {"<s>" + big + "v</s><n/>", false, "unchanged", 262144, "T:n/"},
        // Leading white space is no part of the value; the rest is counted.
        {"<s>\n  " + big + std::string(1000, 'w') + " </s><n/>", false, "unchanged", 263144, "T:n/"},
        {"<s>" + big + "v", false, "unchanged", 262144, "none"},
        {"<s>abc</t><n/>", false, "unchanged", 0, "T:n/"},
        {"<s><x/></s>", false, "unchanged", 0, "T:/s"},
        {"<t>abc</t>", false, "unchanged", 0, "X:abc"},
    };
    for (const Case& c : cases) {
        Input in(c.input, GetParam());
        XML_PARSER xp(&in.mf);
        ASSERT_FALSE(xp.get_tag());
        std::string s = "unchanged";
        // Starts at a value no case expects, so the function has to write the 0 itself.
        size_t too_long = 99;
        // Some inputs run to more than 262000 characters; the label keeps failure messages
        // readable.
        const std::string label = c.input.substr(0, 40);
        EXPECT_EQ(parse_string_or_length(xp, "s", s, too_long), c.ok) << label;
        EXPECT_EQ(s, c.value) << label;
        EXPECT_EQ(too_long, c.too_long) << label;
        std::string next = xp.get_tag() ? "none" : std::string(xp.current_is_tag ? "T:" : "X:") + xp.current;
        EXPECT_EQ(next, c.next) << label;
    }
}

TEST_P(BothModes, ReadersTellTagsFromText) {
    // current_is_tag follows the last item a reader consumed.
    struct Case {
        const char* input;
        bool is_tag;
    } cases[] = {
        {"<a>1</a>", true},
        {"<a><c/>", true},
        {"<a>x</a>", false},
        {"<a>1<![CDATA[x]]>", false},
    };
    for (const Case& c : cases) {
        Input in(c.input, GetParam());
        XML_PARSER xp(&in.mf);
        ASSERT_FALSE(xp.get_tag());
        // Preset to the wrong answer, so a reader that never updates the flag fails the check.
        xp.current_is_tag = !c.is_tag;
        // Left unset because only the flag is checked here; some of the inputs make the reader
        // fail.
        int v;
        xp.parse_int("a", v);
        EXPECT_EQ(xp.current_is_tag, c.is_tag) << c.input;
    }
}

// At most one "?xml" tag may precede the root tag, and comments are not seen at all. Text before
// the root, another element or a second "?xml" is refused, and the offending item is consumed, as
// the next item shows. The name "xvbox_job?xml" is accepted as the leading tag, so "?xml" need not
// stand at its beginning.
TEST_P(BothModes, ParseStart) {
    struct Case {
        const char* input;
        bool ok;
        const char* next;  // the item after the root tag
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- job -->\n<vbox_job>\n<os_name>", true,
         "T:os_name"},
        {"<vbox_job><a/>", true, "T:a/"},
        {"  <vbox_job attr=\"1\">", true, "none"},
        {"text<vbox_job>", false, "T:vbox_job"},
        {"<?xml?>text<vbox_job>", false, "T:vbox_job"},
        {"<other><vbox_job>", false, "T:vbox_job"},
        {"<?xml?><?xml?><vbox_job>", false, "T:vbox_job"},
        {"<xvbox_job?xml><vbox_job>", true, "none"},
        {"<?xml?>", false, "none"},
        {"", false, "none"},
    };
    for (const Case& c : cases) {
        Input in(c.input, GetParam());
        XML_PARSER xp(&in.mf);
        EXPECT_EQ(xp.parse_start("vbox_job"), c.ok) << c.input;
        std::string next =
            xp.get_tag() ? "none" : std::string(xp.current_is_tag ? "T:" : "X:") + xp.current;
        EXPECT_EQ(next, c.next) << c.input;
    }
}

// The skip ends at the end tag that belongs to the element, not at the first one with its name: in
// "<x><y></x></y></x>" the inner "</x>" does not close the open y. End tags inside comments or
// CDATA do not count. A tag with a 300-character name is not waited for, so the following "</x>"
// still ends the skip. Without an end tag the whole input is used up.
TEST_P(BothModes, SkipUnexpectedConsumesTheWholeElement) {
    const std::string long_name(300, 'n');
    struct Case {
        std::string input;
        std::string tag;
        std::string next;
    } cases[] = {
        {"<x><y>1</y>2</x><after/>", "x", "T:after/"},
        {"<x><x>1</x></x><after/>", "x", "T:after/"},
        {"<x><y/>3</x><after/>", "x", "T:after/"},
        {"<x><y><x></x></y></x><after/>", "x", "T:after/"},
        {"<x><y></x></y></x><after/>", "x", "T:after/"},
        {"<x><!-- </x> --></x><after/>", "x", "T:after/"},
        {"<x><![CDATA[</x>]]></x><after/>", "x", "T:after/"},
        {"<x>\xff</x ><after/>", "x", "T:after/"},
        {"<x><y a=\"1\" b='</x>'>t</y></x><after/>", "x", "T:after/"},
        {"<x><" + long_name + "></x><after/>", "x", "T:after/"},
        // A closing or self-closing tag has nothing to skip.
        {"</x><after/>", "/x", "T:after/"},
        {"<x/><after/>", "x/", "T:after/"},
        {"<x><y>1</y>", "x", "none"},
    };
    for (const Case& c : cases) {
        Input in(c.input, GetParam());
        XML_PARSER xp(&in.mf);
        // The opening tag is consumed here; skip_unexpected gets its name as an argument and
        // starts reading after it.
        ASSERT_FALSE(xp.get_tag());
        xp.skip_unexpected(c.tag.c_str(), false, "test");
        std::string next =
            xp.get_tag() ? "none" : std::string(xp.current_is_tag ? "T:" : "X:") + xp.current;
        EXPECT_EQ(next, c.next) << c.input;
    }
}

TEST(SkipUnexpected, WarnsOnlyWhenVerbose) {
    for (bool verbose : {true, false}) {
        MIOFILE mf;
        // Begins behind the opening tag, since skip_unexpected is given the name and reads on from
        // there.
        mf.init_buf_read("1</x><after/>");
        XML_PARSER xp(&mf);
        testing::internal::CaptureStderr();
        xp.skip_unexpected("x", verbose, "parse_init_data_file");
        std::string err = testing::internal::GetCapturedStderr();
        if (verbose) {
            // std::regex: GoogleTest's own regular expressions on Windows
            // know no bracket expressions.
            EXPECT_TRUE(std::regex_match(
                err, std::regex("[0-9][0-9]-[A-Za-z]+-[0-9]+ [0-9][0-9]:[0-9][0-9]:[0-9][0-9]: "
                                "Unrecognized XML tag '<x>' in parse_init_data_file; skipping\n")))
                << err;
        } else {
            EXPECT_EQ(err, "");
        }
        // Verbosity affects only the message; the same input is consumed either way.
        ASSERT_FALSE(xp.get_tag());
        EXPECT_STREQ(xp.current, "after/");
    }
}

// An implementation that recursed once per level would risk exhausting the stack at this depth.
TEST(SkipUnexpected, DeepNestingNeedsNoStack) {
    const int depth = 200000;
    std::string s;
    for (int i = 0; i < depth; i++) s += "<x>";
    for (int i = 0; i < depth; i++) s += "</x>";
    // This extra end tag closes the outer x, whose opening is not in the buffer but is implied by
    // the name passed to skip_unexpected.
    s += "</x><after/>";
    MIOFILE mf;
    mf.init_buf_read(s.c_str());
    XML_PARSER xp(&mf);
    xp.skip_unexpected("x", false, "test");
    ASSERT_FALSE(xp.get_tag());
    EXPECT_STREQ(xp.current, "after/");
}

// The copy is rebuilt and not verbatim: attributes of the outer tag and white space next to its
// two tags are dropped, while spacing between inner items is kept. Refusing the opening tag leaves
// the output alone, but a failure after it leaves "<a>" behind. The end tag must match exactly, so
// "</a >" is read past to the end of the input. The size limit covers content and end tag: 1019 +
// 4 = 1023 fits, and 1020 + 4 stops just before the final ">".
TEST_P(BothModes, CopyElement) {
    struct Case {
        std::string input;
        int retval;
        std::string out;
        std::string next;
    } cases[] = {
        {"<a> <b>1</b> x </a><n/>", 0, "<a><b>1</b> x</a>", "T:n/"},
        {"<a/><n/>", 0, "<a/>", "T:n/"},
        {"<a x=1/><n/>", 0, "<a/>", "T:n/"},
        {"</a><n/>", ERR_XML_PARSE, "unchanged", "T:n/"},
        {"<a/b>", ERR_XML_PARSE, "unchanged", "none"},
        {"<a></a ><n/>", ERR_XML_PARSE, "<a>", "none"},
        {"<a>no end", ERR_XML_PARSE, "<a>", "none"},
        // 1023 bytes, the closing tag included, still fit the element buffer.
        {"<a>" + std::string(1019, 'f') + "</a><n/>", 0, "<a>" + std::string(1019, 'f') + "</a>",
         "T:n/"},
        {"<a>" + std::string(1020, 'f') + "</a><n/>", ERR_XML_PARSE, "<a>", "X:>"},
    };
    for (const Case& c : cases) {
        Input in(c.input, GetParam());
        XML_PARSER xp(&in.mf);
        ASSERT_FALSE(xp.get_tag());
        std::string out = "unchanged";
        EXPECT_EQ(xp.copy_element(out), c.retval) << c.input;
        EXPECT_EQ(out, c.out) << c.input;
        std::string next =
            xp.get_tag() ? "none" : std::string(xp.current_is_tag ? "T:" : "X:") + xp.current;
        EXPECT_EQ(next, c.next) << c.input;
    }
}

// With no item read yet, no name matches, so the readers return false without consuming input; the
// first get_tag afterwards still delivers "a".
TEST(XmlParser, ReadersBeforeTheFirstItemDeclineAndReadNothing) {
    MIOFILE mf;
    mf.init_buf_read("<a>1</a>");
    XML_PARSER xp(&mf);
    int v = 3;
    char buf[8] = "keep";
    EXPECT_FALSE(xp.parse_int("a", v));
    EXPECT_FALSE(xp.parse_str("a", buf, sizeof(buf)));
    EXPECT_EQ(v, 3);
    EXPECT_STREQ(buf, "keep");
    ASSERT_FALSE(xp.get_tag());
    EXPECT_STREQ(xp.current, "a");
}

// Decoding is a single pass, so "&amp;lt;" becomes "&lt;" and goes no further. The semicolon of a
// numeric entity is optional, and only the low byte of its number is kept: 321 is 256 + 65, which
// gives "A". Unknown names after an ampersand are left as they are.
TEST(XmlUnescape, DecodesEntitiesInPlace) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"&lt;&gt;&quot;&apos;&amp;", "<>\"'&"},
        {"a&#65;b&#66c", "aAbBc"},
        {"&#321;", "A"},  // low 8 bits
        {"&#255;", "\xff"},
        {"a&#x41;b", "a"},  // no decimal digits: a 0 byte ends the string
        {"a&#;b", "a"},
        {"a&#0;b", "a"},
        {"&amp;lt;", "&lt;"},
        {"& b &c &l &#", "& b &c &l "},
        {"plain", "plain"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char buf[64];
        strcpy(buf, c.in);
        xml_unescape(buf);
        EXPECT_STREQ(buf, c.out) << c.in;
        std::string s = c.in;
        xml_unescape(s);
        // Comparing a std::string checks its length too, so where a 0 byte ends the result the
        // string must really be shortened, not just contain the byte.
        EXPECT_EQ(s, c.out) << c.in;
    }
}

TEST(MiofileRead, BufferBytesAndEnd) {
    // A byte of 255 is ordinary text; a NUL ends the input for good.
    const char text[] = "\xff<a>\0<b>";
    MIOFILE mf;
    mf.init_buf_read(text);
    // The byte has to come back as 255; sign extension would turn it into -1, which is EOF on the
    // usual platforms.
    EXPECT_EQ(mf._getc(), 255);
    EXPECT_EQ(mf._getc(), '<');
    EXPECT_EQ(mf._ungetc('<'), '<');
    EXPECT_EQ(mf._getc(), '<');
    EXPECT_EQ(mf._getc(), 'a');
    EXPECT_EQ(mf._getc(), '>');
    EXPECT_EQ(mf._getc(), EOF);
    // Asked twice because a reader that stepped over the NUL would now return the "<" of "<b>".
    EXPECT_EQ(mf._getc(), EOF);
    EXPECT_TRUE(mf.eof());

    // With neither a file nor a buffer attached, reads report the end of input at once.
    MIOFILE none;
    EXPECT_EQ(none._getc(), EOF);
    char line[8];
    EXPECT_EQ(none.fgets(line, sizeof(line)), nullptr);
}

TEST(MiofileRead, FileModeNulEndsTheItem) {
    // The explicit length of 8 keeps the bytes after the NUL; built from the literal alone, the
    // string would stop at "<a>x".
    Input in(std::string("<a>x\0<b>", 8), FILE_MODE);
    XML_PARSER xp(&in.mf);
    ASSERT_FALSE(xp.get_tag());
    EXPECT_STREQ(xp.current, "a");
    EXPECT_TRUE(xp.get_tag());  // the text run meets the NUL before a "<"
    Input buf(std::string("<a>x\0<b>", 8), BUFFER);
    XML_PARSER xb(&buf.mf);
    EXPECT_EQ(items(xb), Items{"T:a"});
}

TEST(MiofileRead, BufferFgetsReturnsWholeLinesOnly) {
    struct Case {
        const char* text;
        // Must not exceed the 16 bytes of line below.
        int len;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\nb", 16, {"a\n"}},
        {"a\n\nbc\n", 16, {"a\n", "\n", "bc\n"}},
        {"abcdef\nxy\n", 4, {"abc", "xy\n"}},  // the rest of a long line is lost
        {"abc\n", 1, {""}},
        {"no newline", 16, {}},
        {"", 16, {}},
    };
    // A final line without a newline is never returned, so "a\nb" yields one line. With a length
    // of 1 there is room for the NUL only, and the line comes back empty but still counts as read.
    for (const Case& c : cases) {
        MIOFILE mf;
        mf.init_buf_read(c.text);
        std::vector<std::string> got;
        char line[16];
        while (mf.fgets(line, c.len)) got.push_back(line);
        EXPECT_EQ(got, c.lines) << c.text;
    }
}

// The file side differs from the buffer side above: a last line without a newline is returned. The
// end-of-file state is set only once a read has run into the end, so it is false at the start and
// true after "b".
TEST(MiofileRead, FileFgetsAndEofAreStdio) {
    Input in("a\nb", FILE_MODE);
    char line[16];
    EXPECT_FALSE(in.mf.eof());
    ASSERT_NE(in.mf.fgets(line, sizeof(line)), nullptr);
    EXPECT_STREQ(line, "a\n");
    ASSERT_NE(in.mf.fgets(line, sizeof(line)), nullptr);
    EXPECT_STREQ(line, "b");
    EXPECT_TRUE(in.mf.eof());
    EXPECT_EQ(in.mf.fgets(line, sizeof(line)), nullptr);
}

}  // namespace
