#include "job/checkpoint.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "atomic_write.h"
#include "error_numbers.h"
#include "filesys.h"
#include "job/log.h"
#include "job/slot_writes.h"
#include "miofile.h"
#include "parse.h"

static const char* CHECKPOINT_FILE = "vbox_checkpoint.xml";
static const char* WEBAPI_FILE = "vbox_webapi.xml";
static const char* REMOTE_DESKTOP_FILE = "vbox_remote_desktop.xml";

VBOX_CHECKPOINT::VBOX_CHECKPOINT() { clear(); }

void VBOX_CHECKPOINT::clear() {
    elapsed_time = 0;
    cpu_time = 0;
    webapi_port = 0;
    remote_desktop_port = 0;
    unplanned_restarts = 0;
    resume_saved_state = false;
}

namespace {

// A checkpoint time: a finite number of seconds, not negative.
bool is_checkpoint_time(double t) {
    return t >= 0 && t <= 1e300;
}

// A forwarded host port, or 0 for none.
bool is_port_or_none(int port) {
    return port >= 0 && port <= 65535;
}

// Stores `value` into `field` when `valid`; otherwise says the value is dropped.
template <typename T>
void keep_valid(const char* name, const char* shown, bool valid, T value, T& field) {
    if (valid) {
        field = value;
        return;
    }
    vboxlog_msg("NOTE: The checkpoint state's %s (%s) is out of range; it is dropped, as if the "
                "record lacked it.",
                name, shown);
}

std::string shown_double(double v) {
    char buf[64];
    snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

}  // namespace

int VBOX_CHECKPOINT::parse(MIOFILE& in) {
    XML_PARSER xp(&in);
    if (!xp.parse_start("vbox_checkpoint")) return ERR_XML_PARSE;
    while (!xp.get_tag()) {
        if (xp.current_is_tag) {
            if (!strcmp(xp.current, "/vbox_checkpoint")) return 0;
            double t = 0;
            int n = 0;
            if (xp.parse_double("elapsed_time", t)) {
                keep_valid("elapsed_time", shown_double(t).c_str(), is_checkpoint_time(t), t,
                           elapsed_time);
                continue;
            }
            if (xp.parse_double("cpu_time", t)) {
                keep_valid("cpu_time", shown_double(t).c_str(), is_checkpoint_time(t), t, cpu_time);
                continue;
            }
            if (xp.parse_int("webapi_port", n)) {
                keep_valid("webapi_port", std::to_string(n).c_str(), is_port_or_none(n), n,
                           webapi_port);
                continue;
            }
            if (xp.parse_int("remote_desktop_port", n)) {
                keep_valid("remote_desktop_port", std::to_string(n).c_str(), is_port_or_none(n), n,
                           remote_desktop_port);
                continue;
            }
            if (xp.parse_int("unplanned_restarts", n)) {
                keep_valid("unplanned_restarts", std::to_string(n).c_str(), n >= 0, n,
                           unplanned_restarts);
                continue;
            }
            if (xp.parse_bool("resume_saved_state", resume_saved_state)) continue;
        }
        vboxlog_msg("VBOX_CHECKPOINT::parse(): unexpected text %s", xp.current);
    }
    return ERR_XML_PARSE;
}

int VBOX_CHECKPOINT::parse() {
    bool not_regular = false;
    FILE* f = kovra_fopen_regular(CHECKPOINT_FILE, &not_regular);
    if (!f) {
        if (not_regular) {
            vboxlog_msg("ERROR: '%s' is not a regular file; it is not read, as if there were no "
                        "checkpoint.",
                        CHECKPOINT_FILE);
        }
        return ERR_FOPEN;
    }
    MIOFILE in;
    in.init_file(f);
    int retval = parse(in);
    fclose(f);
    return retval;
}

// Writes `path` and says how that went, once per change (see slot_writes.h).
// Replaced whole, so that a full disk, a kill or a crash in mid-write leaves
// the previous file intact instead of a truncated one.
static void write_reported(const char* path, const std::string& text) {
    report_slot_write(path, replace_file_whole(path, text));
}

// printf into a string of whatever length the values need ("%f" of a huge
// double runs to hundreds of digits).
static std::string format_text(const char* format, ...) __attribute__((format(VMKARTA_PRINTF_FORMAT, 1, 2)));
static std::string format_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n) + 1);
        vsnprintf(&out[0], out.size(), format, args);
        out.resize(static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}

int VBOX_CHECKPOINT::write() {
    // The restart fields are new: a release that does not know them logs
    // them as unexpected and reads the rest as before.
    std::string restarts;
    if (unplanned_restarts > 0) {
        restarts += format_text("    <unplanned_restarts>%d</unplanned_restarts>\n", unplanned_restarts);
    }
    if (resume_saved_state) restarts += "    <resume_saved_state/>\n";
    write_reported(CHECKPOINT_FILE,
                   format_text("<vbox_checkpoint>\n"
                               "    <elapsed_time>%f</elapsed_time>\n"
                               "    <cpu_time>%f</cpu_time>\n"
                               "    <webapi_port>%d</webapi_port>\n"
                               "    <remote_desktop_port>%d</remote_desktop_port>\n"
                               "%s"
                               "</vbox_checkpoint>\n",
                               elapsed_time, cpu_time, webapi_port, remote_desktop_port,
                               restarts.c_str()));
    // The port files keep the ports of the run that first wrote them.
    if (!kovra_file_exists(WEBAPI_FILE)) {
        write_reported(WEBAPI_FILE, format_text("<webapi>\n  <host_port>%d</host_port>\n</webapi>\n",
                                                webapi_port));
    }
    if (!kovra_file_exists(REMOTE_DESKTOP_FILE)) {
        write_reported(REMOTE_DESKTOP_FILE,
                       format_text("<remote_desktop>\n  <host_port>%d</host_port>\n</remote_desktop>\n",
                                   remote_desktop_port));
    }
    return 0;
}

int VBOX_CHECKPOINT::update(double elapsed, double cpu) {
    elapsed_time = elapsed;
    cpu_time = cpu;
    return write();
}
