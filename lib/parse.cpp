#include "parse.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
// The C runtime's unlocked read of one byte has its own name there.
#define getc_unlocked _getc_nolock
#endif

#include "error_numbers.h"
#include "str_util.h"

namespace {

// Size of the value and tag buffers of the typed readers and of parse_start.
const int TAG_BUF_LEN = 256;
// parse_string's temporary buffer: values up to one byte less than this.
const int STRING_BUF_LEN = XML_PARSER_STRING_MAX + 1;
// copy_element reads at most one byte less than this.
const int ELEMENT_BUF_LEN = 1024;
// The comment scanner keeps this many characters and then drops the oldest 16.
const int COMMENT_WINDOW = 33;

// ASCII white space only: bytes of 128 or more are text, whatever the locale.
// EOF (-1) is not white space.
inline bool is_ws(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Callers try reader after reader on each item, so most name tests fail; the
// first byte settles nearly all of them without a call.
inline bool same_name(const char* a, const char* b) { return a[0] == b[0] && !strcmp(a, b); }

// `tag` is "/" followed by `name`.
inline bool is_end_tag(const char* tag, const char* name) {
    return tag[0] == '/' && same_name(tag + 1, name);
}

// Neither `name` nor `name/` can be `cur`: the first byte differs. Settles
// most calls of a caller's reader chain at once.
inline bool other_element(const char* cur, const char* name) {
    return cur[0] != name[0] && name[0];
}

// `cur` is `name` followed by "/", the self-closing form.
inline bool is_self_closing(const char* cur, const char* name) {
    while (*name && *cur == *name) {
        cur++;
        name++;
    }
    return !*name && cur[0] == '/' && cur[1] == 0;
}

// Reads the item after a value, which must be the tag "/name"; text there, or
// any other tag, makes the element malformed.
bool read_end_tag(XML_PARSER& xp, const char* name) {
    char buf[TAG_BUF_LEN];
    int r = xp.get_aux(buf, sizeof(buf), nullptr, 0);
    if (r == ITEM_TAG) {
        xp.current_is_tag = true;
        return is_end_tag(buf, name);
    }
    if (r == ITEM_TEXT || r == ITEM_CDATA) xp.current_is_tag = false;
    return false;
}

// The reading shared by the four numeric readers; `convert` turns the whole
// text into a value or fails. Out of line, like the bodies of the other
// readers, so that declining another element's name costs no stack frame.
template <class T, class Convert>
__attribute__((noinline)) bool parse_number(XML_PARSER& xp, const char* name, T& v, Convert convert) {
    if (!same_name(xp.current, name)) return false;
    char buf[TAG_BUF_LEN];
    int r = xp.get_aux(buf, sizeof(buf), nullptr, 0);
    if (r == ITEM_EOF || r == ITEM_OVERFLOW) return false;
    if (r == ITEM_TAG) {
        xp.current_is_tag = true;
        // <name></name> reads as zero.
        if (!is_end_tag(buf, name)) return false;
        v = 0;
        return true;
    }
    xp.current_is_tag = false;
    T x;
    if (!convert(buf, x)) return false;
    if (!read_end_tag(xp, name)) return false;
    v = x;
    return true;
}

bool convert_int(const char* s, int& v) {
    char* end;
    errno = 0;
    long x = strtol(s, &end, 0);
    if (errno || *end) return false;
#if LONG_MAX > INT_MAX
    // Where long is wider than int, strtol cannot see that an int overflows.
    if (x < INT_MIN || x > INT_MAX) return false;
#endif
    v = static_cast<int>(x);
    return true;
}

bool convert_double(const char* s, double& v) {
    char* end;
    errno = 0;
    double x = strtod(s, &end);
    if (errno || *end) return false;
    v = x;
    return true;
}

bool convert_ulong(const char* s, unsigned long& v) {
    char* end;
    errno = 0;
    unsigned long x = strtoul(s, &end, 0);
    if (errno || *end) return false;
    v = x;
    return true;
}

bool convert_ulonglong(const char* s, unsigned long long& v) {
    char* end;
    errno = 0;
    unsigned long long x = strtoull(s, &end, 0);
    if (errno || *end) return false;
    v = x;
    return true;
}

// Outcome of reading one tag name inside skip_unexpected.
enum SkipScan { SKIP_EOF, SKIP_NAME, SKIP_RESUME };

}  // namespace

// current starts empty so that a reader called before the first get_tag
// declines instead of reading indeterminate bytes.
XML_PARSER::XML_PARSER(MIOFILE* f) : current_is_tag(false), stream(f) { current[0] = 0; }

// Reads bytes after "<!--" until "-->". Every earlier position of the window
// was already tested, so a match can only end at the byte just added.
int XML_PARSER::scan_comment() {
    MIOFILE& in = *stream;
    char window[COMMENT_WINDOW + 1];
    int n = 0;
    for (;;) {
        int c = in._getc();
        if (c == EOF) return ITEM_EOF;
        window[n++] = static_cast<char>(c);
        window[n] = 0;
        if (c == '>' && n >= 3 && window[n - 2] == '-' && window[n - 3] == '-') {
            return ITEM_COMMENT;
        }
        if (n == COMMENT_WINDOW) {
            memmove(window, window + 16, COMMENT_WINDOW - 16 + 1);
            n = COMMENT_WINDOW - 16;
        }
    }
}

// Reads the bytes after "<![CDATA[" into buf until "]]>". Bytes beyond
// len - 1 are read and dropped, so an oversized section never finds its end.
// The end can only be found when a stored ">" completes it.
int XML_PARSER::scan_cdata(char* buf, int len) {
    MIOFILE& in = *stream;
    char* p = buf;
    char* last = len > 0 ? buf + len - 1 : buf;
    for (;;) {
        int c = in._getc();
        if (c == EOF) return ITEM_EOF;
        if (p >= last) continue;
        *p++ = static_cast<char>(c);
        if (c == '>') {
            *p = 0;
            if (p - buf >= 3 && p[-2] == ']' && p[-3] == ']') {
                p[-3] = 0;
                return ITEM_CDATA;
            }
        }
    }
}

namespace {

// The byte sources of the item reader. The reader is instantiated for each,
// so its inner loops test the mode once per item, not once per byte, and the
// buffer position lives in a register instead of being reloaded from the
// stream after every byte stored.
struct FileBytes {
    FILE* f;
    int get() {
        int c = getc_unlocked(f);
        return c == 0 ? EOF : c;
    }
    void unget(int c) { ungetc(c, f); }
    void store(MIOFILE&) {}
    void load(MIOFILE&) {}
};

struct BufferBytes {
    const char* p;
    int get() {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!c) return EOF;
        p++;
        return c;
    }
    void unget(int) { p--; }
    // The comment and CDATA scanners read through the stream itself.
    void store(MIOFILE& in) { in.in_ptr = p; }
    void load(MIOFILE& in) { p = in.in_ptr; }
};

template <class Bytes>
inline __attribute__((always_inline)) int read_item(XML_PARSER& xp, Bytes& in, char* buf, int len,
                                                    char* attr_buf, int attr_len) {
    char* const last = buf + len - 1;
    char* attr_last = attr_buf && attr_len > 0 ? attr_buf + attr_len - 1 : nullptr;
    for (;;) {
        int c;
        do {
            c = in.get();
        } while (is_ws(c));
        if (c == EOF) return ITEM_EOF;
        char* p = buf;

        if (c != '<') {
            // A text run, up to the next "<", which is left for the next call.
            for (;;) {
                if (p >= last) return ITEM_OVERFLOW;
                *p++ = static_cast<char>(c);
                c = in.get();
                if (c == EOF) return ITEM_EOF;
                if (c == '<') break;
            }
            in.unget(c);
            *p = 0;
            strip_whitespace(buf);
            return ITEM_TEXT;
        }

        // A tag. White space ends the name and starts the attributes; "/" always
        // joins the name, so closing and self-closing tags are told by it.
        char* a = attr_last ? attr_buf : nullptr;
        bool in_attr = false;
        // Files one byte of the tag; false when the name has no room left.
        auto take = [&](int ch) {
            if (is_ws(ch)) {
                if (in_attr && a && a < attr_last) *a++ = static_cast<char>(ch);
                in_attr = true;
            } else if (ch == '/' || !in_attr) {
                if (p >= last) return false;
                *p++ = static_cast<char>(ch);
            } else if (a && a < attr_last) {
                *a++ = static_cast<char>(ch);
            }
            return true;
        };
        c = in.get();
        // Only a name that starts with "!" can open a comment or CDATA: the
        // first eight bytes of such a tag are counted to look for them, and
        // every other tag goes straight to the plain loop.
        bool comment = false;
        for (int i = c == '!' ? 0 : 8; i < 8; i++, c = in.get()) {
            if (c == EOF) return ITEM_EOF;
            if (c == '>') break;
            if (!take(c)) return ITEM_OVERFLOW;
            if (i == 2 && p - buf == 3 && buf[1] == '-' && buf[2] == '-') {
                in.store(*xp.stream);
                int r = xp.scan_comment();
                in.load(*xp.stream);
                if (r == ITEM_EOF) return ITEM_EOF;
                comment = true;
                break;
            }
            if (i == 7 && p - buf == 8 && !memcmp(buf, "![CDATA[", 8)) {
                in.store(*xp.stream);
                int r = xp.scan_cdata(buf, static_cast<int>(last + 1 - p));
                in.load(*xp.stream);
                if (r == ITEM_EOF) return ITEM_EOF;
                strip_whitespace(buf);
                return ITEM_CDATA;
            }
        }
        if (comment) continue;  // the comment vanishes; read the next item
        for (; c != '>'; c = in.get()) {
            if (c == EOF) return ITEM_EOF;
            if (!take(c)) return ITEM_OVERFLOW;
        }
        // No white space ever enters the name, so it needs no trimming.
        *p = 0;
        if (a) *a = 0;
        return ITEM_TAG;
    }
}

// Runs read_item on a private copy of the source, so that stores into the
// item's buffer cannot be taken to alias the read position.
template <class Bytes>
int read_item_local(XML_PARSER& xp, Bytes& source, char* buf, int len, char* attr_buf,
                    int attr_len) {
    Bytes in = source;
    int r = read_item(xp, in, buf, len, attr_buf, attr_len);
    source = in;
    return r;
}

}  // namespace

int XML_PARSER::get_aux(char* buf, int len, char* attr_buf, int attr_len) {
    // Not even an empty item fits.
    if (len < 1) return ITEM_OVERFLOW;
    MIOFILE& in = *stream;
    if (in.file) {
        FileBytes bytes{in.file};
        return read_item_local(*this, bytes, buf, len, attr_buf, attr_len);
    }
    if (!in.in_ptr) return ITEM_EOF;
    BufferBytes bytes{in.in_ptr};
    int r = read_item_local(*this, bytes, buf, len, attr_buf, attr_len);
    in.in_ptr = bytes.p;
    return r;
}

bool XML_PARSER::get_tag(char* attr_buf, int attr_len) {
    int r = get_aux(current, sizeof(current), attr_buf, attr_len);
    switch (r) {
    case ITEM_TAG:
        current_is_tag = true;
        break;
    case ITEM_TEXT:
    case ITEM_CDATA:
        current_is_tag = false;
        break;
    default:
        return true;
    }
    // Callers copy current into 256-byte buffers; keep it short enough for them.
    if (strlen(current) > XML_PARSER_CURRENT_MAX) current[XML_PARSER_CURRENT_MAX] = 0;
    return false;
}

bool XML_PARSER::parse_start(const char* name) {
    char buf[TAG_BUF_LEN];
    for (int items = 0;; items++) {
        int r = get_aux(buf, sizeof(buf), nullptr, 0);
        if (r == ITEM_EOF || r == ITEM_OVERFLOW) return false;
        if (r != ITEM_TAG) {
            current_is_tag = false;
            return false;
        }
        current_is_tag = true;
        // One XML declaration may come before the root tag.
        if (items == 0 && strstr(buf, "?xml")) continue;
        return !strcmp(buf, name);
    }
}

bool XML_PARSER::parse_int(const char* name, int& v) {
    if (current[0] != name[0]) return false;
    return parse_number(*this, name, v, convert_int);
}

bool XML_PARSER::parse_double(const char* name, double& v) {
    if (current[0] != name[0]) return false;
    return parse_number(*this, name, v, convert_double);
}

bool XML_PARSER::parse_ulong(const char* name, unsigned long& v) {
    if (current[0] != name[0]) return false;
    return parse_number(*this, name, v, convert_ulong);
}

bool XML_PARSER::parse_ulonglong(const char* name, unsigned long long& v) {
    if (current[0] != name[0]) return false;
    return parse_number(*this, name, v, convert_ulonglong);
}

bool XML_PARSER::parse_str_aux(const char* name, char* buf, int len) {
    int r = get_aux(buf, len, nullptr, 0);
    if (r == ITEM_EOF || r == ITEM_OVERFLOW) return false;
    if (r == ITEM_TAG) {
        if (!is_end_tag(buf, name)) return false;
        buf[0] = 0;
        return true;
    }
    if (!read_end_tag(*this, name)) return false;
    // CDATA is taken as it stands; only text carries entities.
    if (r == ITEM_TEXT) xml_unescape(buf);
    return true;
}

// The readers that accept `name/` are split in two: callers try them on
// nearly every item, and the test of the first byte alone then needs no
// stack frame. The bodies below do the rest.
namespace {

__attribute__((noinline)) bool read_bool(XML_PARSER& xp, const char* name, bool& v) {
    if (is_self_closing(xp.current, name)) {
        v = true;
        return true;
    }
    if (!same_name(xp.current, name)) return false;
    char buf[TAG_BUF_LEN];
    int r = xp.get_aux(buf, sizeof(buf), nullptr, 0);
    if (r == ITEM_EOF || r == ITEM_OVERFLOW) return false;
    if (r == ITEM_TAG) {
        // Unlike the numbers, an empty <name></name> is no value.
        xp.current_is_tag = true;
        return false;
    }
    xp.current_is_tag = false;
    char* end;
    long x = strtol(buf, &end, 0);
    if (*end) return false;
    if (!read_end_tag(xp, name)) return false;
    v = x != 0;
    return true;
}

__attribute__((noinline)) bool read_str(XML_PARSER& xp, const char* name, char* buf, int len) {
    if (is_self_closing(xp.current, name)) {
        if (len < 1) return false;
        buf[0] = 0;
        return true;
    }
    if (!same_name(xp.current, name)) return false;
    return xp.parse_str_aux(name, buf, len);
}

__attribute__((noinline)) bool read_string(XML_PARSER& xp, const char* name, std::string& s) {
    if (is_self_closing(xp.current, name)) {
        s.clear();
        return true;
    }
    if (!same_name(xp.current, name)) return false;
    // Values longer than any fixed buffer of the parser; without the memory
    // the element cannot be read, which is the plain false of any failure.
    char* buf = static_cast<char*>(malloc(STRING_BUF_LEN));
    if (!buf) return false;
    bool ok = xp.parse_str_aux(name, buf, STRING_BUF_LEN);
    if (ok) s = buf;
    free(buf);
    return ok;
}

}  // namespace

bool parse_string_or_length(XML_PARSER& xp, const char* name, std::string& s, size_t& too_long) {
    too_long = 0;
    if (other_element(xp.current, name)) return false;
    if (is_self_closing(xp.current, name)) {
        s.clear();
        return true;
    }
    if (!same_name(xp.current, name)) return false;
    MIOFILE& in = *xp.stream;
    // White space before the value is never part of it; the first other byte
    // tells a text value from a tag, CDATA or the end tag.
    int c;
    do {
        c = in._getc();
    } while (is_ws(c));
    if (c == EOF) return false;
    in._ungetc(c);
    char* buf = static_cast<char*>(malloc(STRING_BUF_LEN));
    if (!buf) return false;
    int r = c == '<' ? ITEM_TAG : xp.get_aux(buf, STRING_BUF_LEN, nullptr, 0);
    bool ok = false;
    if (r == ITEM_OVERFLOW) {
        // The reader took every byte that fits and the one that did not; the
        // rest of the text up to the next tag is counted, not kept.
        size_t length = STRING_BUF_LEN;
        while ((c = in._getc()) != EOF && c != '<') length++;
        if (c == '<') {
            in._ungetc(c);
            read_end_tag(xp, name);
        }
        too_long = length;
    } else if (r == ITEM_TAG) {
        // Whatever follows the start tag is read by the plain string reader.
        ok = xp.parse_str_aux(name, buf, STRING_BUF_LEN);
    } else if (r == ITEM_TEXT || r == ITEM_CDATA) {
        ok = read_end_tag(xp, name);
        if (ok && r == ITEM_TEXT) xml_unescape(buf);
    }
    if (ok) s = buf;
    free(buf);
    return ok;
}

bool XML_PARSER::parse_bool(const char* name, bool& v) {
    if (other_element(current, name)) return false;
    return read_bool(*this, name, v);
}

bool XML_PARSER::parse_str(const char* name, char* buf, int len) {
    if (other_element(current, name)) return false;
    return read_str(*this, name, buf, len);
}

bool XML_PARSER::parse_string(const char* name, std::string& s) {
    if (other_element(current, name)) return false;
    return read_string(*this, name, s);
}

// Reads one tag name after "<" for skip_unexpected, into buf of TAG_BUF_LEN
// bytes, as get_aux does but dropping attributes. Comments and CDATA sections
// are consumed whole, and an oversized name is abandoned; both resume the scan.
static SkipScan scan_skipped_tag(XML_PARSER& xp, char* buf) {
    MIOFILE& in = *xp.stream;
    char* p = buf;
    char* const last = buf + TAG_BUF_LEN - 1;
    bool in_attr = false;
    for (int i = 0;; i++) {
        int c = in._getc();
        if (c == EOF) return SKIP_EOF;
        if (c == '>') break;
        if (is_ws(c)) {
            in_attr = true;
        } else if (c == '/' || !in_attr) {
            if (p >= last) return SKIP_RESUME;
            *p++ = static_cast<char>(c);
        }
        if (i == 2) {
            if (p - buf == 3 && buf[0] == '!' && buf[1] == '-' && buf[2] == '-') {
                return xp.scan_comment() == ITEM_EOF ? SKIP_EOF : SKIP_RESUME;
            }
        } else if (i == 7) {
            if (p - buf == 8 && !memcmp(buf, "![CDATA[", 8)) {
                int r = xp.scan_cdata(buf, static_cast<int>(last + 1 - p));
                return r == ITEM_EOF ? SKIP_EOF : SKIP_RESUME;
            }
        }
    }
    *p = 0;
    return SKIP_NAME;
}

void XML_PARSER::skip_unexpected(const char* tag, bool verbose, const char* where) {
    if (verbose) {
        fprintf(stderr, "%s: Unrecognized XML tag '<%s>' in %s; skipping\n",
                time_to_string(dtime()), tag, where);
    }
    if (strchr(tag, '/')) return;  // closing or self-closing: nothing inside

    // Names read here are at most 255 bytes, so an end tag cut at 256 or more
    // characters can never match one, just as the whole would not.
    char end_tag[TAG_BUF_LEN + 2];
    snprintf(end_tag, sizeof(end_tag), "/%s", tag);
    // End tags of the nested elements being skipped, innermost last, each
    // after a blank (names never hold white space). An explicit stack rather
    // than recursion, so deeply nested input cannot exhaust the thread's stack.
    std::string nested;
    char buf[TAG_BUF_LEN];
    MIOFILE& in = *stream;
    for (;;) {
        int c = in._getc();
        if (c == EOF) return;
        if (c != '<') continue;  // text content vanishes
        SkipScan s = scan_skipped_tag(*this, buf);
        if (s == SKIP_EOF) return;
        if (s == SKIP_RESUME) continue;
        if (nested.empty()) {
            if (!strcmp(buf, end_tag)) return;
        } else {
            size_t top = nested.rfind(' ');
            if (!strcmp(buf, nested.c_str() + top + 1)) {
                nested.resize(top);
                continue;
            }
        }
        // A nested element: skip it as a whole; closing and self-closing tags
        // have nothing inside.
        if (strchr(buf, '/')) continue;
        nested += " /";
        nested += buf;
    }
}

int XML_PARSER::copy_element(std::string& out) {
    size_t n = strlen(current);
    if (n && current[n - 1] == '/') {
        out = "<";
        out += current;
        out += ">";
        return 0;
    }
    if (strchr(current, '/')) return ERR_XML_PARSE;
    out = "<";
    out += current;
    out += ">";
    std::string end_tag = "</";
    end_tag += current;
    end_tag += ">";
    const size_t elen = end_tag.size();
    MIOFILE& in = *stream;
    char buf[ELEMENT_BUF_LEN];
    size_t k = 0;
    for (;;) {
        if (k == ELEMENT_BUF_LEN - 1) return ERR_XML_PARSE;
        int c = in._getc();
        if (c == EOF) return ERR_XML_PARSE;
        buf[k++] = static_cast<char>(c);
        // Tested after every byte, so the end tag can only end at the last one.
        if (k >= elen && !memcmp(buf + k - elen, end_tag.data(), elen)) {
            buf[k - elen] = 0;
            break;
        }
    }
    strip_whitespace(buf);
    out += buf;
    out += end_tag;
    return 0;
}

bool get_tag_wrap(XML_PARSER* p, char* attr_buf, int attr_len) {
    return p->get_tag(attr_buf, attr_len);
}

void xml_unescape(char* s) {
    char* in = s;
    char* out = s;
    while (*in) {
        if (*in != '&') {
            *out++ = *in++;
        } else if (!strncmp(in, "&lt;", 4)) {
            *out++ = '<';
            in += 4;
        } else if (!strncmp(in, "&gt;", 4)) {
            *out++ = '>';
            in += 4;
        } else if (!strncmp(in, "&quot;", 6)) {
            *out++ = '"';
            in += 6;
        } else if (!strncmp(in, "&apos;", 6)) {
            *out++ = '\'';
            in += 6;
        } else if (!strncmp(in, "&amp;", 5)) {
            *out++ = '&';
            in += 5;
        } else if (in[1] == '#') {
            // A decimal character reference becomes the byte of its low 8 bits;
            // a value of 0 (also from no digits at all) ends the string.
            in += 2;
            unsigned int value = 0;
            while (*in >= '0' && *in <= '9') value = (value * 10 + (*in++ - '0')) & 0xff;
            if (*in == ';') in++;
            *out = static_cast<char>(value);
            if (!value) return;
            out++;
        } else {
            *out++ = *in++;
        }
    }
    *out = 0;
}

void xml_unescape(std::string& s) {
    std::string copy = s;
    xml_unescape(&copy[0]);
    s = copy.c_str();
}
