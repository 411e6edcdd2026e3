// "showvminfo": the VM's settings and state, human-readable or as
// machine-readable key="value" lines.
#include "vbox_cmd.h"
#include "vbox_errors.h"
#include "vbox_fs.h"
#include "vbox_registry.h"
#include "vbox_ostypes.h"
#include "vbox_text.h"
#include "vbox_vmlog.h"

namespace vboxsim {

namespace {

// Prints a VM's settings and state, or one of its log files. cmd_showvminfo parses the options,
// loads the machine and appends the result of one of two renderers to ctx.out: machine_readable
// for key="value" lines, human_readable for labelled text. Both read the same settings strings
// that modifyvm writes, and neither changes the machine. The renderers are separate, so a new
// setting has to be added to each. The storage listing walks slots by port and device, with two
// devices per port on IDE and floppy controllers and one on others.
int devices_per_port(const StorageController& c) { return c.bus == "IDE" || c.bus == "Floppy" ? 2 : 1; }

// Returns nullptr when nothing is attached at that slot. The pointer refers into m's own
// attachment list, so it holds only while that list is unchanged.
const Attachment* attachment_at(const Machine& m, const std::string& ctl, int port, int device) {
    for (const auto& a : m.hw.attachments)
        if (a.controller == ctl && a.port == port && a.device == device) return &a;
    return nullptr;
}

// Escapes the value but not the key, so keys have to be plain text. q("chipset", "ich9") gives
// chipset="ich9" and a newline.
std::string q(const std::string& key, const std::string& value) { return key + "=\"" + mr_escape(value) + "\"\n"; }

// Builds the whole listing as one string, in a fixed order of keys. Most values go through q; a
// few numbers, such as memory and cpus, are written bare without quotes.
std::string machine_readable(const Store& store, const Machine& m) {
    std::string o;
    auto s = [&](const char* key) { return m.setting(key); };
    o += q("name", m.name);
    o += q("groups", "/");
    // Prints the description that belongs to the type, not the identifier stored by "modifyvm
    // --ostype".
    o += q("ostype", ostype_description(m.ostype));
    o += q("UUID", m.uuid);
    o += q("CfgFile", m.settings_file);
    o += q("SnapFldr", m.snapshot_folder());
    o += q("LogFldr", m.log_folder());
    // The machine has one UUID here, so the hardware UUID repeats it.
    o += q("hardwareuuid", m.uuid);
    o += "memory=" + s("memory") + "\n";
    o += "vram=" + s("vram") + "\n";
    o += "cpuexecutioncap=" + s("cpuexecutioncap") + "\n";
    o += q("chipset", s("chipset"));
    o += q("firmware", s("firmware"));
    o += "cpus=" + s("cpus") + "\n";
    o += q("pae", s("pae"));
    o += q("longmode", s("longmode"));
    for (const char* b : {"boot1", "boot2", "boot3", "boot4"}) o += q(b, s(b));
    o += q("acpi", s("acpi"));
    o += q("ioapic", s("ioapic"));
    o += q("rtcuseutc", s("rtcuseutc"));
    o += q("hwvirtex", s("hwvirtex"));
    o += q("nestedpaging", s("nestedpaging"));
    o += q("VMState", m.state);
    o += q("VMStateChangeTime", iso_time(m.last_state_change));
    o += q("description", s("description"));
    // Controller keys count from 0, unlike the shared folder and bandwidth group keys further
    // down, which count from 1.
    for (size_t i = 0; i < m.hw.controllers.size(); ++i) {
        const auto& c = m.hw.controllers[i];
        o += q(strprintf("storagecontrollername%zu", i), c.name);
        o += q(strprintf("storagecontrollertype%zu", i), c.model);
        o += q(strprintf("storagecontrollerinstance%zu", i), "0");
        // Both port count keys come from the same field, so they agree for every controller.
        o += q(strprintf("storagecontrollermaxportcount%zu", i), std::to_string(c.port_count));
        o += q(strprintf("storagecontrollerportcount%zu", i), std::to_string(c.port_count));
        o += q(strprintf("storagecontrollerbootable%zu", i), c.bootable ? "on" : "off");
        o += q(strprintf("storagecontrollerhostiocache%zu", i), c.host_io_cache ? "on" : "off");
    }
    // A second pass, so that slots follow the properties of all controllers. Every slot gets a
    // line, used or not: an IDE controller with two ports yields 0-0, 0-1, 1-0 and 1-1.
    for (const auto& c : m.hw.controllers)
        for (int p = 0; p < c.port_count; ++p)
            for (int d = 0; d < devices_per_port(c); ++d) {
                const Attachment* a = attachment_at(m, c.name, p, d);
                // The key carries its own quotes because it contains the controller's name, which
                // is why these lines are built by hand and not with q.
                std::string key = strprintf("\"%s-%d-%d\"", c.name.c_str(), p, d);
                if (!a) {
                    // "none" means that no drive is attached at the slot, while "emptydrive" below
                    // means a drive that holds no medium.
                    o += key + "=\"none\"\n";
                } else if (a->medium.empty()) {
                    o += key + "=\"emptydrive\"\n";
                } else {
                    // The attachment stores just the medium's UUID, so the path has to be looked
                    // up in the registry. If no entry matches, the stored value itself is printed.
                    const Medium* md = nullptr;
                    for (const auto& x : store.reg.media)
                        if (x.uuid == a->medium) md = &x;
                    o += key + "=\"" + mr_escape(md ? md->location : a->medium) + "\"\n";
                    // The UUID sits under a key with the slot at the end: controller "SATA", port
                    // 1, device 0 gives "SATA-ImageUUID-1-0".
                    o += strprintf("\"%s-ImageUUID-%d-%d\"=\"%s\"\n", c.name.c_str(), p, d, a->medium.c_str());
                }
            }
    // The same 1 to 8 range that find_option accepts for per-adapter options.
    for (int n = 1; n <= 8; ++n) {
        // The temporary string behind c_str() lives until the end of the full expression, so it
        // outlasts the call to s.
        std::string nic = s(strprintf("nic%d", n).c_str());
        if (nic == "nat") o += q(strprintf("natnet%d", n), "nat");
        if (nic == "bridged") o += q(strprintf("bridgeadapter%d", n), s(strprintf("bridgeadapter%d", n).c_str()));
        // This test is made twice so that the nic line itself lands between the address and cable
        // lines and the type and speed lines. A disabled adapter prints that one line alone.
        if (nic != "none") {
            o += q(strprintf("macaddress%d", n), s(strprintf("macaddress%d", n).c_str()));
            o += q(strprintf("cableconnected%d", n), s(strprintf("cableconnected%d", n).c_str()));
        }
        o += q(strprintf("nic%d", n), nic);
        if (nic != "none") {
            o += q(strprintf("nictype%d", n), s(strprintf("nictype%d", n).c_str()));
            o += q(strprintf("nicspeed%d", n), s(strprintf("nicspeed%d", n).c_str()));
            if (nic == "nat") o += q(strprintf("natdnsproxy%d", n), s(strprintf("natdnsproxy%d", n).c_str()));
            o += q(strprintf("bandwidthgroup%d", n), s(strprintf("bandwidthgroup%d", n).c_str()));
        }
        // Forwarding rules exist for adapter 1 alone. They are printed here whatever its
        // attachment is, even when it is "none".
        if (n == 1)
            for (size_t r = 0; r < m.hw.natpf1.size(); ++r) {
                const auto& rule = m.hw.natpf1[r];
                // The value has the field order that "modifyvm --natpf1" reads. A first rule "web"
                // from 8080 to 80 without IPs gives Forwarding(0)="web,tcp,,8080,,80".
                o += q(strprintf("Forwarding(%zu)", r),
                       strprintf("%s,%s,%s,%d,%s,%d", rule.name.c_str(), rule.proto.c_str(), rule.host_ip.c_str(),
                                 rule.host_port, rule.guest_ip.c_str(), rule.guest_port));
            }
    }
    for (const char* k : {"uart1", "uart2", "lpt1", "lpt2", "audio", "clipboard", "draganddrop"}) o += q(k, s(k));
    // The line is left out altogether when the state has no VM process behind it.
    if (state_has_process(m.state)) o += q("SessionName", "headless");
    o += q("vrde", s("vrde"));
    if (s("vrde") == "on") {
        // One setting feeds two keys: vrdeport is written bare and vrdeports quoted, so a list of
        // ports appears in both.
        o += "vrdeport=" + s("vrdeport") + "\n";
        o += q("vrdeports", s("vrdeport"));
        o += q("vrdeaddress", s("vrdeaddress").empty() ? "0.0.0.0" : s("vrdeaddress"));
        o += q("vrdeauthtype", s("vrdeauthtype"));
        o += q("vrdeauthlibrary", s("vrdeauthlibrary"));
        o += q("vrdeextpack", s("vrdeextpack"));
    }
    o += q("usb", s("usb"));
    o += q("ehci", s("ehci"));
    for (size_t i = 0; i < m.hw.shared_folders.size(); ++i) {
        o += q(strprintf("SharedFolderNameMachineMapping%zu", i + 1), m.hw.shared_folders[i].name);
        o += q(strprintf("SharedFolderPathMachineMapping%zu", i + 1), m.hw.shared_folders[i].host_path);
    }
    for (size_t i = 0; i < m.hw.bandwidth_groups.size(); ++i) {
        const auto& g = m.hw.bandwidth_groups[i];
        o += q(strprintf("BandwidthGroupName%zu", i + 1), g.name);
        o += q(strprintf("BandwidthGroupType%zu", i + 1), g.type);
        o += q(strprintf("BandwidthGroupLimit%zu", i + 1), g.limit);
        // The numeric limit goes next to the textual one above, bare and in bytes per second.
        o += strprintf("BandwidthGroupMaxBytesPerSec%zu=%lld\n", i + 1, g.bytes_per_sec);
    }
    o += snapshot_listing(m, true, false);
    return o;
}

// Covers largely the same data as machine_readable but is more selective: it lists attachments
// that exist instead of walking all slots, and gives disabled adapters one short line.
std::string human_readable(const Store& store, const Machine& m) {
    std::string o;
    auto s = [&](const char* key) { return m.setting(key); };
    // Pads the label to 17 columns. A longer one is not cut, so the value of "Drag and drop
    // Mode:", 19 characters, follows it without a space.
    auto line = [&](const char* label, const std::string& value) { o += strprintf("%-17s%s\n", label, value.c_str()); };
    line("Name:", m.name);
    line("Groups:", "/");
    line("Guest OS:", ostype_description(m.ostype));
    line("UUID:", m.uuid);
    line("Config file:", m.settings_file);
    line("Snapshot folder:", m.snapshot_folder());
    line("Log folder:", m.log_folder());
    line("Hardware UUID:", m.uuid);
    line("Memory size:", s("memory") + "MB");
    line("VRAM size:", s("vram") + "MB");
    line("CPU exec cap:", s("cpuexecutioncap") + "%");
    line("Chipset:", s("chipset"));
    line("Firmware:", s("firmware"));
    line("Number of CPUs:", s("cpus"));
    line("PAE:", s("pae"));
    line("Long Mode:", s("longmode"));
    for (int b = 1; b <= 4; ++b) line(strprintf("Boot Device (%d):", b).c_str(), s(strprintf("boot%d", b).c_str()));
    line("ACPI:", s("acpi"));
    line("IOAPIC:", s("ioapic"));
    line("Time offset:", "0ms");
    line("RTC:", s("rtcuseutc") == "on" ? "UTC" : "local time");
    line("Hardw. virt.ext:", s("hwvirtex"));
    line("Nested Paging:", s("nestedpaging"));
    line("State:", state_text(m.state) + " (since " + iso_time(m.last_state_change) + ")");
    // The description can span several lines, so it starts on a line of its own below the label
    // and adds nothing when empty.
    line("Description:", "");
    if (!s("description").empty()) o += s("description") + "\n";
    for (size_t i = 0; i < m.hw.controllers.size(); ++i) {
        const auto& c = m.hw.controllers[i];
        o += strprintf("Storage Controller Name (%zu):            %s\n", i, c.name.c_str());
        o += strprintf("Storage Controller Type (%zu):            %s\n", i, c.model.c_str());
        o += strprintf("Storage Controller Port Count (%zu):      %d\n", i, c.port_count);
        o += strprintf("Storage Controller Host I/O Caching (%zu): %s\n", i, c.host_io_cache ? "on" : "off");
    }
    for (const auto& a : m.hw.attachments) {
        // Starts with the fallback, "Empty" or the bare stored UUID, and the loop replaces it with
        // path and UUID if the registry knows the medium.
        std::string where = a.medium.empty() ? "Empty" : a.medium;
        for (const auto& md : store.reg.media)
            if (md.uuid == a.medium) where = md.location + " (UUID: " + md.uuid + ")";
        o += strprintf("%s (%d, %d): %s\n", a.controller.c_str(), a.port, a.device, where.c_str());
    }
    for (int n = 1; n <= 8; ++n) {
        std::string nic = s(strprintf("nic%d", n).c_str());
        std::string label = strprintf("NIC %d:", n);
        if (nic == "none") {
            line(label.c_str(), "disabled");
            // Leaving the round here also skips the NAT rules below, so unlike the
            // machine-readable form they stay hidden while adapter 1 is disabled.
            continue;
        }
        // NAT and bridged adapters get a display name; any other attachment is printed as stored.
        std::string attachment = nic == "nat" ? "NAT"
                                 : nic == "bridged" ? "Bridged Interface '" + s(strprintf("bridgeadapter%d", n).c_str()) + "'"
                                                    : nic;
        // The speed is divided by 1000 with whole numbers to print Mbps: a stored 1000000 shows as
        // 1000, and 1500 shows as 1. An empty setting counts as 0, since atoll returns 0 for it.
        line(label.c_str(),
             "MAC: " + s(strprintf("macaddress%d", n).c_str()) + ", Attachment: " + attachment +
                 ", Cable connected: " + s(strprintf("cableconnected%d", n).c_str()) + ", Trace: off (file: none), Type: " +
                 s(strprintf("nictype%d", n).c_str()) + ", Reported speed: " +
                 std::to_string(atoll(s(strprintf("nicspeed%d", n).c_str()).c_str()) / 1000) +
                 " Mbps, Boot priority: 0, Promisc Policy: deny, Bandwidth group: " +
                 s(strprintf("bandwidthgroup%d", n).c_str()));
        if (n == 1)
            for (size_t r = 0; r < m.hw.natpf1.size(); ++r) {
                const auto& rule = m.hw.natpf1[r];
                o += strprintf("NIC 1 Rule(%zu):   name = %s, protocol = %s, host ip = %s, host port = %d, guest ip = "
                               "%s, guest port = %d\n",
                               r, rule.name.c_str(), rule.proto.c_str(), rule.host_ip.c_str(), rule.host_port,
                               rule.guest_ip.c_str(), rule.guest_port);
            }
    }
    // When a port is not "off", the setting is the pair that modifyvm joined with a comma, and it
    // is printed in that form.
    line("UART 1:", s("uart1") == "off" ? "disabled" : s("uart1"));
    line("UART 2:", s("uart2") == "off" ? "disabled" : s("uart2"));
    line("LPT 1:", s("lpt1") == "off" ? "disabled" : s("lpt1"));
    line("LPT 2:", s("lpt2") == "off" ? "disabled" : s("lpt2"));
    line("Audio:", s("audio") == "none" ? "disabled" : "enabled (Driver: " + s("audio") + ")");
    line("Clipboard Mode:", s("clipboard"));
    line("Drag and drop Mode:", s("draganddrop"));
    if (state_has_process(m.state)) line("Session name:", "headless");
    if (s("vrde") == "on")
        line("VRDE:", "enabled (Address 0.0.0.0, Ports " + s("vrdeport") + ", MultiConn: off, ReuseSingleConn: off, "
                      "Authentication type: " + s("vrdeauthtype") + ")");
    else
        line("VRDE:", "disabled");
    line("USB:", s("usb") == "on" ? "enabled" : "disabled");
    o += "\nShared folders:  ";
    if (m.hw.shared_folders.empty()) o += "<none>\n";
    else {
        o += "\n\n";
        for (const auto& f : m.hw.shared_folders)
            o += "Name: '" + f.name + "', Host path: '" + f.host_path + "' (machine mapping), " +
                 (f.writable ? "writable" : "readonly") + "\n";
    }
    o += "\nBandwidth groups:  ";
    if (m.hw.bandwidth_groups.empty()) o += "<none>\n";
    else {
        o += "\n\n";
        for (const auto& g : m.hw.bandwidth_groups)
            o += "Name: '" + g.name + "', Type: " + g.type + ", Limit: " + g.limit + "\n";
    }
    o += "\n";
    // The heading depends on there being snapshots. Descriptions are left out, as the last
    // argument is false.
    if (!m.snapshots.empty()) o += "Snapshots:\n\n" + snapshot_listing(m, false, false) + "\n";
    return o;
}

}  // namespace

// Lists just the states whose stored name needs spaces. Others come back unchanged, so a new state
// needs an entry only if it should read differently. The snapshot commands use it in their error
// messages too.
std::string state_text(const std::string& state) {
    if (state == "poweroff") return "powered off";
    if (state == "gurumeditation") return "guru meditation";
    if (state == "livesnapshotting") return "live snapshotting";
    if (state == "deletingsnapshotlive") return "deleting snapshot live";
    if (state == "deletingsnapshotlivepaused") return "deleting snapshot live paused";
    return state;
}

void cmd_showvminfo(Context& ctx) {
    std::string id = ctx.arg(1, "VM name");
    bool mr = false;
    // -1 means that --log was not given, because 0 is itself a valid log index.
    long long log_index = -1;
    for (size_t i = 2; i < ctx.args.size(); ++i) {
        const std::string& a = ctx.args[i];
        if (a == "--machinereadable") mr = true;
        else if (a == "--details") continue;
        else if (a == "--log") log_index = parse_ranged("--log", ctx.value(i), 0, 3);
        else throw SyntaxError{"Invalid parameter '" + a + "'"};
    }
    Store store(ctx.home);
    Machine& m = require_machine(store, id);
    // A requested log replaces the listing, so --machinereadable has no effect together with
    // --log.
    if (log_index >= 0) {
        // Index 0 is the log path as it stands; higher ones add a suffix, so index 2 reads the
        // file ending in ".2".
        std::string path = vm_log_path(m) + (log_index ? "." + std::to_string(log_index) : "");
        std::string text;
        if (!read_file(path, text))
            throw ComError{VBOX_E_IPRT_ERROR, "Could not open the log file '" + path + "' (VERR_FILE_NOT_FOUND)",
                           "MachineWrap", "IMachine", "ReadLog"};
        ctx.out += text;
        return;
    }
    ctx.out += mr ? machine_readable(store, m) : human_readable(store, m);
}

}  // namespace vboxsim
