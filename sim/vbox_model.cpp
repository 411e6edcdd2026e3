/*
 * Derives a VM's folders from the path of its settings file, looks up its parts by linear search
 * and supplies the settings a new VM starts with. The lookups that return pointers point into the
 * machine's own vectors, so adding or removing snapshots or controllers can invalidate a pointer
 * obtained earlier. Hardware settings are held as strings, numbers and switches included.
 */
#include "vbox_model.h"

#include <cctype>

#include "vbox_fs.h"
#include "vbox_text.h"

namespace vboxsim {

std::string Machine::folder() const { return dir_name(settings_file); }

std::string Machine::log_folder() const { return folder() + "/Logs"; }

std::string Machine::snapshot_folder() const { return folder() + "/Snapshots"; }

Snapshot* Machine::find_snapshot(const std::string& id) {
    for (auto& s : snapshots)
        if (s.uuid == id) return &s;
    return nullptr;
}

StorageController* Machine::find_controller(const std::string& controller_name) {
    for (auto& c : hw.controllers)
        if (c.name == controller_name) return &c;
    return nullptr;
}

// A key stored with an empty value, such as "description" in a new VM, yields that empty string;
// def stands in only for a missing key.
std::string Machine::setting(const std::string& key, const std::string& def) const {
    auto it = hw.settings.find(key);
    return it == hw.settings.end() ? def : it->second;
}

// The comparison is exact and the names are lowercase. States outside the list, such as "saved",
// "aborted" and "poweroff", give false.
bool state_has_process(const std::string& state) {
    static const char* const with_process[] = {
        "starting",         "running",         "paused",         "stopping", "saving",
        "restoring",        "livesnapshotting", "deletingsnapshotlive", "deletingsnapshotlivepaused",
        "gurumeditation",
    };
    for (const char* s : with_process)
        if (state == s) return true;
    return false;
}

Hardware default_hardware() {
    Hardware hw;
    auto& s = hw.settings;
    s["description"] = "";
    s["memory"] = "128";
    s["vram"] = "8";
    s["cpus"] = "1";
    s["cpuexecutioncap"] = "100";
    s["hwvirtex"] = "on";
    s["nestedpaging"] = "on";
    s["pae"] = "on";
    s["longmode"] = "off";
    s["chipset"] = "piix3";
    s["firmware"] = "BIOS";
    s["acpi"] = "on";
    s["ioapic"] = "off";
    s["rtcuseutc"] = "off";
    s["boot1"] = "floppy";
    s["boot2"] = "dvd";
    s["boot3"] = "disk";
    s["boot4"] = "none";
    for (int n = 1; n <= 8; ++n) {
        s[strprintf("nic%d", n)] = n == 1 ? "nat" : "none";
        s[strprintf("nictype%d", n)] = "82540EM";
        s[strprintf("cableconnected%d", n)] = "on";
        s[strprintf("nicspeed%d", n)] = "0";
        s[strprintf("bridgeadapter%d", n)] = "";
        s[strprintf("natdnsproxy%d", n)] = "off";
        s[strprintf("natdnshostresolver%d", n)] = "off";
        s[strprintf("bandwidthgroup%d", n)] = "none";
        // The address is a fixed prefix plus the first six characters of a fresh UUID in
        // uppercase: "3fa9c1..." gives "0800273FA9C1", twelve characters without separators.
        std::string mac = lower(make_uuid()).substr(0, 6);
        for (auto& c : mac) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        s[strprintf("macaddress%d", n)] = "080027" + mac;
    }
    s["usb"] = "off";
    s["ehci"] = "off";
    s["uart1"] = "off";
    s["uart2"] = "off";
    s["lpt1"] = "off";
    s["lpt2"] = "off";
    s["audio"] = "pulse";
    s["clipboard"] = "disabled";
    s["draganddrop"] = "disabled";
    s["vrde"] = "off";
    s["vrdeport"] = "3389";
    s["vrdeaddress"] = "";
    s["vrdeauthtype"] = "null";
    s["vrdeauthlibrary"] = "default";
    s["vrdeextpack"] = "default";
    return hw;
}

}  // namespace vboxsim
