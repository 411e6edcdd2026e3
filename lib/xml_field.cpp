#include "xml_field.h"

#include <cstring>
#include <string>

#include "tag_helpers.h"

void copy_str_field(char* dst, const char* src, int size) {
    if (size <= 0) return;
    size_t n = strnlen(src, static_cast<size_t>(size - 1));
    memmove(dst, src, n);
    dst[n] = 0;
}

bool parse_str_field(XML_PARSER& xp, const char* name, char* field, int size) {
    // The largest item the parser can deliver; anything longer is a syntax error.
    char buf[4096];
    if (!xp.parse_str(name, buf, sizeof buf)) return false;
    copy_str_field(field, buf, size);
    return true;
}

void write_str_field(MIOFILE& out, const char* indent, const char* tag, const char* value) {
    // Each byte grows to at most six ("&#255;"); the slack keeps xml_escape
    // from stopping early.
    std::string buf(strlen(value) * 6 + 16, '\0');
    xml_escape(value, &buf[0], static_cast<int>(buf.size()));
    out.printf("%s<%s>%s</%s>\n", indent, tag, buf.c_str(), tag);
}
