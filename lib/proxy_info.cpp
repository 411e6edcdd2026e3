/*
 * Holds the proxy settings record and moves it to and from its XML element. A shared helper zeroes
 * the record for both the reset and the reader, so their starting points differ only in the ports.
 * The reader then fills in whatever elements it meets until the closing tag, and a configuration
 * variant runs that reader first and derives the use flags from the names it found. The writer
 * emits the same element names the reader looks for, plus a group for autodetection.
 */
#include "proxy_info.h"

#include <cstring>

#include "error_numbers.h"
#include "xml_field.h"

namespace {
// Strings are emptied by their first byte only, so whatever followed it stays in the buffer. A
// member added to the record must be reset here too, or parse would leave it with its earlier
// value.
void zero(PROXY_INFO& p) {
    p.present = false;
    p.use_http_proxy = false;
    p.use_http_auth = false;
    p.http_server_name[0] = 0;
    p.http_server_port = 0;
    p.http_user_name[0] = 0;
    p.http_user_passwd[0] = 0;
    p.use_socks_proxy = false;
    p.socks_server_name[0] = 0;
    p.socks_server_port = 0;
    p.socks5_user_name[0] = 0;
    p.socks5_user_passwd[0] = 0;
    p.no_proxy[0] = 0;
    p.autodetect_protocol = 0;
    p.autodetect_server_name[0] = 0;
    p.autodetect_port = 0;
    p.need_autodetect_proxy_settings = false;
    p.have_autodetect_proxy_settings = false;
    p.autodetect_proxy_settings_pending = false;
}
}  // namespace

void PROXY_INFO::clear() {
    zero(*this);
    http_server_port = 80;
    socks_server_port = 80;
    autodetect_port = 80;
}

int PROXY_INFO::parse(XML_PARSER& xp) {
    zero(*this);
    while (!xp.get_tag()) {
        if (!xp.current_is_tag) continue;
        if (!strcmp(xp.current, "/proxy_info")) {
            // Decided only at the closing tag, because the two names may come in either order or
            // not at all. If the input ends earlier, present keeps the false set by zero, though
            // fields already read stay filled.
            present = socks_server_name[0] || http_server_name[0];
            return 0;
        }
        if (xp.parse_bool("use_http_proxy", use_http_proxy)) continue;
        if (xp.parse_bool("use_socks_proxy", use_socks_proxy)) continue;
        if (xp.parse_bool("use_http_auth", use_http_auth)) continue;
        if (parse_str_field(xp, "socks_server_name", socks_server_name, sizeof socks_server_name)) {
            continue;
        }
        if (xp.parse_int("socks_server_port", socks_server_port)) continue;
        if (parse_str_field(xp, "http_server_name", http_server_name, sizeof http_server_name)) {
            continue;
        }
        if (xp.parse_int("http_server_port", http_server_port)) continue;
        if (parse_str_field(xp, "socks5_user_name", socks5_user_name, sizeof socks5_user_name)) {
            continue;
        }
        if (parse_str_field(xp, "socks5_user_passwd", socks5_user_passwd,
                            sizeof socks5_user_passwd)) {
            continue;
        }
        if (parse_str_field(xp, "http_user_name", http_user_name, sizeof http_user_name)) continue;
        if (parse_str_field(xp, "http_user_passwd", http_user_passwd, sizeof http_user_passwd)) {
            continue;
        }
        if (parse_str_field(xp, "no_proxy", no_proxy, sizeof no_proxy)) continue;
    }
    return ERR_XML_PARSE;
}

int PROXY_INFO::parse_config(XML_PARSER& xp) {
    int retval = parse(xp);
    if (retval) return retval;
    // Flags are only switched on here, so one set by its own element stays true even without a
    // name. A user name alone is enough to turn on HTTP authentication.
    if (http_server_name[0]) use_http_proxy = true;
    if (socks_server_name[0]) use_socks_proxy = true;
    if (http_user_name[0]) use_http_auth = true;
    return 0;
}

int PROXY_INFO::write(MIOFILE& out) {
    const char* in = "    ";
    out.printf("<proxy_info>\n");
    // A false flag is left out entirely; parse starts from false, so absence reads back as false.
    if (use_http_proxy) out.printf("    <use_http_proxy/>\n");
    if (use_socks_proxy) out.printf("    <use_socks_proxy/>\n");
    if (use_http_auth) out.printf("    <use_http_auth/>\n");
    out.printf("    <socks_server_name>%s</socks_server_name>\n", socks_server_name);
    out.printf("    <socks_server_port>%d</socks_server_port>\n", socks_server_port);
    out.printf("    <http_server_name>%s</http_server_name>\n", http_server_name);
    out.printf("    <http_server_port>%d</http_server_port>\n", http_server_port);
    write_str_field(out, in, "socks5_user_name", socks5_user_name);
    write_str_field(out, in, "socks5_user_passwd", socks5_user_passwd);
    write_str_field(out, in, "http_user_name", http_user_name);
    write_str_field(out, in, "http_user_passwd", http_user_passwd);
    out.printf("    <no_proxy>%s</no_proxy>\n", no_proxy);
    if (autodetect_server_name[0]) {
        out.printf(
            "    <autodetect_protocol>%d</autodetect_protocol>\n"
            "    <autodetect_server_name>%s</autodetect_server_name>\n"
            "    <autodetect_port>%d</autodetect_port>\n",
            autodetect_protocol, autodetect_server_name, autodetect_port);
    }
    out.printf("</proxy_info>\n");
    return 0;
}
