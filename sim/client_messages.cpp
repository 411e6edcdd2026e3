/*
 * Handles the tagged messages by plain substring search, without an XML parser, so elements may
 * come in any order and unknown ones are ignored. Readers go through element_text, and number_of
 * adds the conversion to a figure with NaN for one that is absent. Nothing is kept between calls:
 * each message is read or built on its own.
 */
#include "client_messages.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace clientsim {

// NaN rather than 0, so that a missing figure differs from a reported zero.
STATUS_REPORT::STATUS_REPORT()
    : current_cpu_time(NAN), checkpoint_cpu_time(NAN), fraction_done(NAN), bytes_sent(NAN),
      bytes_received(NAN) {}

// The first "<tag>" counts, and it must match exactly, without attributes. `value` is untouched
// when the result is false.
bool element_text(const std::string& text, const char* tag, std::string& value) {
    std::string open = std::string("<") + tag + ">";
    size_t at = text.find(open);
    if (at == std::string::npos) return false;
    size_t start = at + open.size();
    size_t end = text.find(std::string("</") + tag + ">", start);
    value = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return true;
}

namespace {

double number_of(const std::string& text, const char* tag) {
    std::string v;
    if (!element_text(text, tag, v)) return NAN;
    char* end = nullptr;
    double d = strtod(v.c_str(), &end);
    // Text with no leading number gives NaN; "12 s" gives 12.
    return end == v.c_str() ? NAN : d;
}

}  // namespace

STATUS_REPORT parse_status_message(const std::string& text) {
    STATUS_REPORT r;
    r.current_cpu_time = number_of(text, "current_cpu_time");
    r.checkpoint_cpu_time = number_of(text, "checkpoint_cpu_time");
    r.fraction_done = number_of(text, "fraction_done");
    r.bytes_sent = number_of(text, "bytes_sent");
    r.bytes_received = number_of(text, "bytes_received");
    double pid = number_of(text, "other_pid");
    if (std::isfinite(pid)) r.other_pid = static_cast<int>(pid);
    double want = number_of(text, "want_network");
    // An absent or empty element gives NaN and so means false, as does 0.
    r.want_network = std::isfinite(want) && want != 0;
    return r;
}

bool parse_address_message(const std::string& text, std::string& kind, std::string& value) {
    // The order matters if a message holds both elements: web_graphics_url is then the one
    // returned.
    for (const char* k : {"web_graphics_url", "remote_desktop_addr"}) {
        if (element_text(text, k, value)) {
            kind = k;
            return true;
        }
    }
    return false;
}

std::string heartbeat_message(bool network_suspended, double wss, double max_wss) {
    std::string msg = "<heartbeat/>\n";
    char buf[128];
    if (wss > 0) {
        snprintf(buf, sizeof(buf), "<wss>%.0f</wss>\n", wss);
        msg += buf;
    }
    if (max_wss > 0) {
        snprintf(buf, sizeof(buf), "<max_wss>%.0f</max_wss>\n", max_wss);
        msg += buf;
    }
    // Sent in both states, unlike the sizes above, so the task is also told when network use is
    // allowed again.
    snprintf(buf, sizeof(buf), "<suspend_network>%d</suspend_network>\n", network_suspended ? 1 : 0);
    msg += buf;
    return msg;
}

}  // namespace clientsim
