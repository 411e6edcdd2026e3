// Drives the pull parser and every typed reader over arbitrary bytes, from a
// memory buffer and from a stdio stream. The first input byte chooses which
// readers run on which items; the rest is the document. Besides memory
// errors, it checks what callers rely on: items in current fit 246
// characters, values fit their buffers, and both reading modes give the same
// answers for the same text.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "parse.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "invariant broken: %s\n", what);
        abort();
    }
}

// Applies one reader, chosen by `which`, to the tag just read, and appends
// what it saw to `log`.
void apply_reader(XML_PARSER& xp, unsigned which, unsigned small_len, std::string& log) {
    char tag[XML_PARSER_CURRENT_MAX + 1];
    strcpy(tag, xp.current);
    // Self-closing forms are offered under their plain name, so the readers
    // that accept `name/` take that path.
    char name[XML_PARSER_CURRENT_MAX + 1];
    strcpy(name, tag);
    size_t n = strlen(name);
    if (n && name[n - 1] == '/') name[n - 1] = 0;
    char buf[256];
    std::string s;
    switch (which % 11) {
    case 0: {
        int v = 0;
        bool ok = xp.parse_int(tag, v);
        log += ok ? "i" + std::to_string(v) : "-";
        break;
    }
    case 1: {
        double v = 0;
        bool ok = xp.parse_double(tag, v);
        char t[64];
        snprintf(t, sizeof(t), "d%a", v);
        log += ok ? t : "-";
        break;
    }
    case 2: {
        unsigned long v = 0;
        bool ok = xp.parse_ulong(tag, v);
        log += ok ? "u" + std::to_string(v) : "-";
        break;
    }
    case 3: {
        unsigned long long v = 0;
        bool ok = xp.parse_ulonglong(tag, v);
        log += ok ? "U" + std::to_string(v) : "-";
        break;
    }
    case 4: {
        bool v = false;
        bool ok = xp.parse_bool(name, v);
        log += ok ? (v ? "b1" : "b0") : "-";
        break;
    }
    case 5: {
        bool ok = xp.parse_str(name, buf, sizeof(buf));
        if (ok) {
            check(strlen(buf) < sizeof(buf), "parse_str value fits its buffer");
            log += std::string("s") + buf;
        } else {
            log += "-";
        }
        break;
    }
    case 6: {
        // A small caller buffer, so overflow of the value is reached often.
        bool ok = xp.parse_str(name, buf, static_cast<int>(small_len));
        if (ok) {
            check(strlen(buf) < small_len, "parse_str value fits a small buffer");
            log += std::string("s") + buf;
        } else {
            log += "-";
        }
        break;
    }
    case 7: {
        bool ok = xp.parse_string(name, s);
        check(!ok || s.size() < 262144, "parse_string value fits its buffer");
        log += ok ? "S" + s : "-";
        break;
    }
    case 8:
        xp.skip_unexpected(tag, false, "fuzz");
        log += "k";
        break;
    case 9: {
        std::string out;
        int r = xp.copy_element(out);
        check(r == 0 || out.empty() || out[0] == '<', "copy_element output starts with a tag");
        log += r ? "-" : "c" + out;
        break;
    }
    case 10:
        // A name no tag can have (tags hold no white space): readers must decline without reading.
        s = "x";
        check(!xp.parse_string("a b", s) && s == "x", "parse_string declines another name");
        int iv = 5;
        check(!xp.parse_int("a b", iv) && iv == 5, "parse_int declines another name");
        log += "n";
        break;
    }
    log += '\n';
}

// Reads the whole document from `mf` the way the system's readers do, and
// returns a transcript of every answer.
std::string drive(MIOFILE& mf, uint8_t sel) {
    std::string log;
    XML_PARSER xp(&mf);
    if (sel & 0x80) log += xp.parse_start("vbox_job") ? "P\n" : "p\n";
    char attrs[64];
    const unsigned small_len = (sel & 0x0f) + 1;
    for (unsigned k = 0;; k++) {
        bool with_attrs = (sel >> 4) & 1;
        if (xp.get_tag(with_attrs ? attrs : nullptr, static_cast<int>(small_len) * 4)) {
            log += "E\n";
            break;
        }
        check(strlen(xp.current) <= XML_PARSER_CURRENT_MAX, "current holds at most 246");
        log += xp.current_is_tag ? 'T' : 'X';
        log += xp.current;
        if (with_attrs && xp.current_is_tag) {
            check(strlen(attrs) < small_len * 4, "attributes fit their buffer");
            log += ' ';
            log += attrs;
        }
        log += '\n';
        if (!xp.current_is_tag) continue;
        apply_reader(xp, sel + k, small_len, log);
    }
    return log;
}

// Whole-line reading and entity decoding over the raw text.
void lines_and_entities(const char* text, uint8_t sel) {
    MIOFILE mf;
    mf.init_buf_read(text);
    const int len = (sel & 0x1f) + 1;
    char line[64];
    while (mf.fgets(line, len)) {
        size_t n = strlen(line);
        check(n < static_cast<size_t>(len), "a line fits its buffer");
    }
    std::string copy = text;
    size_t before = copy.size();
    xml_unescape(&copy[0]);
    check(strlen(copy.c_str()) <= before, "decoding never lengthens the text");
}

std::string drive_file(const char* bytes, size_t size, uint8_t sel) {
    FILE* f = fmemopen(const_cast<char*>(bytes), size, "r");
    if (!f) abort();
    MIOFILE mf;
    mf.init_file(f);
    std::string log = drive(mf, sel);
    fclose(f);
    return log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t sel = data[0];
    // A private, NUL-terminated copy: buffer mode reads up to the first NUL.
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    MIOFILE mf;
    mf.init_buf_read(text.c_str());
    std::string from_buffer = drive(mf, sel);

    // The same text through stdio must give the same answers.
    size_t text_len = strlen(text.c_str());
    if (text_len > 0) {
        std::string from_file = drive_file(text.data(), text_len, sel);
        check(from_file == from_buffer, "file and buffer modes agree");
    }
    // And all bytes, NULs included: a NUL ends only the item it falls in.
    if (text.size() > text_len) drive_file(text.data(), text.size(), sel);

    lines_and_entities(text.c_str(), sel);
    return 0;
}
