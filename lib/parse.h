// XML_PARSER: the small pull parser through which every XML file is read. It
// hands out one item at a time (a tag name or a run of text) and offers typed
// readers for simple elements; callers drive the grammar themselves. Every
// problem is a plain false to the caller, who writes its own message.
#pragma once

#include <string>

#include "miofile.h"

// Item kinds of get_aux.
#define ITEM_COMMENT  1
#define ITEM_EOF      2
#define ITEM_CDATA    3
#define ITEM_TAG      4
#define ITEM_TEXT     5
#define ITEM_OVERFLOW 6

// Longest item handed to the caller in `current`, so that 256-byte copies of it fit.
#define XML_PARSER_CURRENT_MAX 246
// Longest value parse_string takes, in bytes.
#define XML_PARSER_STRING_MAX 262143

class XML_PARSER {
public:
    char current[4096];     // last item: "name", "/name", "name/", "?xml" or a text run
    bool current_is_tag;    // whether `current` is a tag (false for text and CDATA)
    MIOFILE* stream;        // not owned

    // Reads from `f`; no item yet (current is empty).
    explicit XML_PARSER(MIOFILE* f);

    // Reads the next item into `current`. Returns true when there is nothing to
    // return (end of input or an item too long); false when an item was read.
    bool get_tag(char* attr_buf = nullptr, int attr_len = 0);
    // True if the first tag of the input is `name` (one "?xml" header skipped).
    bool parse_start(const char* name);

    // Typed readers: each requires `current` to be the start tag `name` (or,
    // where said, `name/`), consumes the value and the closing tag, and returns
    // true with the value stored; false leaves the output unchanged.
    // Numbers take the whole trimmed text, base 0 ("0x" hex, leading "0"
    // octal); `<name></name>` reads as 0, `name/` is refused.
    // An int (strtol), refused outside the range of int.
    bool parse_int(const char* name, int& v);
    // A double (strtod), refused on overflow or underflow.
    bool parse_double(const char* name, double& v);
    // An unsigned long (strtoul), refused when out of range.
    bool parse_ulong(const char* name, unsigned long& v);
    // An unsigned long long (strtoull), refused when out of range.
    bool parse_ulonglong(const char* name, unsigned long long& v);
    // Accepts `name/` as true; rejects `<name></name>`.
    bool parse_bool(const char* name, bool& v);
    // Text of at most len-1 bytes, trimmed, entities decoded (CDATA kept as it
    // is). Accepts `name/` as the empty string; may write into buf even on false.
    bool parse_str(const char* name, char* buf, int len);
    // As parse_str, for values of up to 262143 bytes.
    bool parse_string(const char* name, std::string& s);

    // Skips the element whose start tag `tag` was just read; logs a warning
    // naming `where` when `verbose`.
    void skip_unexpected(const char* tag, bool verbose, const char* where);
    // Copies the element whose start tag is in `current` as text; 0 or -112.
    int copy_element(std::string& out);

    // Internals of the operations above, public for the readers built on them.
    // Consumes a comment after "<!--": ITEM_COMMENT, or ITEM_EOF.
    int scan_comment();
    // Reads a CDATA section's content into buf (len-1 bytes kept): ITEM_CDATA or ITEM_EOF.
    int scan_cdata(char* buf, int len);
    // Reads one item into buf of len bytes, attributes into attr_buf: an ITEM_ kind.
    int get_aux(char* buf, int len, char* attr_buf, int attr_len);
    // parse_str after the start tag: reads the value and the closing tag.
    bool parse_str_aux(const char* name, char* buf, int len);
};

// As xp.parse_string, except that a text value too long for it (262144
// bytes or more) is consumed with its end tag, its length in bytes stored in
// `too_long` and false returned with `s` unchanged; `too_long` is 0 otherwise.
bool parse_string_or_length(XML_PARSER& xp, const char* name, std::string& s, size_t& too_long);

// Calls p->get_tag(attr_buf, attr_len).
bool get_tag_wrap(XML_PARSER* p, char* attr_buf = nullptr, int attr_len = 0);

// Decodes &lt; &gt; &quot; &apos; &amp; and decimal &#N; in place (a
// reference of value 0, also one without digits, ends the string).
void xml_unescape(char* s);
// The same on the string's text.
void xml_unescape(std::string& s);
