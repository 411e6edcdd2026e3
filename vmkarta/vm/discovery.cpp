// Finding VirtualBox before any VM exists: its per-user directory, what it
// can do, whether it answers, and its optional pieces (extension pack, guest
// additions image, a bridgeable interface).
#include <cstdlib>
#include <string>

#include "error_numbers.h"
#include "filesys.h"
#include "job/log.h"
#include "vm/output_labels.h"
#include "vm/vboxmanage.h"

namespace {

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

namespace vboxmanage {

VBOX_VM::VBOX_VM(const VM_SURROUNDINGS& surroundings) : VBOX_BASE(surroundings) {}

VBOX_VM::~VBOX_VM() {}

int VBOX_VM::initialize() {
    // Decided where the surroundings were made (virtualbox_home_for); the
    // commands' environment carries it.
    virtualbox_home_directory = surroundings.virtualbox_home;

    int retval = get_version_information(virtualbox);
    if (retval) return retval;

    // One query gives the guest additions and the limits on a guest's
    // processors and memory.
    std::string properties;
    retval = query_system_properties(*this, properties);
    guest_additions_from(properties, retval, virtualbox_guest_additions);
    virtualbox.guest_limits = parse_guest_limits(properties);
    // The limits' labels are read in English only; a translated answer
    // leaves them unknown, and a job beyond them is refused by VirtualBox.
    if (retval == 0 && !virtualbox.guest_limits.any_read()) {
        log_line("NOTE: VirtualBox's limits on a guest's processors and memory could not be read "
                 "from 'list systemproperties' (its labels may be translated); the VM is made "
                 "with the processors and memory asked for.");
    }
    return 0;
}

int VBOX_VM::get_version_information(VBOX_CAPABILITIES& capabilities) {
    std::string output;
    int retval = vbm_popen(query({"--version"}), output, "version check", VBM_LOG_FAILURE | VBM_RETRY);
    if (retval) return retval;
    capabilities = capabilities_from_version_answer(output);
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
    // The start scripts print one of these before every answer when the
    // kernel driver is missing or was built for another kernel: Oracle's and
    // RPM Fusion's, then Debian's and Ubuntu's. No VM could start.
    for (const char* warning : {"WARNING: The vboxdrv kernel module is not loaded.",
                                "WARNING: The character device /dev/vboxdrv does not exist."}) {
        if (output.find(warning) == std::string::npos) continue;
        log_line("%s", warning);
        message = not_ready::KERNEL_DRIVER_MISSING;
        log_line("WARNING: %s", message.c_str());
        ready = false;
        break;
    }
    return ready;
}

bool VBOX_VM::is_extpack_installed() {
    std::string output;
    int retval = vbm_popen(query({"list", "extpacks"}), output, "extpack detection", VBM_QUIET);
    if (retval != 0 || output.find("VBoxVRDP") == std::string::npos) return false;
    for (const std::string& name : virtualbox.extension_pack_names) {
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
