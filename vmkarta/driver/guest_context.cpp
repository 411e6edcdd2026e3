// The guest's context and the two announced addresses.
#include "driver/guest_context.h"

#include <cstdio>
#include <string>

#include "app_ipc.h"
#include "driver/client.h"
#include "filesys.h"
#include "job/log.h"
#include "str_util.h"
#include "vm/vboxmanage.h"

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
    if (!vm.job.enable_floppyio) return;
    std::string text;
    if (vm.job.enable_cern_dataformat) {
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

void report_web_graphics_url(VBOX_VM& vm, DRIVER_CLIENT& client) {
    // A task with its own graphics program is never announced as a web application.
    if (vm.job.pf_host_port == 0 || kovra_file_exists("graphics_app")) return;
    char url[256];
    snprintf(url, sizeof(url), "http://localhost:%d", vm.job.pf_host_port);
    vboxlog_msg("Detected: Web Application Enabled (%s)", url);
    client.web_graphics_url(url);
}

void report_remote_desktop_info(VBOX_VM& vm, DRIVER_CLIENT& client) {
    if (vm.remote_desktop_port == 0) return;
    // VirtualBox may fail to start the server even with the pack installed
    // (7.1.14, 7.1.16): an address that nothing answers on is not announced.
    if (vm.is_logged_remote_desktop_unavailable()) {
        vboxlog_msg("NOTE: VirtualBox could not start the VM's remote desktop (VRDE: VirtualBox Remote "
                    "Desktop Extension is not available); no remote desktop address is announced.");
        return;
    }
    char addr[256];
    snprintf(addr, sizeof(addr), "localhost:%d", vm.remote_desktop_port);
    vboxlog_msg("Detected: Remote Desktop Enabled (%s)", addr);
    client.remote_desktop_addr(addr);
}
