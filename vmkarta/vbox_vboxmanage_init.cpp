// Finding VirtualBox before any VM exists: its per-user directory, its
// version, whether it answers, and its optional pieces (extension pack, guest
// additions image, a bridgeable interface); and VirtualBox's version comparison.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "error_numbers.h"
#include "filesys.h"
#include "str_util.h"
#include "vbox_output_labels.h"
#include "vbox_vboxmanage.h"
#include "vboxlogging.h"

namespace {

// The extension pack that carries the remote-desktop server, under its
// name before and since VirtualBox 7.1.
const char* const EXTPACK_NAMES[] = {"Oracle VM VirtualBox Extension Pack", "Oracle VirtualBox Extension Pack"};

// The lines of `text` that hold more than white space, carriage returns removed.
std::vector<std::string> non_empty_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line;
        for (size_t i = start; i < end; i++) {
            if (text[i] != '\r') line += text[i];
        }
        std::string stripped = line;
        strip_whitespace(stripped);
        if (!stripped.empty()) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The version that "--version" printed. A host whose kernel driver is
// missing has VirtualBox's warning paragraph printed before it: then the
// version is the last line. Otherwise the whole answer, line breaks removed.
std::string version_from_answer(const std::string& output) {
    std::vector<std::string> lines = non_empty_lines(output);
    if (lines.size() > 1 && lines.front().compare(0, 8, "WARNING:") == 0) return lines.back();
    std::string text;
    for (char c : output) {
        if (c != '\n' && c != '\r') text += c;
    }
    return text;
}

// "list systemproperties" into `output`; the command's code.
int query_system_properties(VBOX_BASE& vm, std::string& output) {
    return vm.vbm_popen(query({"list", "systemproperties"}), output, "guest additions", VBM_LOG_FAILURE | VBM_RETRY);
}

// The existing guest additions image that `properties` (the output of a
// query that returned `retval`) names, into `path`; the query's code, else -161.
int guest_additions_from(const std::string& properties, int retval, std::string& path) {
    if (!value_after_label(properties, GUEST_ADDITIONS_ISO_LABEL, false, path)) return ERR_NOT_FOUND;
    if (path.empty()) return ERR_NOT_FOUND;
    if (!kovra_file_exists(path.c_str())) {
        path.clear();
        return ERR_NOT_FOUND;
    }
    return retval;
}

}  // namespace

bool VBOX_BASE::is_virtualbox_version_newer(int major, int minor, int release) {
    size_t start = virtualbox_version.find("(Version: ");
    if (start == std::string::npos) return false;
    VERSION v;
    if (sscanf(virtualbox_version.c_str() + start + strlen("(Version: "), "%d.%d.%d", &v.major,
               &v.minor, &v.release) != 3) {
        return false;
    }
    return is_version_newer(v, major, minor, release);
}

namespace vboxmanage {

VBOX_VM::VBOX_VM(const VM_SURROUNDINGS& surroundings) : VBOX_BASE(surroundings) {}

VBOX_VM::~VBOX_VM() {}

int VBOX_VM::initialize() {
    // Decided where the surroundings were made (virtualbox_home_for); the
    // commands' environment carries it.
    virtualbox_home_directory = surroundings.virtualbox_home;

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
    std::string output;
    int retval = vbm_popen(query({"--version"}), output, "version check", VBM_LOG_FAILURE | VBM_RETRY);
    if (retval) return retval;
    version = "VirtualBox VboxManage Interface (Version: " + version_from_answer(output) + ")";
    return 0;
}

bool VBOX_VM::is_system_ready(std::string& message) {
    std::string output;
    int retval = vbm_popen(query({"list", "hostinfo"}), output, "host info", VBM_LOG_FAILURE | VBM_RETRY);

    bool ready;
    if (output.empty()) {
        message = not_ready::NO_ANSWER_OUT_OF_MEMORY;
        log_line("WARNING: %s", message.c_str());
        ready = false;
    } else {
        ready = retval == 0;
    }
    if (find_label(output, PROCESSOR_COUNT_LABEL, false).pos == std::string::npos) {
        message = not_ready::NO_PROPER_ANSWER;
        log_line("WARNING: %s", message.c_str());
        ready = false;
    }
    if (output.find("WARNING: The vboxdrv kernel module is not loaded.") != std::string::npos) {
        log_line("WARNING: The vboxdrv kernel module is not loaded.");
        message = not_ready::KERNEL_DRIVER_MISSING;
        log_line("WARNING: %s", message.c_str());
        ready = false;
    }
    return ready;
}

bool VBOX_VM::is_extpack_installed() {
    std::string output;
    int retval = vbm_popen(query({"list", "extpacks"}), output, "extpack detection", VBM_QUIET);
    if (retval != 0 || output.find("VBoxVRDP") == std::string::npos) return false;
    for (const char* name : EXTPACK_NAMES) {
        if (output.find(name) != std::string::npos) return true;
    }
    return false;
}

int VBOX_VM::get_guest_additions(std::string& path) {
    std::string output;
    int retval = query_system_properties(*this, output);
    return guest_additions_from(output, retval, path);
}

int VBOX_VM::get_default_network_interface(std::string& iface) {
    std::string output;
    int retval = vbm_popen(query({"list", "bridgedifs"}), output, "default interface", VBM_LOG_FAILURE | VBM_RETRY);
    // Each interface's block ends with "VBoxNetworkName:", which is no name.
    if (!value_after_label(output, INTERFACE_NAME_LABEL, true, iface)) return ERR_NOT_FOUND;
    if (iface.empty()) return ERR_NOT_FOUND;
    return retval;
}

}  // namespace vboxmanage
