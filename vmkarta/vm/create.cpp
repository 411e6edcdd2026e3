// Building the task's VM from nothing: the machine and its devices, hardware
// acceleration, storage and media, the floppy channel, the network bandwidth
// group, port forwarding, the remote desktop and the shared folder. Each step
// is one VBoxManage command; the first step that counts and fails ends the
// build with its code, and nothing already done is undone here: the start
// sequence of a later run finds the VM incomplete (is_vm_complete), removes
// it with its disk image kept, and builds it again.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "error_numbers.h"
#include "job/log.h"
#include "network.h"
#include "vm/acceleration.h"
#include "vm/vboxmanage.h"

namespace vboxmanage {

namespace {

// Controller types whose host I/O cache is switched off.
bool is_cached_bus(const std::string& type) {
    return type == "sata" || type == "SATA" || type == "scsi" || type == "SCSI" || type == "sas" ||
           type == "SAS";
}

bool contains(const std::string& text, const char* piece) {
    return text.find(piece) != std::string::npos;
}

}  // namespace

std::string forward_rule_text(const VBOX_PORT_FORWARD& pf) {
    char buf[256];
    snprintf(buf, sizeof(buf), ",tcp,%s,%d,,%d", pf.is_remote ? "" : "127.0.0.1", pf.host_port,
             pf.guest_port);
    return buf;
}

int VBOX_VM::create_vm() {
    std::string slot_dir;
    get_slot_directory(slot_dir);

    // "modifyvm <vm_name>" followed by `settings`: most steps change one setting.
    auto modify = [this](std::initializer_list<VBM_ARGUMENT> settings) {
        VBM_COMMAND command = change({"modifyvm", value(vm_name)});
        for (const VBM_ARGUMENT& a : settings) command << a;
        return command;
    };
    auto slot_path = [&slot_dir](const std::string& name) { return slot_dir + "/" + name; };
    // Runs one step; its code.
    auto step = [this](const VBM_COMMAND& command, const char* item, unsigned options) {
        std::string output;
        return vbm_popen(command, output, item, options);
    };
    // A step whose failure ends the build, and one that may fail.
    const unsigned MUST = VBM_LOG_FAILURE | VBM_RETRY;
    const unsigned MAY_FAIL = VBM_QUIET;

    log_line("Create VM. (%s, slot#%d)", vm_base_name.c_str(), task.slot);
    vm_name = vm_base_name;

    if (job.enable_isocontextualization && job.vm_disk_controller_model == "PIIX4") {
        // The contextualisation ISO needs a controller with more than two ports.
        log_line("Updating drive controller type and model for desired configuration.");
        job.vm_disk_controller_type = "sata";
        job.vm_disk_controller_model = "IntelAHCI";
    }

    int retval;

    // Machine and devices.
    retval = step(change({"createvm", "--name", value(vm_name), "--basefolder", value(slot_dir), "--ostype",
                          value(job.os_name), "--register"}),
                  "create", MUST);
    if (retval) return retval;

    step(modify({"--description", value(vm_description)}), "modifydescription", MAY_FAIL);

    int memory = int(job.memory_size_mb);
    log_line("Setting Memory Size for VM. (%dMB)", memory);
    retval = step(modify({"--memory", word(std::to_string(memory))}), "modifymem", MUST);
    if (retval) return retval;

    log_line("Setting CPU Count for VM. (%s)", cpu_count.c_str());
    retval = step(modify({"--cpus", word(cpu_count)}), "modifycpu", MUST);
    if (retval) return retval;

    log_line("Setting Chipset Options for VM.");
    retval = step(modify({"--acpi", "on", "--ioapic", "on"}), "modifychipset", MUST);
    if (retval) return retval;

    log_line("Setting Boot Options for VM.");
    retval = step(modify({"--boot1", "disk", "--boot2", "dvd", "--boot3", "none", "--boot4", "none"}),
                  "modifyboot", MUST);
    if (retval) return retval;

    if (job.network_bridged_mode) {
        log_line("Setting Network Configuration for Bridged Mode.");
        retval = step(modify({"--nic1", "bridged", "--cableconnected1", "off"}), "set bridged mode", MUST);
        if (retval) return retval;

        // Without a bridgeable interface the empty name is passed on, and
        // VirtualBox's refusal decides.
        std::string iface;
        get_default_network_interface(iface);
        log_line("Setting Bridged Interface. (%s)", iface.c_str());
        retval = step(modify({"--bridgeadapter1", value(iface)}), "set bridged interface", MUST);
        if (retval) return retval;
    } else {
        log_line("Setting Network Configuration for NAT.");
        retval = step(modify({"--nic1", "nat", "--natdnsproxy1", "on", "--cableconnected1", "off"}),
                      "set nat mode", MUST);
        if (retval) return retval;
    }

    if (job.enable_network) {
        log_line("Enabling VM Network Access.");
        retval = step(modify({"--cableconnected1", "on"}), "enable network", MUST);
    } else {
        log_line("Disabling VM Network Access.");
        retval = step(modify({"--cableconnected1", "off"}), "disable network", MUST);
    }
    if (retval) return retval;

    // Devices the guest has no use for; VirtualBox versions that lack one of
    // these options do not stop the build.
    log_line("Disabling USB Support for VM.");
    step(modify({"--usb", "off"}), "modifyusb", MAY_FAIL);
    log_line("Disabling COM Port Support for VM.");
    step(modify({"--uart1", "off", "--uart2", "off"}), "modifycom", MAY_FAIL);
    log_line("Disabling LPT Port Support for VM.");
    step(modify({"--lpt1", "off", "--lpt2", "off"}), "modifylpt", MAY_FAIL);
    log_line("Disabling Audio Support for VM.");
    step(modify({"--audio", "none"}), "modifyaudio", MAY_FAIL);
    log_line("Disabling Clipboard Support for VM.");
    step(modify({"--clipboard", "disabled"}), "modifyclipboard", MAY_FAIL);
    log_line("Disabling Drag and Drop Support for VM.");
    step(modify({"--draganddrop", "disabled"}), "modifydragdrop", MAY_FAIL);

    // Hardware acceleration.
    ACCELERATION_DECISION acceleration = decide_acceleration(task, atoi(cpu_count.c_str()));
    for (ACCELERATION_OFF reason : acceleration.reasons) {
        const ACCELERATION_OFF_TEXT& text = acceleration_off_text(reason);
        log_line("%s", text.log_line);
        if (text.note) log_line("%s", text.note);
    }
    bool disable_acceleration = acceleration.turned_off();
    if (disable_acceleration) {
        if (contains(job.os_name, "_64")) {
            log_line("ERROR: Invalid configuration.  VM type requires acceleration but the current configuration cannot support it.");
            return VM_RUN_NEEDS_ACCELERATION;
        }
        log_line("Disabling hardware acceleration support for virtualization.");
        retval = step(modify({"--hwvirtex", "off"}), "VT-x/AMD-V support", MUST);
        if (retval) return retval;
    }

    // Storage controllers.
    log_line("Adding storage controller(s) to VM.");
    VBM_COMMAND command = change({"storagectl", value(vm_name), "--name", value("Hard Disk Controller"), "--add",
                                  value(job.vm_disk_controller_type), "--controller",
                                  value(job.vm_disk_controller_model)});
    if (is_cached_bus(job.vm_disk_controller_type)) command << "--hostiocache" << "off";
    if (job.vm_disk_controller_type == "sata" || job.vm_disk_controller_type == "SATA") {
        command << word(virtualbox.sata_port_count_option) << "3";
    }
    retval = step(command, "add storage controller (fixed disk)", MUST);
    if (retval) return retval;

    if (job.enable_floppyio) {
        retval = step(change({"storagectl", value(vm_name), "--name", value("Floppy Controller"), "--add", "floppy"}),
                      "add storage controller (floppy)", MUST);
        if (retval) return retval;
    }

    // Media on the hard disk controller.
    // Port, device and type, then the medium.
    auto attach = [&](std::initializer_list<VBM_ARGUMENT> port_device_type, const std::string& medium,
                      const char* item) {
        VBM_COMMAND command = change({"storageattach", value(vm_name), "--storagectl", value("Hard Disk Controller")});
        for (const VBM_ARGUMENT& a : port_device_type) command << a;
        command << "--medium" << value(medium);
        return step(command, item, MUST);
    };
    bool have_additions = !virtualbox_guest_additions.empty();
    if (job.enable_isocontextualization) {
        log_line("Adding virtual ISO 9660 disk drive to VM. (%s)", iso_image_name.c_str());
        retval = attach({"--port", "0", "--device", "0", "--type", "dvddrive"}, slot_path(iso_image_name),
                        "storage attach (ISO 9660 image)");
        if (retval) return retval;
        if (have_additions) {
            log_line("Adding VirtualBox Guest Additions to VM.");
            retval = attach({"--port", "2", "--device", "0", "--type", "dvddrive"}, virtualbox_guest_additions,
                            "storage attach (guest additions image)");
            if (retval) return retval;
        }
        if (job.enable_cache_disk) {
            log_line("Adding virtual cache disk drive to VM. (%s)", cache_disk_name.c_str());
            retval = attach({"--port", "1", "--device", "0", "--type", "hdd", "--setuuid", value("")},
                            slot_path(cache_disk_name), "storage attach (cached disk)");
            if (retval) return retval;
        }
    } else {
        log_line("Adding virtual disk drive to VM. (%s)", disk_image_name.c_str());
        retval = attach({"--port", "0", "--device", "0", "--type", "hdd", "--setuuid", value("")},
                        slot_path(disk_image_name), "storage attach (fixed disk)");
        if (retval) return retval;
        if (have_additions) {
            log_line("Adding VirtualBox Guest Additions to VM.");
            retval = attach({"--port", "1", "--device", "0", "--type", "dvddrive"}, virtualbox_guest_additions,
                            "storage attach (guest additions image)");
            if (retval) return retval;
        }
    }

    // The floppy channel: a fresh, zeroed image on the host side.
    if (job.enable_floppyio) {
        floppy.reset(new FloppyIONS::FloppyIO(own_file(floppy_image_name).c_str(), 0));
        if (!floppy->ready()) {
            log_line("Creating virtual floppy image failed.");
            log_line("Error Code '%d' Error Message '%s'", floppy->errorCode,
                     floppy->errorText.c_str());
            return ERR_FWRITE;
        }
        log_line("Adding virtual floppy disk drive to VM.");
        retval = step(change({"storageattach", value(vm_name), "--storagectl", value("Floppy Controller"), "--port",
                              "0", "--device", "0", "--medium", value(slot_path(floppy_image_name))}),
                      "storage attach (floppy disk)", MUST);
        if (retval) return retval;
    }

    // The group that the network limit adjusts later.
    if (virtualbox.bandwidth_groups) {
        log_line("Adding network bandwidth throttle group to VM. (Defaulting to 1024GB)");
        retval = step(change({"bandwidthctl", value(vm_name), "add", value(vm_name + "_net"), "--type", "network",
                              "--limit", "1024G"}),
                      "network throttle group (add)", MUST);
        if (retval) return retval;
    }

    // Port forwarding; the web graphics rule comes last.
    if (job.enable_network) {
        if (job.pf_guest_port) {
            if (!job.pf_host_port) {
                int port = 0;
                retval = kovra_get_port(false, port);
                if (retval) return retval;
                job.pf_host_port = port;
            }
            VBOX_PORT_FORWARD pf;
            pf.guest_port = job.pf_guest_port;
            pf.host_port = job.pf_host_port;
            pf.is_remote = false;
            job.port_forwards.push_back(pf);
        }
        for (const VBOX_PORT_FORWARD& pf : job.port_forwards) {
            log_line("forwarding host port %d to guest port %d", pf.host_port, pf.guest_port);
            retval = step(modify({"--natpf1", value(forward_rule_text(pf))}), "add updated port forwarding rule", MUST);
            if (retval) return retval;
        }
    }

    // Remote desktop. It takes no authentication, so its server listens on
    // the loopback address only, where the client announces it. From
    // VirtualBox 7.2.6 the server is part of VirtualBox itself and the
    // extension pack no longer carries it.
    if (job.enable_remotedesktop) {
        log_line("Enabling remote desktop for VM.");
        bool built_in_server = virtualbox.built_in_remote_desktop;
        if (built_in_server) {
            log_line("Using the remote desktop server built into VirtualBox.");
        }
        if (!built_in_server && !is_extpack_installed()) {
            log_line("Required extension pack not installed, remote desktop not enabled.");
        } else {
            int port = 0;
            retval = kovra_get_port(false, port);
            if (retval) return retval;
            remote_desktop_port = port;
            retval = step(modify({"--vrde", "on", "--vrdeextpack", "default", "--vrdeauthlibrary", "default",
                                  "--vrdeauthtype", "null", "--vrdeport", word(std::to_string(remote_desktop_port)),
                                  "--vrdeaddress", "127.0.0.1"}),
                          "remote desktop", MUST);
            if (retval) return retval;
        }
    }

    // Shared folder: its code is the build's result.
    if (job.enable_shared_directory) {
        log_line("Enabling shared directory for VM.");
        return step(change({"sharedfolder", "add", value(vm_name), "--name", value("shared"), "--hostpath",
                            value(slot_dir + "/shared")}),
                    "enable shared dir", MUST);
    }
    return 0;
}

}  // namespace vboxmanage
