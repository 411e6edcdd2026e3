// URL helpers.

#include "url.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Unlike isalnum, this does not depend on the locale.
bool is_alnum_ascii(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Gives -1 for any other byte, including the NUL, which unescape_url relies on to stay inside its
// string.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Copies at most size-1 bytes of src into dst and NUL-terminates.
void copy_cut(char* dst, const char* src, size_t size) {
    // size must be at least 1, or size - 1 wraps around.
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

}  // namespace

void parse_url(const char* url, PARSED_URL& p) {
    static const struct { const char* prefix; int protocol; } kPrefixes[] = {
        {"http://", URL_PROTOCOL_HTTP},
        {"https://", URL_PROTOCOL_HTTPS},
        {"socks://", URL_PROTOCOL_SOCKS},
    };
    p.protocol = URL_PROTOCOL_NONE;
    for (const auto& k : kPrefixes) {
        size_t n = strlen(k.prefix);
        if (strncmp(url, k.prefix, n) == 0) {
            p.protocol = k.protocol;
            url += n;
            break;
        }
    }

    char buf[256];
    copy_cut(buf, url, sizeof buf);

    char* host = buf;
    p.user[0] = 0;
    p.passwd[0] = 0;
    if (char* at = strchr(buf, '@')) {
        *at = 0;
        host = at + 1;
        // The '@' is already a NUL, so this search sees only the user part and cannot hit the
        // colon before the port.
        if (char* colon = strchr(buf, ':')) {
            *colon = 0;
            copy_cut(p.passwd, colon + 1, sizeof p.passwd);
        }
        copy_cut(p.user, buf, sizeof p.user);
    }

    p.file[0] = 0;
    // The path is cut off before the port is sought, so a colon in the path is not taken for the
    // port's.
    if (char* slash = strchr(host, '/')) {
        copy_cut(p.file, slash + 1, sizeof p.file);
        *slash = 0;
    }

    if (char* colon = strchr(host, ':')) {
        p.port = static_cast<int>(atol(colon + 1));
        *colon = 0;
    } else {
        p.port = p.protocol == URL_PROTOCOL_HTTPS ? 443 : 80;
    }
    copy_cut(p.host, host, sizeof p.host);
}

void escape_url(const char* in, char* out, int len) {
    static const char kHex[] = "0123456789ABCDEF";
    if (len <= 0) return;
    int n = 0;
    for (const unsigned char* s = reinterpret_cast<const unsigned char*>(in); *s; s++) {
        // Leaves room for a three-byte escape and the NUL: with len 8 the last piece starts at
        // index 4 at most and the NUL lands at 7 at most.
        if (n >= len - 3) break;
        if (is_alnum_ascii(*s)) {
            out[n++] = static_cast<char>(*s);
        } else {
            out[n++] = '%';
            out[n++] = kHex[*s >> 4];
            out[n++] = kHex[*s & 15];
        }
    }
    out[n] = 0;
}

void unescape_url(char* s, int len) {
    if (len <= 0) return;
    const char* r = s;
    char* w = s;
    char* const end = s + len - 1;
    while (*r && w < end) {
        int hi, lo;
        // r[2] is read only if r[1] is a hex digit, so a '%' at the end never leads past the NUL.
        // "%41" becomes 4 * 16 + 1 = 65, an 'A'; a malformed escape is copied as it stands.
        // Writing in place works because w never overtakes r.
        if (*r == '%' && (hi = hex_value(r[1])) >= 0 && (lo = hex_value(r[2])) >= 0) {
            *w++ = static_cast<char>(hi * 16 + lo);
            r += 3;
        } else {
            *w++ = *r++;
        }
    }
    *w = 0;
}

void escape_url(std::string& s) {
    char buf[1024];
    escape_url(s.c_str(), buf, sizeof buf);
    s = buf;
}

void unescape_url(std::string& s) {
    char buf[1024];
    copy_cut(buf, s.c_str(), sizeof buf);
    unescape_url(buf, sizeof buf);
    s = buf;
}

void canonicalize_master_url(char* url, int len) {
    if (len <= 0) return;
    char buf[1024];
    bool https = false;
    const char* rest = url;
    if (const char* p = strstr(url, "://")) {
        https = p == url + 5;
        rest = p + 3;
    }
    // The rest is copied out because url is both the source and the target of the final snprintf.
    copy_cut(buf, rest, sizeof buf);

    char* w = buf;
    for (const char* r = buf; *r; r++) {
        // Skips each slash that another one follows, so a run shrinks to its last: "a//b///c"
        // becomes "a/b/c".
        if (r[0] == '/' && r[1] == '/') continue;
        *w++ = *r;
    }
    *w = 0;

    size_t n = strlen(buf);
    // The n == 0 test keeps buf[n - 1] from reading before the buffer, and the upper limit keeps
    // the added slash and NUL inside it.
    if ((n == 0 || buf[n - 1] != '/') && n < 1022) {
        buf[n] = '/';
        buf[n + 1] = 0;
    }
    snprintf(url, static_cast<size_t>(len), "http%s://%s", https ? "s" : "", buf);
}

void canonicalize_master_url(std::string& url) {
    char buf[1024];
    copy_cut(buf, url.c_str(), sizeof buf);
    canonicalize_master_url(buf, sizeof buf);
    url = buf;
}

bool valid_master_url(char* url) {
    const char* host;
    if (strncmp(url, "http://", 7) == 0) {
        host = url + 7;
    } else if (strncmp(url, "https://", 8) == 0) {
        host = url + 8;
    } else {
        return false;
    }
    const char* dot = strchr(host, '.');
    if (!dot || dot == host) return false;
    const char* slash = strchr(dot, '/');
    if (!slash || slash == dot + 1) return false;
    // The prefix matched above, so url is not empty and the index is valid.
    return url[strlen(url) - 1] == '/';
}

bool is_https(const char* url) {
    return strncmp(url, "https://", 8) == 0;
}

void escape_url_readable(const char* url, char* out) {
    const char* p = strstr(url, "://");
    p = p ? p + 3 : url;
    char* w = out;
    for (; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        *w++ = is_alnum_ascii(c) || c == '-' || c == '.' || c == '_' ? static_cast<char>(c) : '_';
    }
    *w = 0;
}

void escape_project_url(const char* url, char* out) {
    escape_url_readable(url, out);
    size_t n = strlen(out);
    if (n && out[n - 1] == '_') out[n - 1] = 0;
}
