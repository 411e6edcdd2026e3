// The client's HTTP and SOCKS proxy settings as handed to the task in the
// task file.
#pragma once

#include "miofile.h"
#include "parse.h"

struct PROXY_INFO {
    bool present;                    // set after reading: a server name was given
    bool use_http_proxy;
    bool use_http_auth;
    char http_server_name[256];
    int http_server_port;
    char http_user_name[256];
    char http_user_passwd[256];
    bool use_socks_proxy;
    char socks_server_name[256];
    int socks_server_port;
    char socks5_user_name[256];
    char socks5_user_passwd[256];
    char no_proxy[256];
    int autodetect_protocol;         // written, never read
    char autodetect_server_name[256];  // written, never read
    int autodetect_port;             // written, never read
    // Proxy auto-detection state of the client; only clear() touches them.
    bool need_autodetect_proxy_settings;
    bool have_autodetect_proxy_settings;
    bool autodetect_proxy_settings_pending;

    // Strings empty, flags false, ports 80, autodetect_protocol 0.
    void clear();
    // Reads the element whose start tag proxy_info was just read, from an
    // all-zero record (ports 0); 0, or -112 at end of input.
    int parse(XML_PARSER& xp);
    // parse, then the use flags follow from which names were given.
    int parse_config(XML_PARSER& xp);
    // Writes the record as a proxy_info element; 0.
    int write(MIOFILE& out);
};
