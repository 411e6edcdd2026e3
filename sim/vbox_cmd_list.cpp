// "--version" and the "list" command.
#include "vbox_cmd.h"
#include "vbox_errors.h"
#include "vbox_fs.h"
#include "vbox_host.h"
#include "vbox_ostypes.h"
#include "vbox_profile.h"
#include "vbox_registry.h"
#include "vbox_text.h"

namespace vboxsim {

void cmd_version(Context& ctx) {
    // A configured version replaces the whole line, and an empty one prints nothing at all.
    if (const FaultRule* r = ctx.faults.setting("version")) {
        if (!r->rest.empty()) ctx.out += r->rest + "\n";
        return;
    }
    Profile p = profile_of(ctx.faults);
    // The revision follows the version directly, with only an "r" between them.
    ctx.out += p.version() + "r" + p.revision + "\n";
}

namespace {

std::string cpu_description() {
    std::string info;
    // The first "model name" line decides, and the text after its colon is used. If there were no
    // colon, npos + 1 wraps to 0 and the whole line would be kept. Systems without such a line or
    // file get the fallback text.
    if (read_file("/proc/cpuinfo", info))
        for (const auto& line : split(info, '\n'))
            if (starts_with(line, "model name")) return trim(line.substr(line.find(':') + 1));
    return "Unknown CPU";
}

void list_hostinfo(Context& ctx) {
    const FaultRule* r = ctx.faults.setting("hostinfo");
    // The "hostinfo" setting picks a variant: "empty" prints nothing, "warning" puts the driver
    // warning before the normal listing, and "noprocessorcount" drops two of the count lines.
    // Other values change nothing.
    std::string mode = r ? r->rest : "";
    if (mode == "empty") return;
    std::string& o = ctx.out;
    if (mode == "warning") o += driver_warning_text("oracle");
    HostFacts host = host_facts();
    long cpus = host.cpus;
    unsigned long long total_mb = host.total_mb;
    unsigned long long free_mb = host.free_mb;
    o += "Host Information:\n\n";
    // 23 characters is the length of YYYY-MM-DDTHH:MM:SS.mmm, so anything after the milliseconds
    // is cut and a plain Z is added.
    o += "Host time: " + iso_time(now_seconds()).substr(0, 23) + "Z\n";
    o += strprintf("Processor online count: %ld\n", cpus);
    // Processors and cores are both reported from the same figure, so the four count lines agree
    // with each other and with the number of entries in the loop below.
    if (mode != "noprocessorcount")
        o += label(ctx.faults, "Processor count:", "Число процессоров:") + strprintf(" %ld\n", cpus);
    o += strprintf("Processor online core count: %ld\n", cpus);
    if (mode != "noprocessorcount") o += strprintf("Processor core count: %ld\n", cpus);
    o += "Processor supports HW virtualization: yes\nProcessor supports PAE: yes\n"
         "Processor supports long mode: yes\nProcessor supports nested paging: yes\n";
    o += strprintf("Memory size: %llu MByte\nMemory available: %llu MByte\n", total_mb, free_mb);
    o += strprintf("Operating system: %s\nOperating system version: %s\n", host.os_name.c_str(), host.os_release.c_str());
    // Read once before the loop, since each processor is listed with the same description.
    std::string desc = cpu_description();
    for (long i = 0; i < cpus; ++i)
        o += strprintf("Processor#%ld speed: unknown\nProcessor#%ld description: %s\n", i, i, desc.c_str());
}

void list_extpacks(Context& ctx) {
    const FaultRule* r = ctx.faults.setting("extpacks");
    // This setting gives the listing of a host with no pack installed; otherwise exactly one pack
    // is reported.
    if (r && r->rest == "none") {
        ctx.out += "Extension Packs: 0\n";
        return;
    }
    Profile p = profile_of(ctx.faults);
    // From 7.2.6 the remote-desktop server is part of VirtualBox: the pack
    // no longer names a module for it.
    std::string module = p.vrde_module();
    // An empty module name leaves the VRDE line blank and also takes "VirtualBox RDP" out of the
    // description, so the two lines stay consistent.
    ctx.out += "Extension Packs: 1\n"
               "Pack no. 0:   " + p.extpack_name() + "\n"
               "Version:      " + p.version() + "\n"
               "Revision:     " + p.revision + "\n"
               "Edition:      \n"
               "Description:  USB 2.0 and USB 3.0 Host Controller, Host Webcam, " +
               std::string(module.empty() ? "" : "VirtualBox RDP, ") + "PXE ROM, Disk Encryption, NVMe.\n"
               "VRDE Module:  " + module + "\n"
               "Usable:       true\n"
               "Why unusable: \n";
}

void list_systemproperties(Context& ctx) {
    // getenv returns null if HOME is unset. The format call below replaces that with an empty
    // string, because a null pointer must not be passed for %s.
    const char* home = getenv("HOME");
    std::string& o = ctx.out;
    Profile p = profile_of(ctx.faults);
    o += "API version:                     " + p.api_version() + "\n";
    // The text is a format string with two %s, filled in order by the home directory and the pack
    // name. A new line that contains a percent sign has to double it, and a new %s must keep the
    // arguments in step.
    o += strprintf(
                   "Minimum guest RAM size:          4 Megabytes\n"
                   "Maximum guest RAM size:          2097152 Megabytes\n"
                   "Minimum video RAM size:          0 Megabytes\n"
                   "Maximum video RAM size:          256 Megabytes\n"
                   "Minimum guest CPU count:         1\n"
                   "Maximum guest CPU count:         32\n"
                   "Virtual disk limit (info):       2199023255552 Bytes\n"
                   "Maximum Serial Port count:       4\n"
                   "Maximum Parallel Port count:     2\n"
                   "Maximum Boot Position:           4\n"
                   "Maximum IDE Controllers:         1\n"
                   "Maximum IDE Port count:          2\n"
                   "Maximum Devices per IDE Port:    2\n"
                   "Maximum SATA Controllers:        8\n"
                   "Maximum SATA Port count:         30\n"
                   "Maximum Devices per SATA Port:   1\n"
                   "Maximum Floppy Controllers:      1\n"
                   "Maximum Floppy Port count:       1\n"
                   "Maximum Devices per Floppy Port: 2\n"
                   "Default machine folder:          %s/VirtualBox VMs\n"
                   "Raw-mode Supported:              no\n"
                   "Exclusive HW virtualization use: on\n"
                   "Default hard disk format:        VDI\n"
                   "VRDE auth library:               VBoxAuth\n"
                   "Webservice auth. library:        VBoxAuth\n"
                   "Remote desktop ExtPack:          %s\n"
                   "Log history count:               3\n"
                   "Default frontend:                \n"
                   "Autostart database path:         \n",
                   home ? home : "", p.extpack_name().c_str());
    const FaultRule* r = ctx.faults.setting("guestadditions");
    // With the setting "none" the line is left out altogether, in keeping with
    // guest_additions_path, which returns an empty path in that case.
    if (!(r && r->rest == "none"))
        o += label(ctx.faults, "Default Guest Additions ISO:     ", "ISO Дополнений Гостевой ОС по умолчанию: ") +
             guest_additions_path(ctx.faults) + "\n";
    o += "Logging Level:                   all\n";
}

std::vector<std::string> bridged_interfaces(const Faults& faults) {
    std::vector<std::string> names;
    // A configured list replaces the host's real interfaces. Items are trimmed and blank ones
    // dropped, so "eth0, ,eth1" gives two names, while "none" gives an empty list.
    if (const FaultRule* r = faults.setting("bridgedifs")) {
        if (r->rest != "none")
            for (const auto& n : split(r->rest, ','))
                if (!trim(n).empty()) names.push_back(trim(n));
        return names;
    }
    return host_interfaces();
}

void list_bridgedifs(Context& ctx) {
    // Feeds both the fallback address and the GUID, so it has to advance once for each interface.
    int index = 0;
    for (const auto& name : bridged_interfaces(ctx.faults)) {
        std::string mac = interface_mac(name);
        // Used when no hardware address is found: the second interface gets 02:00:00:00:00:01. The
        // leading 02 marks a locally administered address, and the mask keeps the last part to two
        // digits.
        if (mac.empty()) mac = strprintf("02:00:00:00:00:%02x", index & 0xff);
        std::string guid;
        // The first four bytes of the name become eight hex digits, padded with zeros: "eth0"
        // gives 65746830 and "lo" gives 6c6f0000. The mask stops a negative char from being
        // widened to more than two digits.
        for (size_t i = 0; i < 4; ++i) guid += strprintf("%02x", i < name.size() ? name[i] & 0xff : 0);
        ctx.out += label(ctx.faults, "Name:            ", "Имя:             ") + name + "\n";
        // The index at the end keeps GUIDs apart when names share their first four characters, as
        // enp0s3 and enp0s8 do. The same interface list in the same order gives the same GUIDs on
        // each run.
        ctx.out += "GUID:            " + guid + "-0000-4000-8000-" + strprintf("%012x", index) + "\n";
        ctx.out += "DHCP:            Disabled\n"
                   "IPAddress:       0.0.0.0\n"
                   "NetworkMask:     0.0.0.0\n"
                   "IPV6Address:     \n"
                   "IPV6NetworkMaskPrefixLength: 0\n";
        ctx.out += "HardwareAddress: " + mac + "\n";
        ctx.out += "MediumType:      Ethernet\nWireless:        No\nStatus:          Up\n";
        // The extra newline leaves the blank line that separates one interface from the next.
        ctx.out += "VBoxNetworkName: HostInterfaceNetworking-" + name + "\n\n";
        ++index;
    }
}

void list_vms(Context& ctx, bool running_only) {
    Store store(ctx.home);
    // The running list leaves out machines that are still starting, the same rule require_running
    // applies.
    for (const auto& m : store.reg.machines)
        if (!running_only || (state_has_process(m.state) && m.state != "starting"))
            ctx.out += "\"" + m.name + "\" {" + m.uuid + "}\n";
}

void list_media(Context& ctx, const std::string& kind) {
    Store store(ctx.home);
    for (const auto& md : store.reg.media) {
        // The comparison is exact, so the kind has to be spelled as cmd_list passes it: HardDisk,
        // DVD or Floppy.
        if (md.kind != kind) continue;
        ctx.out += "UUID:           " + md.uuid + "\n";
        if (kind == "HardDisk") ctx.out += "Parent UUID:    base\n";
        // Worked out from the disk at each listing rather than stored, so a deleted image shows up
        // as inaccessible at once.
        ctx.out += std::string("State:          ") + (path_exists(md.location) ? "created" : "inaccessible") + "\n";
        if (kind == "HardDisk") ctx.out += "Type:           normal (base)\n";
        ctx.out += "Location:       " + md.location + "\n";
        // The size is rounded up to whole megabytes by adding one byte less than a megabyte first:
        // 1048576 bytes give 1, 1048577 give 2, and an empty file gives 0.
        if (kind == "HardDisk")
            ctx.out += strprintf("Storage format: VDI\nCapacity:       %lld MBytes\nEncryption:     disabled\n",
                                 (file_size_of(md.location) + 1048575) / 1048576);
        ctx.out += "\n";
    }
}

}  // namespace

void cmd_list(Context& ctx) {
    size_t i = 1;
    // These flags are accepted before the list type and have no effect on the output. If nothing
    // follows them, the lookup below reports a missing list type.
    while (i < ctx.args.size() && (ctx.args[i] == "--long" || ctx.args[i] == "-l" || ctx.args[i] == "--sorted" ||
                                   ctx.args[i] == "-s"))
        ++i;
    std::string what = ctx.arg(i, "list type");
    // Each branch only appends to ctx.out; the three media types share one function and differ in
    // the kind they pass.
    if (what == "hostinfo") list_hostinfo(ctx);
    else if (what == "extpacks") list_extpacks(ctx);
    else if (what == "systemproperties") list_systemproperties(ctx);
    else if (what == "bridgedifs") list_bridgedifs(ctx);
    else if (what == "ostypes") ctx.out += ostype_listing();
    else if (what == "vms") list_vms(ctx, false);
    else if (what == "runningvms") list_vms(ctx, true);
    else if (what == "hdds") list_media(ctx, "HardDisk");
    else if (what == "dvds") list_media(ctx, "DVD");
    else if (what == "floppies") list_media(ctx, "Floppy");
    else throw SyntaxError{"Unknown subcommand '" + what + "'"};
}

}  // namespace vboxsim
