// Line-oriented tag helpers and XML escaping.

#include "tag_helpers.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "error_numbers.h"
#include "parse.h"
#include "str_util.h"

namespace {

// Copies at most len-1 bytes of [begin, end) into out and NUL-terminates.
void copy_cut(const char* begin, const char* end, char* out, int len) {
    // Without this test a len of 0 would make len - 1 wrap to a huge size_t below, and nothing
    // would be cut.
    if (len <= 0) return;
    size_t n = static_cast<size_t>(end - begin);
    // With len 4, "abcdef" is stored as "abc" and the NUL.
    if (n > static_cast<size_t>(len - 1)) n = static_cast<size_t>(len - 1);
    memcpy(out, begin, n);
    out[n] = 0;
}

// Longest tail kept by the in-place replacement helpers.
const size_t kTailMax = 4095;

// Replaces [from, to) of the NUL-terminated buffer by `text`, keeping at most
// kTailMax bytes of what followed `to`.
void splice(char* from, const char* to, const char* text) {
    // The tail is saved first because a text longer than the replaced span would overwrite it:
    // putting "1234" for "ab" in "xaby" saves "y" and gives "x1234y". The buffer's size is not
    // known here, so the caller must leave room for any growth.
    std::string tail(to, strnlen(to, kTailMax));
    size_t n = strlen(text);
    memmove(from, text, n);
    memcpy(from + n, tail.c_str(), tail.size() + 1);
}

// The escaping loop shared by xml_escape and non_ascii_escape: stops once the
// output has passed out+len-8, and never writes an entity that would not fit.
void escape_loop(const char* in, char* out, int len, bool escape_markup) {
    if (len <= 0) return;
    char* p = out;
    char* const limit = out + len - 1;  // room for the NUL stays
    // Read as unsigned, since a plain char may be negative and would then fail the c >= 128 test.
    for (const unsigned char* s = reinterpret_cast<const unsigned char*>(in); *s; s++) {
        unsigned char c = *s;
        // The longest piece, such as "&#255;", takes 6 characters and a NUL.
        char piece[8];
        int n;
        if (escape_markup && c == '&') {
            n = snprintf(piece, sizeof piece, "&amp;");
        } else if (escape_markup && c == '<') {
            n = snprintf(piece, sizeof piece, "&lt;");
        } else if (c >= 128) {
            n = snprintf(piece, sizeof piece, "&#%d;", c);
        } else if (escape_markup && c < 32) {
            // Tab, newline and carriage return become entities; other control characters are
            // dropped, because XML 1.0 does not allow them even as references.
            if (c != 9 && c != 10 && c != 13) continue;
            n = snprintf(piece, sizeof piece, "&#%d;", c);
        } else {
            piece[0] = static_cast<char>(c);
            n = 1;
        }
        // This decides only when len is below 8. For larger buffers the test at the end of the
        // loop keeps p at or below out+len-8, and the longest piece is 6 bytes. With len 5, a
        // leading "&amp;" does not fit and the output is empty.
        if (p + n > limit) break;
        memcpy(p, piece, static_cast<size_t>(n));
        p += n;
        if (p > out + len - 8) break;
    }
    *p = 0;
}

}  // namespace

// Every failing return comes before out is written, so the caller's default survives a missing
// tag. The limit len applies to the raw text, before trimming and decoding.
bool parse_str(const char* buf, const char* tag, char* out, int len) {
    const char* p = strstr(buf, tag);
    if (!p) return false;
    // The search starts at the tag itself, so it finds the '>' whether or not the caller's tag
    // text includes it.
    p = strchr(p, '>');
    if (!p) return false;
    p++;
    const char* q = strchr(p, '<');
    if (!q) return false;
    copy_cut(p, q, out, len);
    strip_whitespace(out);
    xml_unescape(out);
    return true;
}

bool parse_str(const char* buf, const char* tag, std::string& out) {
    // The value passes through this buffer, so at most 1023 raw bytes of it are kept.
    char tmp[1024];
    if (!parse_str(buf, tag, tmp, sizeof tmp)) return false;
    out = tmp;
    return true;
}

bool parse_bool(const char* buf, const char* name, bool& v) {
    // A cheap rejection: the tag strings below are built only if the name occurs somewhere in the
    // buffer.
    if (!strstr(buf, name)) return false;
    std::string empty_tag = std::string("<") + name + "/>";
    std::string empty_tag_space = std::string("<") + name + " />";
    if (strstr(buf, empty_tag.c_str()) || strstr(buf, empty_tag_space.c_str())) {
        v = true;
        return true;
    }
    std::string start_tag = std::string("<") + name + ">";
    const char* p = strstr(buf, start_tag.c_str());
    if (!p) return false;
    // strtol reports overflow only through errno and does not clear it, so an older error would
    // otherwise make a good number fail.
    errno = 0;
    // Base 0 also takes hexadecimal and octal, so "0x10" is read as 16 and sets v to true.
    long x = strtol(p + start_tag.size(), nullptr, 0);
    if (errno) return false;
    v = x != 0;
    return true;
}

void parse_attr(const char* buf, const char* name, char* out, int len) {
    if (len <= 0) return;
    // Emptied first, so that each failing return below leaves "". Unlike in parse_str, the value
    // is neither trimmed nor decoded.
    out[0] = 0;
    const char* p = strstr(buf, name);
    if (!p) return;
    p = strchr(p, '"');
    if (!p) return;
    p++;
    const char* q = strchr(p, '"');
    if (!q) return;
    copy_cut(p, q, out, len);
}

// p must come from malloc or realloc, and s must not point into p's block, which realloc may move.
int strcatdup(char*& p, char* s) {
    size_t old_len = strlen(p);
    size_t add = strlen(s);
    char* grown = static_cast<char*>(realloc(p, old_len + add + 1));
    if (!grown) {
        // A failed realloc leaves the old block allocated, so it is freed here and p is cleared
        // rather than left dangling.
        free(p);
        p = nullptr;
        return ERR_MALLOC;
    }
    memcpy(grown + old_len, s, add + 1);
    p = grown;
    return 0;
}

namespace {

// A heap C string that grows by doubling, so that appending costs in
// proportion to what is appended; `data` is null after a failed growth.
struct GROWING_TEXT {
    char* data = nullptr;
    // Does not count the NUL, so used + 1 <= room holds after each successful append.
    size_t used = 0;
    size_t room = 0;

    // Appends the n bytes at s; false when the memory ran out (data is freed).
    bool append(const char* s, size_t n) {
        if (used + n + 1 > room) {
            // The first block is 4096 bytes. With 4000 used, adding 200 needs 4201 bytes, so room
            // doubles to 8192.
            size_t want = room ? room : 4096;
            while (used + n + 1 > want) want *= 2;
            char* grown = static_cast<char*>(realloc(data, want));
            if (!grown) {
                // Freed here so that callers can simply return on false. The object must not be
                // appended to afterwards, as used and room still describe the old block.
                free(data);
                data = nullptr;
                return false;
            }
            data = grown;
            room = want;
        }
        memcpy(data + used, s, n);
        used += n;
        data[used] = 0;
        return true;
    }
    bool append(const std::string& s) { return append(s.data(), s.size()); }
};

}  // namespace

int dup_element(FILE* in, const char* name, char** out) {
    std::string end_tag = std::string("</") + name + ">";
    // Appending each line to a plain heap string would re-measure and re-copy
    // everything read so far, so a body of many lines would cost the square
    // of its size.
    GROWING_TEXT body;
    // The start tag is not read from the stream but rebuilt from name, so the stream must already
    // be past it.
    if (!body.append(std::string("<") + name + ">\n")) return ERR_MALLOC;
    char line[256];
    while (fgets(line, sizeof line, in)) {
        if (strstr(line, end_tag.c_str())) {
            // Anything else on the end tag's line is dropped; only the bare tag and a newline are
            // added.
            if (!body.append(end_tag + "\n")) return ERR_MALLOC;
            *out = body.data;
            return 0;
        }
        if (!body.append(line, strlen(line))) return ERR_MALLOC;
    }
    // The partial copy is of no use to the caller.
    free(body.data);
    return ERR_XML_PARSE;
}

void xml_escape(const char* in, char* out, int len) {
    escape_loop(in, out, len, true);
}

void non_ascii_escape(const char* in, char* out, int len) {
    escape_loop(in, out, len, false);
}

int copy_stream(FILE* in, FILE* out) {
    char buf[1024];
    for (;;) {
        size_t n = fread(buf, 1, sizeof buf, in);
        if (n && fwrite(buf, 1, n, out) != n) return ERR_FWRITE;
        // fread returns a short count only at end of file or on an error. A 2048-byte input
        // therefore takes a third, empty read, for which the write is skipped.
        if (n < sizeof buf) return 0;
    }
}

int dup_element_contents(FILE* in, const char* end_tag, char** out) {
    size_t cap = 4000000;
    size_t used = 0;
    char* buf = static_cast<char*>(malloc(cap));
    if (!buf) return ERR_XML_PARSE;
    char line[256];
    while (fgets(line, sizeof line, in)) {
        if (strstr(line, end_tag)) {
            // The large work buffer is swapped for a block of the exact size. The NUL is added
            // only here, as buf is not terminated while it fills.
            char* copy = static_cast<char*>(malloc(used + 1));
            if (!copy) {
                free(buf);
                return ERR_XML_PARSE;
            }
            memcpy(copy, buf, used);
            copy[used] = 0;
            free(buf);
            *out = copy;
            return 0;
        }
        size_t n = strlen(line);
        // One doubling is enough: a line has at most 255 bytes and cap is at least 4000000.
        if (used + n + 1 > cap) {
            char* grown = static_cast<char*>(realloc(buf, cap * 2));
            if (!grown) {
                free(buf);
                return ERR_XML_PARSE;
            }
            buf = grown;
            cap *= 2;
        }
        memcpy(buf + used, line, n);
        used += n;
    }
    free(buf);
    return ERR_XML_PARSE;
}

int copy_element_contents(FILE* in, const char* end_tag, char* out, int len) {
    out[0] = 0;
    size_t used = 0;
    bool skipped = false;
    char line[256];
    while (fgets(line, sizeof line, in)) {
        if (strstr(line, end_tag)) return skipped ? ERR_XML_PARSE : 0;
        size_t n = strlen(line);
        // Reading goes on after a line that does not fit, so the stream still ends up past the
        // element. A later, shorter line may be stored: with len 10 and 7 bytes used, a 4-byte
        // line is skipped but a following 2-byte line fits.
        if (used + n > static_cast<size_t>(len - 1)) {
            skipped = true;
            continue;
        }
        memcpy(out + used, line, n + 1);
        used += n;
    }
    return ERR_XML_PARSE;
}

int copy_element_contents(FILE* in, const char* end_tag, std::string& out) {
    out.clear();
    size_t tag_len = strlen(end_tag);
    int c;
    while ((c = fgetc(in)) != EOF) {
        // Tests what was gathered before c is added, so the tag is noticed once the byte after it
        // has been read; that byte is dropped.
        if (out.size() >= tag_len && out.compare(out.size() - tag_len, tag_len, end_tag) == 0) {
            out.erase(out.size() - tag_len);
            return 0;
        }
        out += static_cast<char>(c);
    }
    return ERR_XML_PARSE;
}

int copy_element_contents(MIOFILE& in, const char* end_tag, char* out, int len) {
    out[0] = 0;
    size_t used = 0;
    char line[256];
    while (in.fgets(line, sizeof line)) {
        if (strstr(line, end_tag)) return 0;
        size_t n = strlen(line);
        // Unlike the FILE version, this gives up at once and leaves the stream inside the element;
        // out keeps the lines stored so far.
        if (used + n > static_cast<size_t>(len - 1)) return ERR_XML_PARSE;
        memcpy(out + used, line, n + 1);
        used += n;
    }
    return ERR_XML_PARSE;
}

int copy_element_contents(MIOFILE& in, const char* end_tag, std::string& out) {
    out.clear();
    char line[256];
    while (in.fgets(line, sizeof line)) {
        if (strstr(line, end_tag)) return 0;
        out += line;
    }
    fprintf(stderr, "copy_element_contents(): no end tag\n");
    return ERR_XML_PARSE;
}

int skip_unrecognized(char* line, MIOFILE& in) {
    char* open = strchr(line, '<');
    if (!open) return ERR_XML_PARSE;
    // A second '<' is taken as the end tag on the same line, as in "<a>1</a>", so nothing more is
    // read.
    if (strchr(open + 1, '<')) return 0;
    char* close = strchr(open + 1, '>');
    if (!close) return ERR_XML_PARSE;
    // An empty element such as "<a/>" has no end tag to look for. close is at least open + 1, so
    // close[-1] stays inside the line.
    if (close[-1] == '/') return 0;
    std::string end_tag = "</" + std::string(open + 1, close) + ">";
    char buf[256];
    while (in.fgets(buf, sizeof buf)) {
        if (strstr(buf, end_tag.c_str())) return 0;
    }
    return ERR_XML_PARSE;
}

void replace_element_contents(char* buf, const char* start, const char* end,
                              const char* replacement) {
    char* p = strstr(buf, start);
    if (!p) return;
    p += strlen(start);
    char* q = strstr(p, end);
    if (!q) return;
    // Both markers stay: with "<a>" and "</a>", replacing by "9" turns "<a>12</a>" into
    // "<a>9</a>".
    splice(p, q, replacement);
}

bool remove_element(char* buf, const char* start, const char* end) {
    char* p = strstr(buf, start);
    if (!p) return false;
    // The search starts behind the start text, so an end text that also occurs within it is not
    // matched there.
    char* q = strstr(p + strlen(start), end);
    if (!q) return false;
    // The rest only moves left, so no extra room is needed and, unlike with splice, a long tail is
    // not cut.
    strcpy_overlap(p, q + strlen(end));
    return true;
}

// An empty old_text matches at the front, so new_text is inserted there. Do not repeat the call
// until it returns false if new_text contains old_text.
bool str_replace(char* buf, const char* old_text, const char* new_text) {
    char* p = strstr(buf, old_text);
    if (!p) return false;
    splice(p, p + strlen(old_text), new_text);
    return true;
}

void extract_venue(const char* in, const char* venue, char* out, int len) {
    if (len <= 0) return;
    std::string start = std::string("<venue name=\"") + venue + "\">";
    const char* p = strstr(in, start.c_str());
    if (p) {
        p += start.size();
        const char* q = strstr(p, "</venue");
        // Without a closing tag the section runs to the end of the text.
        copy_cut(p, q ? q : p + strlen(p), out, len);
        return;
    }
    // No section for this venue: keep what lies outside every venue section.
    std::string kept;
    const char* s = in;
    for (;;) {
        const char* v = strstr(s, "<venue");
        if (!v) {
            kept += s;
            break;
        }
        kept.append(s, v);
        const char* e = strstr(v, "</venue>");
        // An unclosed section hides everything after it. With closed ones, the text before,
        // between and after them is joined.
        if (!e) break;
        s = e + strlen("</venue>");
    }
    copy_cut(kept.data(), kept.data() + kept.size(), out, len);
}

char* sgets(char* out, int len, char*& p) {
    char* nl = strchr(p, '\n');
    // A last line without a newline is not returned, and p stays on it.
    if (!nl) return nullptr;
    copy_cut(p, nl, out, len);
    // p passes the whole line even if out received only part of it, so the next call starts on a
    // fresh line.
    p = nl + 1;
    return out;
}
