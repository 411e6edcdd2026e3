// Finding VirtualBox before any VM exists: its per-user directory, its
// version, whether it answers, and its optional pieces (extension pack, guest
// additions image, a bridgeable interface); and the version comparisons.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app_ipc.h"
#include "error_numbers.h"
#include "filesys.h"
#include "kovra_api.h"
#include "str_util.h"
#include "vbox_vboxmanage.h"
#include "vboxlogging.h"

namespace {

// Strict lexicographic comparison of two version triples.
bool triple_newer(int major, int minor, int release, int than_major, int than_minor, int than_release) {
    if (major != than_major) return major > than_major;
    if (minor != than_minor) return minor > than_minor;
    return release > than_release;
}

// The text after the first `marker` in `output` up to the next newline,
// white space stripped; false when the marker is missing.
bool value_after(const std::string& output, const char* marker, std::string& value) {
    size_t start = output.find(marker);
    if (start == std::string::npos) return false;
    start += strlen(marker);
    size_t end = output.find('\n', start);
    value = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
    strip_whitespace(value);
    return true;
}

// "list systemproperties" into `output`; the command's code.
int query_system_properties(VBOX_BASE& vm, std::string& output) {
    std::string command = "list systemproperties";
    return vm.vbm_popen(command, output, "guest additions", true, true);
}

// The existing guest additions image that `properties` (the output of a
// query that returned `retval`) names, into `path`; the query's code, else -161.
int guest_additions_from(const std::string& properties, int retval, std::string& path) {
    if (!value_after(properties, "Default Guest Additions ISO:", path)) return ERR_NOT_FOUND;
    if (path.empty()) return ERR_NOT_FOUND;
    if (!kovra_file_exists(path.c_str())) {
        path.clear();
        return ERR_NOT_FOUND;
    }
    return retval;
}

}  // namespace

bool is_kovra_client_version_newer(APP_INIT_DATA& aid, int major, int minor, int release) {
    return triple_newer(aid.major_version, aid.minor_version, aid.release, major, minor, release);
}

bool VBOX_BASE::is_virtualbox_version_newer(int major, int minor, int release) {
    size_t start = virtualbox_version.find("(Version: ");
    if (start == std::string::npos) return false;
    int vmajor = 0, vminor = 0, vrelease = 0;
    if (sscanf(virtualbox_version.c_str() + start + strlen("(Version: "), "%d.%d.%d", &vmajor,
               &vminor, &vrelease) != 3) {
        return false;
    }
    return triple_newer(vmajor, vminor, vrelease, major, minor, release);
}

namespace vboxmanage {

VBOX_VM::VBOX_VM() {}

VBOX_VM::~VBOX_VM() {}

int VBOX_VM::initialize() {
    APP_INIT_DATA aid;
    kovra_get_init_data_p(&aid);

    const char* env_home = getenv("VBOX_USER_HOME");
    const char* home = getenv("HOME");
    if (env_home) {
        virtualbox_home_directory = env_home;
    } else if (home) {
        virtualbox_home_directory = std::string(home) + "/.VirtualBox";
    }

    if (aid.using_sandbox || !home) {
        // A sandboxed task's account has no usable home: VirtualBox keeps
        // its registry beside the project directory instead.
        virtualbox_home_directory = std::string(aid.project_dir) + "/../virtualbox";
        if (!kovra_file_exists(virtualbox_home_directory.c_str())) {
            kovra_mkdir(virtualbox_home_directory.c_str());
        }
        if (setenv("VBOX_USER_HOME", virtualbox_home_directory.c_str(), 1)) {
            vboxlog_msg("Failed to modify the VBOX_USER_HOME path.");
        }
    }

    int retval = get_version_information(virtualbox_version);
    if (retval) return retval;

    // One query gives the guest additions and the limits on a guest's
    // processors and memory.
    std::string properties;
    retval = query_system_properties(*this, properties);
    guest_additions_from(properties, retval, virtualbox_guest_additions);
    guest_limits = parse_guest_limits(properties);
    return 0;
}

int VBOX_VM::get_version_information(std::string& version) {
    std::string command = "--version ";
    std::string output;
    int retval = vbm_popen(command, output, "version check", true, true);
    if (retval) return retval;
    std::string text;
    for (char c : output) {
        if (c != '\n' && c != '\r') text += c;
    }
    version = "VirtualBox VboxManage Interface (Version: " + text + ")";
    return 0;
}

bool VBOX_VM::is_system_ready(std::string& message) {
    std::string command = "list hostinfo ";
    std::string output;
    int retval = vbm_popen(command, output, "host info", true, true);

    bool ready;
    if (output.empty()) {
        vboxlog_msg("WARNING: Communication with VM Hypervisor failed. (Possibly Out of Memory).");
        message = "Communication with VM Hypervisor failed. (Possibly Out of Memory).";
        ready = false;
    } else {
        ready = retval == 0;
    }
    if (output.find("Processor count:") == std::string::npos) {
        vboxlog_msg("WARNING: Communication with VM Hypervisor failed.");
        message = "Communication with VM Hypervisor failed.";
        ready = false;
    }
    if (output.find("WARNING: The vboxdrv kernel module is not loaded.") != std::string::npos) {
        vboxlog_msg("WARNING: The vboxdrv kernel module is not loaded.");
        vboxlog_msg("WARNING: Please update/recompile VirtualBox kernel drivers.");
        message = "Please update/recompile VirtualBox kernel drivers.";
        ready = false;
    }
    return ready;
}

bool VBOX_VM::is_extpack_installed() {
    std::string command = "list extpacks";
    std::string output;
    int retval = vbm_popen(command, output, "extpack detection", false, false);
    return retval == 0 && output.find("Oracle VM VirtualBox Extension Pack") != std::string::npos &&
           output.find("VBoxVRDP") != std::string::npos;
}

int VBOX_VM::get_guest_additions(std::string& path) {
    std::string output;
    int retval = query_system_properties(*this, output);
    return guest_additions_from(output, retval, path);
}

int VBOX_VM::get_default_network_interface(std::string& iface) {
    std::string command = "list bridgedifs";
    std::string output;
    int retval = vbm_popen(command, output, "default interface", true, true);
    if (!value_after(output, "Name:", iface)) return ERR_NOT_FOUND;
    if (iface.empty()) return ERR_NOT_FOUND;
    return retval;
}

}  // namespace vboxmanage
