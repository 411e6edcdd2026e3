/*
 * Converts the registry and single VM settings files to XML text and back by way of an XmlNode
 * tree. Both kinds of document share the machine, snapshot, hardware and media helpers, so an
 * attribute changed in a writer needs the same change in its reader. The registry wraps a machine
 * in an entry that carries its exact state, times and process ids. A settings file holds just a
 * reduced state, and adds the media the VM uses.
 */
#include "vbox_model_xml.h"

#include <cstdlib>
#include <set>

#include "vbox_text.h"

namespace vboxsim {

namespace {

// An empty UUID stays empty instead of becoming "{}", so the medium of an empty drive is written
// as an empty attribute.
std::string braced(const std::string& uuid) { return uuid.empty() ? "" : "{" + uuid + "}"; }

// Text that normalize_uuid cannot turn into a UUID comes back unchanged, so a caller that needs a
// valid id has to check it again, as read_machine does.
std::string unbraced(const std::string& s) {
    std::string u = normalize_uuid(s);
    return u.empty() ? s : u;
}

// Six decimals keep fractions of a second that iso_time text may not carry: 1.5 becomes
// "1.500000", which strtod reads back.
std::string num(double v) { return strprintf("%.6f", v); }

std::string yes(bool b) { return b ? "true" : "false"; }

// The default applies to a missing attribute only. A present one is true for "true" or "1" and
// false for other text, even when def is true.
bool is_yes(const XmlNode& n, const std::string& key, bool def) {
    std::string v = n.get(key, def ? "true" : "false");
    return v == "true" || v == "1";
}

// Scalar settings become attributes of n itself and the lists become child elements, so
// read_hardware can tell them apart without a list of known keys.
void write_hardware(const Hardware& hw, XmlNode& n) {
    // A setting's key is used as an attribute name, so a new key must be a valid XML name or the
    // document cannot be parsed again.
    for (const auto& kv : hw.settings) n.set(kv.first, kv.second);
    for (const auto& r : hw.natpf1) {
        XmlNode& f = n.add("Forwarding");
        // The model keeps forwarding rules for the first adapter alone, hence the constant slot,
        // which read_hardware does not look at.
        f.set("slot", "0");
        f.set("name", r.name);
        f.set("proto", r.proto);
        f.set("hostip", r.host_ip);
        f.set("hostport", std::to_string(r.host_port));
        f.set("guestip", r.guest_ip);
        f.set("guestport", std::to_string(r.guest_port));
    }
    for (const auto& c : hw.controllers) {
        XmlNode& s = n.add("StorageController");
        s.set("name", c.name);
        s.set("type", c.bus);
        s.set("controller", c.model);
        s.set("PortCount", std::to_string(c.port_count));
        s.set("useHostIOCache", yes(c.host_io_cache));
        s.set("Bootable", yes(c.bootable));
    }
    for (const auto& a : hw.attachments) {
        XmlNode& d = n.add("AttachedDevice");
        d.set("controller", a.controller);
        d.set("port", std::to_string(a.port));
        d.set("device", std::to_string(a.device));
        d.set("type", a.type);
        d.set("medium", braced(a.medium));
    }
    for (const auto& f : hw.shared_folders) {
        XmlNode& s = n.add("SharedFolder");
        s.set("name", f.name);
        s.set("hostPath", f.host_path);
        s.set("writable", yes(f.writable));
        s.set("autoMount", yes(f.automount));
    }
    for (const auto& g : hw.bandwidth_groups) {
        XmlNode& b = n.add("BandwidthGroup");
        b.set("name", g.name);
        b.set("type", g.type);
        b.set("limit", g.limit);
        // The byte count is stored next to the limit as typed, so reading needs no second
        // interpretation of text such as "512K".
        b.set("maxBytesPerSec", std::to_string(g.bytes_per_sec));
    }
}

// Replaces the whole of hw. The values of default_hardware are not merged in, so a setting absent
// from the XML is absent afterwards and lookups fall back to their caller's default.
void read_hardware(const XmlNode& n, Hardware& hw) {
    hw = Hardware();
    // Attributes are copied without filtering, so keys this code does not know survive a read
    // followed by a write.
    for (const auto& kv : n.attrs) hw.settings[kv.first] = kv.second;
    for (const XmlNode* f : n.all("Forwarding")) {
        NatRule r;
        r.name = f->get("name");
        r.proto = f->get("proto");
        r.host_ip = f->get("hostip");
        r.host_port = static_cast<int>(f->get_int("hostport", 0));
        r.guest_ip = f->get("guestip");
        r.guest_port = static_cast<int>(f->get_int("guestport", 0));
        hw.natpf1.push_back(r);
    }
    for (const XmlNode* s : n.all("StorageController")) {
        StorageController c;
        c.name = s->get("name");
        c.bus = s->get("type");
        c.model = s->get("controller");
        // A missing PortCount reads as 1, unlike the 0 a default-constructed StorageController
        // has.
        c.port_count = static_cast<int>(s->get_int("PortCount", 1));
        c.host_io_cache = is_yes(*s, "useHostIOCache", true);
        c.bootable = is_yes(*s, "Bootable", true);
        hw.controllers.push_back(c);
    }
    for (const XmlNode* d : n.all("AttachedDevice")) {
        Attachment a;
        a.controller = d->get("controller");
        a.port = static_cast<int>(d->get_int("port", 0));
        a.device = static_cast<int>(d->get_int("device", 0));
        a.type = d->get("type");
        a.medium = unbraced(d->get("medium"));
        hw.attachments.push_back(a);
    }
    for (const XmlNode* s : n.all("SharedFolder")) {
        SharedFolder f;
        f.name = s->get("name");
        f.host_path = s->get("hostPath");
        f.writable = is_yes(*s, "writable", true);
        f.automount = is_yes(*s, "autoMount", false);
        hw.shared_folders.push_back(f);
    }
    for (const XmlNode* b : n.all("BandwidthGroup")) {
        BandwidthGroup g;
        g.name = b->get("name");
        g.type = b->get("type");
        g.limit = b->get("limit");
        // This value is not narrowed to int like the ports above, because a limit such as "1024G"
        // exceeds 32 bits.
        g.bytes_per_sec = b->get_int("maxBytesPerSec", 0);
        hw.bandwidth_groups.push_back(g);
    }
}

// Turns the flat snapshot list into nested elements. With root A and a snapshot B whose parent is
// A, the result is Snapshot A holding a Snapshots element that holds Snapshot B. Each level scans
// the full list for children. The uuid of s must not be empty, since roots have an empty parent
// and would match as its children.
void write_snapshot_tree(const Machine& m, const Snapshot& s, XmlNode& parent) {
    XmlNode& n = parent.add("Snapshot");
    n.set("uuid", braced(s.uuid));
    n.set("name", s.name);
    n.set("timeStamp", iso_time(s.time_stamp));
    // This epoch value is the one read_snapshot_tree loads; the ISO text above is not read back.
    n.set("timeStampEpoch", num(s.time_stamp));
    n.set("online", yes(s.online));
    if (!s.state_file.empty()) n.set("stateFile", s.state_file);
    if (!s.description.empty()) n.add("Description").text = s.description;
    write_hardware(s.hardware, n.add("Hardware"));
    // Children are collected first so that a leaf snapshot gets no empty Snapshots element.
    std::vector<const Snapshot*> kids;
    for (const auto& c : m.snapshots)
        if (c.parent == s.uuid) kids.push_back(&c);
    if (!kids.empty()) {
        XmlNode& holder = n.add("Snapshots");
        for (const Snapshot* c : kids) write_snapshot_tree(m, *c, holder);
    }
}

// Undoes the nesting of write_snapshot_tree: the parent link comes from the position in the tree,
// not from an attribute. A snapshot is appended before its descendants, so parents precede
// children in m.snapshots.
void read_snapshot_tree(const XmlNode& n, const std::string& parent, Machine& m) {
    Snapshot s;
    s.uuid = unbraced(n.get("uuid"));
    s.name = n.get("name");
    s.parent = parent;
    s.time_stamp = strtod(n.get("timeStampEpoch", "0").c_str(), nullptr);
    s.online = is_yes(n, "online", false);
    s.state_file = n.get("stateFile");
    if (const XmlNode* d = n.child("Description")) s.description = d->text;
    if (const XmlNode* h = n.child("Hardware")) read_hardware(*h, s.hardware);
    // The list receives a copy, and the recursion below takes the uuid from the local s. A
    // reference to the list element could dangle once deeper calls grow the vector.
    m.snapshots.push_back(s);
    if (const XmlNode* holder = n.child("Snapshots"))
        for (const XmlNode* c : holder->all("Snapshot")) read_snapshot_tree(*c, s.uuid, m);
}

void write_machine(const Machine& m, XmlNode& n) {
    n.set("uuid", braced(m.uuid));
    n.set("name", m.name);
    n.set("OSType", m.ostype);
    if (!m.current_snapshot.empty()) n.set("currentSnapshot", braced(m.current_snapshot));
    n.set("snapshotFolder", "Snapshots");
    // Only the ISO form is written here and read_machine ignores it; the registry entry carries
    // the epoch value that is restored.
    n.set("lastStateChange", iso_time(m.last_state_change));
    if (!m.state_file.empty()) n.set("stateFile", m.state_file);
    // The state is reduced to saved, aborted or nothing. "running" and "paused" are written as
    // aborted, while "poweroff" and "starting" leave no mark and read back as the default
    // "poweroff".
    if (m.state == "saved") {
        n.set("state", "saved");
    } else if (m.state == "aborted" || (state_has_process(m.state) && m.state != "starting")) {
        // A settings file read back while the VM ran belongs to a VM that
        // did not stop cleanly.
        n.set("aborted", "true");
    }
    write_hardware(m.hw, n.add("Hardware"));
    // Roots alone are started here, because write_snapshot_tree reaches the others through their
    // parents; a second start would write them twice.
    for (const auto& s : m.snapshots)
        if (s.parent.empty()) write_snapshot_tree(m, s, n);
}

// Clears m before filling it, so a failed read does not leave the old machine in place. The
// settings_file and last_state_change members stay at their defaults; registry_from_xml sets them
// from the entry.
bool read_machine(const XmlNode& n, Machine& m, std::string& error) {
    m = Machine();
    m.uuid = unbraced(n.get("uuid"));
    m.name = n.get("name");
    // The id is normalized once more because unbraced passes malformed text through, and an
    // emptiness check alone would accept it.
    if (normalize_uuid(m.uuid).empty() || m.name.empty()) {
        error = "machine without a valid uuid or name";
        return false;
    }
    m.ostype = n.get("OSType");
    m.current_snapshot = unbraced(n.get("currentSnapshot"));
    m.state_file = n.get("stateFile");
    if (n.get("state") == "saved") {
        m.state = "saved";
    } else if (n.get("aborted") == "true") {
        m.state = "aborted";
    }
    if (const XmlNode* h = n.child("Hardware")) read_hardware(*h, m.hw);
    for (const XmlNode* s : n.all("Snapshot")) read_snapshot_tree(*s, "", m);
    return true;
}

const char* media_group(const std::string& kind) {
    if (kind == "DVD") return "DVDImages";
    if (kind == "Floppy") return "FloppyImages";
    return "HardDisks";
}

// DVD and floppy images share one element name, so only the enclosing group tells read_media which
// kind an entry is.
const char* media_element(const std::string& kind) {
    if (kind == "DVD") return "Image";
    if (kind == "Floppy") return "Image";
    return "HardDisk";
}

// The format follows from the extension in any letter case, so "disk.VMDK" gives "VMDK". Without a
// dot, find_last_of returns npos, adding 1 wraps to 0 and the whole location is compared as the
// extension.
std::string media_format(const std::string& location) {
    std::string ext = lower(location.substr(location.find_last_of('.') + 1));
    if (ext == "vdi") return "VDI";
    if (ext == "vmdk") return "VMDK";
    if (ext == "vhd") return "VHD";
    return "RAW";
}

// The three groups are written even when they are empty. Media keep their relative order within a
// kind but not across kinds, since the list is scanned once per kind.
void write_media(const std::vector<const Medium*>& media, XmlNode& n) {
    for (const char* kind : {"HardDisk", "DVD", "Floppy"}) {
        XmlNode& group = n.add(media_group(kind));
        for (const Medium* md : media) {
            if (md->kind != kind) continue;
            XmlNode& e = group.add(media_element(kind));
            e.set("uuid", braced(md->uuid));
            e.set("location", md->location);
            // Format and type exist for hard disks alone. They are derived on writing, and
            // read_media does not load them.
            if (md->kind == "HardDisk") {
                e.set("format", media_format(md->location));
                e.set("type", "Normal");
            }
        }
    }
}

// Appends to media without clearing it or looking for duplicates. An entry lacking a uuid or a
// location is dropped without an error.
void read_media(const XmlNode& n, std::vector<Medium>& media) {
    for (const char* kind : {"HardDisk", "DVD", "Floppy"}) {
        const XmlNode* group = n.child(media_group(kind));
        if (!group) continue;
        for (const XmlNode* e : group->all(media_element(kind))) {
            Medium md;
            md.uuid = unbraced(e->get("uuid"));
            md.location = e->get("location");
            md.kind = kind;
            if (!md.uuid.empty() && !md.location.empty()) media.push_back(md);
        }
    }
}

// Both document kinds start from this root. The readers check its name but not its version.
XmlNode root_node() {
    XmlNode root;
    root.name = "VirtualBox";
    root.set("xmlns", "http://www.virtualbox.org/");
    root.set("version", "1.16-linux");
    return root;
}

}  // namespace

std::string registry_to_xml(const Registry& reg) {
    XmlNode root = root_node();
    XmlNode& global = root.add("Global");
    global.set("svcStarted", num(reg.svc_started));
    XmlNode& machines = global.add("MachineRegistry");
    for (const auto& m : reg.machines) {
        XmlNode& e = machines.add("MachineEntry");
        e.set("uuid", braced(m.uuid));
        e.set("src", m.settings_file);
        // The exact state is kept here because the nested Machine element reduces it; without this
        // attribute a running VM would load as aborted.
        e.set("state", m.state);
        e.set("lastStateChangeEpoch", num(m.last_state_change));
        e.set("vmPid", std::to_string(m.rt.vm_pid));
        e.set("vmPidStart", std::to_string(m.rt.vm_pid_start));
        e.set("guestPgid", std::to_string(m.rt.guest_pgid));
        e.set("guestStart", std::to_string(m.rt.guest_start));
        e.set("sessionPid", std::to_string(m.rt.session_pid));
        e.set("startedAt", num(m.rt.started_at));
        e.set("priorState", m.rt.prior_state);
        write_machine(m, e.add("Machine"));
    }
    std::vector<const Medium*> all;
    for (const auto& md : reg.media) all.push_back(&md);
    write_media(all, global.add("MediaRegistry"));
    XmlNode& faults = global.add("InjectedFaults");
    for (const auto& kv : reg.fault_use) {
        XmlNode& f = faults.add("Fault");
        f.set("rule", kv.first);
        f.set("used", std::to_string(kv.second));
    }
    return xml_write(root);
}

// Empties reg before parsing, and on failure leaves it empty or filled up to the machine that was
// rejected, so the caller must not use it after false.
bool registry_from_xml(const std::string& text, Registry& reg, std::string& error) {
    XmlNode root;
    reg = Registry();
    if (!xml_parse(text, root, error)) return false;
    const XmlNode* global = root.child("Global");
    if (root.name != "VirtualBox" || !global) {
        error = "not a registry document";
        return false;
    }
    reg.svc_started = strtod(global->get("svcStarted", "0").c_str(), nullptr);
    if (const XmlNode* machines = global->child("MachineRegistry")) {
        for (const XmlNode* e : machines->all("MachineEntry")) {
            const XmlNode* mn = e->child("Machine");
            // An entry without a Machine element is skipped, whereas one whose machine has no
            // valid uuid or name fails the whole document.
            if (!mn) continue;
            Machine m;
            if (!read_machine(*mn, m, error)) return false;
            m.settings_file = e->get("src");
            // The entry's state overrides the one read_machine derived: for a running VM the
            // nested element says aborted and this line restores "running". If the attribute is
            // missing, the derived state stands.
            m.state = e->get("state", m.state);
            m.last_state_change = strtod(e->get("lastStateChangeEpoch", "0").c_str(), nullptr);
            m.rt.vm_pid = static_cast<int>(e->get_int("vmPid", 0));
            m.rt.vm_pid_start = strtoull(e->get("vmPidStart", "0").c_str(), nullptr, 10);
            m.rt.guest_pgid = static_cast<int>(e->get_int("guestPgid", 0));
            m.rt.guest_start = strtoull(e->get("guestStart", "0").c_str(), nullptr, 10);
            m.rt.session_pid = static_cast<int>(e->get_int("sessionPid", 0));
            m.rt.started_at = strtod(e->get("startedAt", "0").c_str(), nullptr);
            m.rt.prior_state = e->get("priorState");
            reg.machines.push_back(m);
        }
    }
    if (const XmlNode* media = global->child("MediaRegistry")) read_media(*media, reg.media);
    // The use counts are restored by rule text; if a rule occurs twice, the later element wins.
    if (const XmlNode* faults = global->child("InjectedFaults"))
        for (const XmlNode* f : faults->all("Fault"))
            reg.fault_use[f->get("rule")] = static_cast<int>(f->get_int("used", 0));
    return true;
}

// Only media the VM refers to are listed, matched by exact UUID text against the registry.
std::string machine_to_settings_xml(const Machine& m, const Registry& reg) {
    XmlNode root = root_node();
    XmlNode& mn = root.add("Machine");
    std::set<std::string> used;
    for (const auto& a : m.hw.attachments) used.insert(a.medium);
    // Snapshots can hold disks that are no longer attached to the current hardware. Without this
    // loop their UUIDs would have no location in the file.
    for (const auto& s : m.snapshots)
        for (const auto& a : s.hardware.attachments) used.insert(a.medium);
    std::vector<const Medium*> media;
    for (const auto& md : reg.media)
        if (used.count(md.uuid)) media.push_back(&md);
    write_media(media, mn.add("MediaRegistry"));
    write_machine(m, mn);
    return xml_write(root);
}

// On malformed XML or a missing Machine element m is untouched, but a rejected machine leaves it
// reset. Media found are appended to the caller's list. The path is not part of the document, so
// the caller has to set settings_file before using folder().
bool machine_from_settings_xml(const std::string& text, Machine& m, std::vector<Medium>& media,
                               std::string& error) {
    XmlNode root;
    if (!xml_parse(text, root, error)) return false;
    const XmlNode* mn = root.child("Machine");
    if (root.name != "VirtualBox" || !mn) {
        error = "no Machine element";
        return false;
    }
    if (!read_machine(*mn, m, error)) return false;
    if (const XmlNode* mr = mn->child("MediaRegistry")) read_media(*mr, media);
    return true;
}

}  // namespace vboxsim
