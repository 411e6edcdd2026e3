// URL helpers: take a URL apart, percent-escape text, and turn a project's
// address into its normal form or into a file-name-safe directory name.
#pragma once

#include <string>

// Protocols recognised by parse_url.
#define URL_PROTOCOL_NONE  0
#define URL_PROTOCOL_HTTP  1
#define URL_PROTOCOL_HTTPS 2
#define URL_PROTOCOL_SOCKS 3

// The pieces of a URL as parse_url finds them.
struct PARSED_URL {
    int protocol;       // one of URL_PROTOCOL_*
    char user[256];
    char passwd[256];
    char host[256];
    int port;           // from the URL, else 443 for https and 80 otherwise
    char file[256];     // what follows the first "/" after the host, without it
};

// Splits `url` into protocol, user, password, host, port and file.
void parse_url(const char* url, PARSED_URL& p);
// Percent-escapes every byte but ASCII letters and digits, cut near len.
void escape_url(const char* in, char* out, int len);
// Decodes "%XX" escapes in place, writing at most len bytes.
void unescape_url(char* s, int len);
// As escape_url, through a 1024-byte buffer.
void escape_url(std::string& s);
// As unescape_url, through a 1024-byte buffer.
void unescape_url(std::string& s);
// The project-address normal form: http or https, no "//" in the path, a final "/".
void canonicalize_master_url(char* url, int len);
// As canonicalize_master_url, through a 1024-byte buffer.
void canonicalize_master_url(std::string& url);
// True for "http(s)://" + host with an inner "." + a path, ending in "/".
bool valid_master_url(char* url);
// True if url starts with "https://".
bool is_https(const char* url);
// url without its scheme, every byte but [A-Za-z0-9._-] turned into "_";
// out needs strlen(url) + 1 bytes.
void escape_url_readable(const char* url, char* out);
// escape_url_readable without one trailing "_": a project's directory name.
void escape_project_url(const char* url, char* out);
