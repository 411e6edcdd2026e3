// What the stand-in knows about VMs and media: the records kept in the
// per-user registry and in each VM's settings file.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vboxsim {

// A NAT port-forwarding rule of a network adapter.
struct NatRule {
    std::string name, proto, host_ip, guest_ip;
    int host_port = 0, guest_port = 0;
};

struct StorageController {
    std::string name;
    std::string bus;    // "IDE", "SATA", "SCSI", "SAS", "Floppy", "USB", "PCIe"
    std::string model;  // "PIIX4", "IntelAhci", "LsiLogic", "I82078", ...
    int port_count = 0;
    bool host_io_cache = true;
    bool bootable = true;
};

// A device slot of a controller and the medium in it.
struct Attachment {
    std::string controller;
    int port = 0, device = 0;
    std::string type;    // "hdd", "dvddrive", "fdd"
    std::string medium;  // UUID of the medium; empty for an empty drive
};

struct SharedFolder {
    std::string name, host_path;
    bool writable = true, automount = false;
};

struct BandwidthGroup {
    std::string name, type;  // type "Network" or "Disk"
    std::string limit;       // as given, e.g. "1024G", "512K"
    long long bytes_per_sec = 0;
};

// Everything a snapshot captures and restores.
struct Hardware {
    std::map<std::string, std::string> settings;  // keyed as showvminfo prints them
    std::vector<NatRule> natpf1;
    std::vector<StorageController> controllers;
    std::vector<Attachment> attachments;
    std::vector<SharedFolder> shared_folders;
    std::vector<BandwidthGroup> bandwidth_groups;
};

struct Snapshot {
    std::string uuid, name, description, parent;  // parent: UUID, empty for a root
    double time_stamp = 0;
    bool online = false;     // taken from a running or paused VM
    std::string state_file;  // its saved guest state, when online
    Hardware hardware;
};

// The VM's process and session as the registry tracks them while it runs.
struct Runtime {
    int vm_pid = 0;
    unsigned long long vm_pid_start = 0;  // start time of vm_pid, against pid reuse
    int guest_pgid = 0;
    unsigned long long guest_start = 0;
    int session_pid = 0;  // the startvm invocation while the VM is starting
    double started_at = 0;
    std::string prior_state;  // state before "starting", restored when a start fails
};

struct Machine {
    std::string uuid, name, ostype, settings_file;
    Hardware hw;
    std::vector<Snapshot> snapshots;
    std::string current_snapshot;  // UUID or empty
    std::string state = "poweroff";
    std::string state_file;  // saved guest state while "saved"
    double last_state_change = 0;
    Runtime rt;

    // Directory holding the settings file.
    std::string folder() const;
    // Folder of the VM's logs ("Logs" beside the settings file).
    std::string log_folder() const;
    // Folder of snapshots and saved states.
    std::string snapshot_folder() const;
    // The snapshot with that UUID, or null.
    Snapshot* find_snapshot(const std::string& uuid);
    // The controller of that name, or null.
    StorageController* find_controller(const std::string& name);
    // Scalar setting, or def.
    std::string setting(const std::string& key, const std::string& def = "") const;
};

// A disk, DVD or floppy image known to the registry.
struct Medium {
    std::string uuid, location;
    std::string kind;  // "HardDisk", "DVD", "Floppy"
};

struct Registry {
    std::vector<Machine> machines;
    std::vector<Medium> media;
    double svc_started = 0;                  // when VBoxSVC.log was begun
    std::map<std::string, int> fault_use;    // injected-fault rule text -> times used
};

// States in which a VM process exists.
bool state_has_process(const std::string& state);
// Default settings of a newly created VM.
Hardware default_hardware();

}  // namespace vboxsim
