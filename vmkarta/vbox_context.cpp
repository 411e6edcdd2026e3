// The guest's context, the user's limits and the two announced addresses.
#include "vbox_context.h"

#include <cstdio>
#include <string>

#include "app_ipc.h"
#include "filesys.h"
#include "kovra_api.h"
#include "str_util.h"
#include "vbox_vboxmanage.h"
#include "vboxlogging.h"

namespace {

// One "NAME=value\n" line of the account variables.
void add_variable(std::string& text, const char* name, const std::string& value) {
    text += name;
    text += "=";
    text += value;
    text += "\n";
}

std::string format_int(int value) {
    char buf[32];
    snprintf(buf, sizeof(buf), "%d", value);
    return buf;
}

std::string format_double(double value) {
    char buf[64];
    snprintf(buf, sizeof(buf), "%.17g", value);
    return buf;
}

}  // namespace

void set_floppy_image(APP_INIT_DATA& aid, VBOX_VM& vm) {
    if (!vm.enable_floppyio) return;
    std::string text;
    if (vm.enable_cern_dataformat) {
        add_variable(text, "KOVRA_USERNAME", aid.user_name);
        add_variable(text, "KOVRA_AUTHENTICATOR", aid.authenticator);
        add_variable(text, "KOVRA_USERID", format_int(aid.userid));
        add_variable(text, "KOVRA_HOSTID", format_int(aid.hostid));
        add_variable(text, "KOVRA_USER_TOTAL_CREDIT", format_double(aid.user_total_credit));
        add_variable(text, "KOVRA_HOST_TOTAL_CREDIT", format_double(aid.host_total_credit));
    } else if (read_file_string("init_data.xml", text)) {
        vboxlog_msg("WARNING: Cannot write init_data.xml to floppy abstration device");
        text.clear();
    }
    vm.write_floppy(text);
}

void set_throttles(APP_INIT_DATA& aid, VBOX_VM& vm) {
    double cpu_limit = aid.global_preferences.cpu_usage_limit;
    if (cpu_limit == 0) cpu_limit = 100;
    vm.set_cpu_usage(cpu_limit < 1 ? 1 : int(cpu_limit));

    // The smaller of the two limits that are set (0 means unlimited).
    double down = aid.global_preferences.max_bytes_sec_down;
    double up = aid.global_preferences.max_bytes_sec_up;
    double limit;
    if (down == 0) {
        limit = up;
    } else if (up == 0 || up > down) {
        limit = down;
    } else {
        limit = up;
    }
    // A limit under 1 KB/s is kept at 1 KB/s: VM control reads 0 as no limit at all.
    if (limit != 0) {
        int kilobytes = int(limit / 1024);
        vm.set_network_usage(kilobytes < 1 ? 1 : kilobytes);
    }
}

void report_web_graphics_url(VBOX_VM& vm) {
    // A task with its own graphics program is never announced as a web application.
    if (vm.pf_host_port == 0 || kovra_file_exists("graphics_app")) return;
    char url[256];
    snprintf(url, sizeof(url), "http://localhost:%d", vm.pf_host_port);
    vboxlog_msg("Detected: Web Application Enabled (%s)", url);
    kovra_web_graphics_url(url);
}

void report_remote_desktop_info(VBOX_VM& vm) {
    if (vm.remote_desktop_port == 0) return;
    char addr[256];
    snprintf(addr, sizeof(addr), "localhost:%d", vm.remote_desktop_port);
    vboxlog_msg("Detected: Remote Desktop Enabled (%s)", addr);
    kovra_remote_desktop_addr(addr);
}
