/*
 * Builds a JSON object as text while its fields are added, holding only the part between the
 * braces; str() puts the braces around it and can be called at any point. Each add writes its key
 * through key(), which also places the comma, and then exactly one value. Keys and text values
 * both pass through json_quote, so raw bytes from logs cannot break a line.
 */
#include "client_json.h"

#include <cmath>
#include <cstdio>

namespace clientsim {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 if there is none.
size_t utf8_length(const std::string& s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The top bits of the lead byte give the length: 0xC3 starts two bytes, 0xE2 three. A
    // continuation byte in this place gives 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    // A sequence cut off by the end of the string counts as invalid, which also keeps the loop
    // below in bounds.
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; k++) {
        if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return 0;
    }
    return n;
}

}  // namespace

std::string json_quote(const std::string& s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char buf[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            i++;
        } else if (c == '\n') {
            out += "\\n";
            i++;
        } else if (c == '\t') {
            out += "\\t";
            i++;
        } else if (c == '\r') {
            out += "\\r";
            i++;
        } else if (c < 0x20 || c == 0x7f) {
            snprintf(buf, sizeof(buf), "\\u%04x", c);
            out += buf;
            i++;
        } else {
            size_t n = utf8_length(s, i);
            if (n == 0) {
                // A stray byte stands for itself as a Latin-1 code point.
                snprintf(buf, sizeof(buf), "\\u%04x", c);
                out += buf;
                i++;
            } else {
                out.append(s, i, n);
                i += n;
            }
        }
    }
    out += '"';
    return out;
}

void JSON_LINE::key(const char* k) {
    // An empty body means this is the first field, the only one without a comma before it.
    if (!body_.empty()) body_ += ',';
    body_ += json_quote(k);
    body_ += ':';
}

JSON_LINE& JSON_LINE::add(const char* k, const std::string& value) {
    key(k);
    body_ += json_quote(value);
    return *this;
}

JSON_LINE& JSON_LINE::add(const char* k, const char* value) {
    // Tested before the conversion, since a std::string must not be built from a null pointer.
    if (!value) {
        key(k);
        body_ += "null";
        return *this;
    }
    return add(k, std::string(value));
}

JSON_LINE& JSON_LINE::add(const char* k, double value) {
    key(k);
    if (!std::isfinite(value)) {
        body_ += "null";
    } else {
        char buf[64];
        // Fifteen digits keep 0.1 as "0.1"; seventeen would print 0.10000000000000001.
        snprintf(buf, sizeof(buf), "%.15g", value);
        body_ += buf;
    }
    return *this;
}

JSON_LINE& JSON_LINE::add(const char* k, int value) {
    // The cast selects the long overload; without it this function would call itself forever.
    return add(k, static_cast<long>(value));
}

JSON_LINE& JSON_LINE::add(const char* k, long value) {
    key(k);
    body_ += std::to_string(value);
    return *this;
}

// Has its own name because a bool given to add would be promoted to int and written as 1 or 0.
JSON_LINE& JSON_LINE::add_bool(const char* k, bool value) {
    key(k);
    body_ += value ? "true" : "false";
    return *this;
}

std::string JSON_LINE::str() const {
    return "{" + body_ + "}";
}

}  // namespace clientsim
