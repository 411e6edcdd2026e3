// The texts the client and the task trade on the shared block's channels, as
// the client side reads and writes them.
#pragma once

#include <string>

namespace clientsim {

// What a status message carried; NaN marks a figure it did not carry.
struct STATUS_REPORT {
    double current_cpu_time;
    double checkpoint_cpu_time;
    double fraction_done;
    double bytes_sent;
    double bytes_received;
    int other_pid = 0;          // 0 when not given
    bool want_network = false;
    STATUS_REPORT();
};

// Reads the figures of a status message from the task.
STATUS_REPORT parse_status_message(const std::string& text);

// An address the task announced: `kind` is "web_graphics_url" or
// "remote_desktop_addr". False for a message that is neither.
bool parse_address_message(const std::string& text, std::string& kind, std::string& value);

// The heartbeat the client sends once a second, with the task's working set,
// its limit (each left out when 0) and whether network use is suspended.
std::string heartbeat_message(bool network_suspended, double wss, double max_wss);

// The text between "<tag>" and "</tag>" (or the end), or false if no "<tag>".
bool element_text(const std::string& text, const char* tag, std::string& value);

}  // namespace clientsim
