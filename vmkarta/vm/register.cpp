// Whether VirtualBox knows the task's VM or its disk image, registering a VM
// whose settings file survived in the slot directory, removing an earlier VM
// that still holds the disk image, and the removal of the VM with its
// controllers, bandwidth group and media at the end of the task.
#include <string>
#include <vector>

#include "error_numbers.h"
#include "filesys.h"
#include "job/log.h"
#include "str_util.h"
#include "vm/vboxmanage.h"

namespace {

// The slot directory, "/" and `name`.
std::string slot_path(VBOX_BASE& vm, const std::string& name) {
    std::string dir;
    vm.get_slot_directory(dir);
    return dir + "/" + name;
}

// True when one line of `output` is exactly `line` (a carriage return before
// the newline is allowed).
bool has_line(const std::string& output, const std::string& line) {
    size_t pos = 0;
    while ((pos = output.find(line, pos)) != std::string::npos) {
        size_t end = pos + line.size();
        bool starts = pos == 0 || output[pos - 1] == '\n';
        bool ends = end == output.size() || output[end] == '\n' ||
                    (output[end] == '\r' && (end + 1 == output.size() || output[end + 1] == '\n'));
        if (starts && ends) return true;
        pos++;
    }
    return false;
}

// The text after the first "(UUID: " up to the next ")"; false when there is none.
bool uuid_in(const std::string& output, std::string& uuid) {
    const std::string marker = "(UUID: ";
    size_t start = output.find(marker);
    if (start == std::string::npos) return false;
    start += marker.size();
    size_t end = output.find(')', start);
    uuid = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return true;
}

}  // namespace

bool VBOX_BASE::is_vm_machine_configuration_available() {
    std::string dir;
    get_slot_directory(dir);
    std::string settings = dir + "/" + vm_base_name + "/" + vm_base_name + ".vbox";
    return kovra_file_exists(settings.c_str());
}

namespace vboxmanage {

int VBOX_VM::is_registered() {
    VBM_COMMAND command = query({"showvminfo", value(vm_base_name), "--machinereadable"});
    std::string& output = machine_info;
    int retval = vbm_popen(command, output, "registration detection", VBM_QUIET);
    // VirtualBox did not answer: no judgement (the start sequence defers).
    if (retval == ERR_TIMEOUT) return retval;
    if (output.find("VBOX_E_OBJECT_NOT_FOUND") != std::string::npos) return ERR_NOT_FOUND;
    if (retval || !has_line(output, "name=\"" + vm_base_name + "\"")) {
        // Anything but a clear "not found" counts as registered; the log
        // shows what VirtualBox said instead.
        log_line("Error in registration for VM: %d\nArguments:\n%s\nOutput:\n%s", retval,
                 command.display().c_str(), output.c_str());
    }
    return retval;
}

bool VBOX_VM::is_vm_complete(const std::string& info) {
    if (!has_line(info, "name=\"" + vm_base_name + "\"")) return true;
    const std::vector<std::string> lines = split(info, '\n');
    // A medium shows as `"<controller>-<port>-<device>"="<its full path>"`.
    auto attached = [&lines](const std::string& controller, const std::string& file) {
        const std::string key = "\"" + controller + "-";
        const std::string tail = file + "\"";
        for (std::string line : lines) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // The file name ends the path after a separator of either kind:
            // VirtualBox on Windows writes backslashes (doubled, as the
            // listing escapes them).
            if (line.compare(0, key.size(), key) == 0 && line.size() > tail.size() &&
                line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
                char before = line[line.size() - tail.size() - 1];
                if (before == '/' || before == '\\') return true;
            }
        }
        return false;
    };
    const char* const DISKS = "Hard Disk Controller";
    if (job.enable_isocontextualization) {
        if (!attached(DISKS, iso_image_name)) return false;
        if (job.enable_cache_disk && !attached(DISKS, cache_disk_name)) return false;
    } else if (!attached(DISKS, disk_image_name)) {
        return false;
    }
    if (job.enable_floppyio && !attached("Floppy Controller", floppy_image_name)) return false;
    // Shared folders and bandwidth groups are numbered from 1.
    auto numbered = [&info](const std::string& key, const std::string& quoted) {
        for (int n = 1; n <= 64; n++) {
            if (has_line(info, key + std::to_string(n) + "=" + quoted)) return true;
        }
        return false;
    };
    // A port forward shows as `Forwarding(<k>)="<rule name><the rule's text>"`.
    auto forwarded = [&lines](const VBOX_PORT_FORWARD& pf) {
        const std::string tail = forward_rule_text(pf) + "\"";
        for (std::string line : lines) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.compare(0, 11, "Forwarding(") == 0 && line.size() >= tail.size() &&
                line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
                return true;
            }
        }
        return false;
    };
    // Creation's steps in its order, each by the effect VirtualBox shows.
    if (!virtualbox_guest_additions.empty()) {
        size_t slash = virtualbox_guest_additions.find_last_of("/\\");
        std::string additions = slash == std::string::npos ? virtualbox_guest_additions
                                                           : virtualbox_guest_additions.substr(slash + 1);
        if (!attached(DISKS, additions)) return false;
    }
    if (virtualbox.bandwidth_groups && !numbered("BandwidthGroupName", "\"" + vm_base_name + "_net\"")) {
        return false;
    }
    if (job.enable_network) {
        // A forward whose host port no earlier run recorded cannot be
        // announced: the VM is built again with a port of this run.
        if (job.pf_guest_port) {
            if (!job.pf_host_port) return false;
            VBOX_PORT_FORWARD pf;
            pf.guest_port = job.pf_guest_port;
            pf.host_port = job.pf_host_port;
            pf.is_remote = false;
            if (!forwarded(pf)) return false;
        }
        for (const VBOX_PORT_FORWARD& pf : job.port_forwards) {
            if (!forwarded(pf)) return false;
        }
    }
    if (job.enable_remotedesktop && (virtualbox.built_in_remote_desktop || is_extpack_installed())) {
        if (!remote_desktop_port || !has_line(info, "vrde=\"on\"")) return false;
    }
    if (job.enable_shared_directory && !numbered("SharedFolderNameMachineMapping", "\"shared\"")) return false;
    return true;
}

int VBOX_VM::register_vm() {
    log_line("Register VM. (%s, slot#%d)", vm_base_name.c_str(), task.slot);
    vm_name = vm_base_name;
    std::string output;
    return vbm_popen(change({"registervm", value(slot_path(*this, vm_name + "/" + vm_name + ".vbox"))}), output, "register", VBM_LOG_FAILURE | VBM_RETRY);
}

bool VBOX_VM::is_disk_image_registered() {
    // A query finds the image when VirtualBox answers without an error and
    // without naming a missing file, an unknown medium or a UUID mismatch.
    auto finds = [this](const std::string& name) {
        std::string output;
        if (vbm_popen(query({"showhdinfo", value(slot_path(*this, name))}), output, "hdd registration", VBM_QUIET)) return false;
        return output.find("VBOX_E_FILE_ERROR") == std::string::npos &&
               output.find("VBOX_E_OBJECT_NOT_FOUND") == std::string::npos &&
               output.find("does not match the value") == std::string::npos;
    };
    if (finds(disk_image_name)) return true;
    if (job.enable_isocontextualization && job.enable_cache_disk) return finds(cache_disk_name);
    return false;
}

int VBOX_VM::deregister_stale_vm() {
    std::string output;
    int retval = vbm_popen(query({"showhdinfo", value(slot_path(*this, disk_image_name))}), output, "get HDD info", VBM_LOG_FAILURE | VBM_RETRY);
    if (retval) return retval;

    std::string uuid;
    if (uuid_in(output, uuid)) {
        // The VM that still uses the disk goes under its UUID; the image
        // files stay for the new VM.
        vm_name = uuid;
        return deregister_vm(false);
    }
    // The cache disk is only queried when the job has one: with ISO
    // contextualisation alone there is no cache disk file to ask about.
    if (job.enable_isocontextualization && job.enable_cache_disk) {
        retval = vbm_popen(query({"showhdinfo", value(slot_path(*this, cache_disk_name))}), output, "get HDD info", VBM_LOG_FAILURE | VBM_RETRY);
        if (retval) return retval;
        if (uuid_in(output, uuid)) {
            vm_name = uuid;
            return deregister_vm(false);
        }
        return 0;
    }

    // Known to VirtualBox but used by no VM: forget the images, keep the files.
    vbm_popen(change({"closemedium", "disk", value(slot_path(*this, disk_image_name))}), output,
              "remove virtual disk", VBM_QUIET);
    if (job.enable_floppyio) {
        vbm_popen(change({"closemedium", "floppy", value(slot_path(*this, floppy_image_name))}), output,
                  "remove virtual floppy disk", VBM_QUIET);
    }
    return 0;
}

int VBOX_VM::deregister_vm(bool delete_media) {
    // Best effort: every step runs whatever the one before returned, but
    // once VirtualBox stopped answering each further step could hang a whole
    // limit of its own. Then only the removal itself is tried; the rest is
    // left to a later run.
    bool said_left = false;
    auto given_up = [this, &said_left]() {
        if (!virtualbox_stopped_answering()) return false;
        if (!said_left) {
            log_line("NOTE: VirtualBox is not answering; the remaining steps of removing the VM are "
                     "left for a later run.");
            said_left = true;
        }
        return true;
    };
    auto quiet = [this, &given_up](const VBM_COMMAND& command, const char* item) {
        if (given_up()) return;
        std::string output;
        vbm_popen(command, output, item, VBM_QUIET);
    };

    log_line("Deregistering VM. (%s, slot#%d)", vm_name.c_str(), task.slot);
    if (!given_up()) cleanup_snapshots(true);

    if (virtualbox.bandwidth_groups) {
        log_line("Removing network bandwidth throttle group from VM.");
        quiet(change({"bandwidthctl", value(vm_name), "remove", value(vm_name + "_net")}),
              "network throttle group (remove)");
    }

    log_line("Removing storage controller(s) from VM.");
    quiet(change({"storagectl", value(vm_name), "--name", value("Hard Disk Controller"), "--remove"}),
          "deregister storage controller (fixed disk)");
    if (job.enable_floppyio) {
        quiet(change({"storagectl", value(vm_name), "--name", value("Floppy Controller"), "--remove"}),
              "deregister storage controller (floppy disk)");
    }

    log_line("Removing VM from VirtualBox.");
    int removed = unregister_vm();

    auto close_medium = [&](const char* kind, const std::string& name, const char* item,
                            bool deletable) {
        VBM_COMMAND command = change({"closemedium", kind, value(slot_path(*this, name))});
        if (delete_media && deletable) command << "--delete";
        if (delete_media && !deletable) {
            log_line("Keeping %s: a run without a client closes the author's own file but never "
                     "deletes it.", name.c_str());
        }
        quiet(command, item);
    };
    if (job.enable_isocontextualization) {
        log_line("Removing virtual ISO 9660 disk from VirtualBox.");
        close_medium("dvd", iso_image_name, "remove virtual ISO 9660 disk", !media_are_authors);
        if (job.enable_cache_disk) {
            log_line("Removing virtual cache disk from VirtualBox.");
            close_medium("disk", cache_disk_name, "remove virtual cache disk", !media_are_authors);
        }
    } else {
        log_line("Removing virtual disk drive from VirtualBox.");
        close_medium("disk", disk_image_name, "remove virtual disk", !media_are_authors);
    }
    if (job.enable_floppyio) {
        log_line("Removing virtual floppy disk from VirtualBox.");
        // The task lets go of its end of the floppy channel first: Windows
        // deletes no file that a process holds open.
        floppy.reset();
        close_medium("floppy", floppy_image_name, "remove virtual floppy disk", true);
    }
    return removed;
}

int VBOX_VM::unregister_vm() {
    int retval = 0;
    for (int attempt = 0; attempt < 2; attempt++) {
        std::string output;
        retval = vbm_popen(change({"unregistervm", value(vm_name), "--delete"}), output, "delete VM", VBM_QUIET);
        // Not found: an attempt that ended without a result had removed it.
        if (retval == 0 || output.find("VBOX_E_OBJECT_NOT_FOUND") != std::string::npos) return 0;
        // A refusal of VirtualBox's own is its answer; only a removal that
        // died or hung may have been cut short of its work.
        if (retval != VBOXMANAGE_FAILED && retval != ERR_TIMEOUT) return retval;
        if (attempt == 0) log_line("Removing the VM did not end properly (%d); trying once more.", retval);
    }
    log_line("The VM could not be removed from VirtualBox (%d).", retval);
    return retval;
}

}  // namespace vboxmanage
