// Storage: "storagectl", "storageattach", "showhdinfo" and "closemedium".
#include <unistd.h>

#include "vbox_cmd.h"
#include "vbox_errors.h"
#include "vbox_fs.h"
#include "vbox_registry.h"
#include "vbox_text.h"

namespace vboxsim {

namespace {

// Adds, changes and removes storage controllers, attaches media to their slots, and reports on or
// closes registered media. Each command parses its arguments, opens a Store on the home folder and
// looks up its machine or medium; the changing commands then edit the registry in memory and write
// it with save once their checks have passed. The bus table supplies the limits for controllers,
// ports and devices. An attachment links to its controller by name and to its medium by UUID, so
// removing a controller or changing a UUID means updating the attachments as well. Snapshots hold
// attachments of their own, and these count as uses of a medium too.
struct Bus {
    const char* name;     // as "--add" takes it
    const char* bus;      // as stored
    const char* models;   // '|'-separated, first is the default
    // Ports and controllers are counted per machine setup: max_controllers caps the controllers of
    // one bus in one machine, and device numbers run from 0 to devices_per_port - 1.
    int default_ports, max_ports, devices_per_port, max_controllers;
};

// Two ports with two devices each give the single IDE controller four slots, while a SATA
// controller starts with 30 ports of one device each. Both storagectl and storageattach take their
// limits from these rows.
const Bus kBuses[] = {
    {"ide", "IDE", "PIIX4|PIIX3|ICH6", 2, 2, 2, 1},
    {"sata", "SATA", "IntelAhci", 30, 30, 1, 8},
    {"scsi", "SCSI", "LsiLogic|BusLogic", 16, 16, 1, 8},
    {"sas", "SAS", "LsiLogicSas", 8, 255, 1, 8},
    {"floppy", "Floppy", "I82078", 1, 1, 2, 1},
    {"usb", "USB", "USB", 8, 8, 1, 8},
    {"pcie", "PCIe", "NVMe", 1, 255, 1, 8},
};

// Accepts the option name in any letter case or the stored form exactly, so "Sata" from the
// command line and "SATA" from the registry find the same row. The pointer refers to the static
// table and needs no freeing; it is null for an unknown bus.
const Bus* bus_by_name(const std::string& s) {
    for (const auto& b : kBuses)
        if (lower(s) == b.name || s == b.bus) return &b;
    return nullptr;
}

// Matches without regard to case but returns the table's spelling, so "lsilogic" on a SCSI
// controller is stored as "LsiLogic". A model of another bus, such as "BusLogic" on SATA, gives an
// empty string, which the caller turns into an error.
std::string canonical_model(const Bus& b, const std::string& model) {
    for (const auto& m : split(b.models, '|'))
        if (lower(m) == lower(model)) return m;
    return "";
}

// Every type other than the two named here becomes a hard disk, so the type has to be validated
// before this is called.
std::string medium_kind(const std::string& type) {
    if (type == "dvddrive") return "DVD";
    if (type == "fdd") return "Floppy";
    return "HardDisk";
}

const char* kind_text(const std::string& kind) {
    if (kind == "DVD") return "DVD image";
    if (kind == "Floppy") return "floppy image";
    return "hard disk";
}

// The medium arg names but that the registry does not hold as kind.
ComError unknown_medium(Store& store, const std::string& arg, const std::string& kind) {
    // The order of the checks decides which error the user sees: an unknown UUID first, then a
    // medium registered as another kind, then a missing file, and last a file that exists but is
    // not registered.
    std::string path = absolute_path(arg);
    // A UUID can only name a registered medium, so there is no file to look for and the path
    // checks are skipped.
    if (!normalize_uuid(arg).empty())
        return ComError{VBOX_E_OBJECT_NOT_FOUND,
                        std::string("Could not find an open ") + kind_text(kind) + " with UUID {" +
                            normalize_uuid(arg) + "}",
                        "VirtualBoxWrap", "IVirtualBox", "OpenMedium"};
    // A hit here means the registry does hold the medium, and the message tells which kind it is
    // registered as.
    if (Medium* other = store.find_medium(arg, ""))
        return ComError{VBOX_E_IPRT_ERROR,
                        "Could not get the storage format of the medium '" + path + "' (VERR_NOT_SUPPORTED)" +
                            "\nThe medium is registered as a " + kind_text(other->kind) + ".",
                        "MediumWrap", "IMedium", "OpenMedium"};
    if (!path_exists(path))
        return ComError{VBOX_E_FILE_ERROR,
                        "Could not find file for the medium '" + path + "' (VERR_FILE_NOT_FOUND)", "MediumWrap",
                        "IMedium", "OpenMedium"};
    // Reached only for a path that exists on disk but has no registry entry. cmd_storageattach
    // relies on this code to recognise a file it may register itself, so the other path cases must
    // keep different codes.
    return ComError{VBOX_E_OBJECT_NOT_FOUND,
                    std::string("Could not find an open ") + kind_text(kind) + " with location '" + path + "'",
                    "VirtualBoxWrap", "IVirtualBox", "OpenMedium"};
}

// The VMs (and their snapshots) that use a medium, as showhdinfo lists them.
std::vector<std::pair<const Machine*, std::vector<const Snapshot*>>> users_of(const Store& store,
                                                                            const std::string& uuid) {
    // The result points into the store's machines and snapshots, so it must not be used after
    // those lists change.
    std::vector<std::pair<const Machine*, std::vector<const Snapshot*>>> out;
    for (const auto& m : store.reg.machines) {
        bool current = false;
        // The current state and the snapshots are tracked apart: a machine that uses the medium
        // only now is returned with an empty snapshot list.
        for (const auto& a : m.hw.attachments) current = current || a.medium == uuid;
        std::vector<const Snapshot*> snaps;
        for (const auto& s : m.snapshots)
            for (const auto& a : s.hardware.attachments)
                if (a.medium == uuid) {
                    snaps.push_back(&s);
                    // One match is enough; going on would list a snapshot twice if it held the
                    // medium in two slots.
                    break;
                }
        if (current || !snaps.empty()) out.emplace_back(&m, snaps);
    }
    return out;
}

}  // namespace

// Works in one of three ways: --remove deletes a controller, --add creates one, and without either
// an existing controller is modified. The last two share the option handling at the end, so "--add
// sata --portcount 4" creates and adjusts in one call.
void cmd_storagectl(Context& ctx) {
    std::string id = ctx.arg(1, "VM name");
    std::string name, add, model, portcount, hostiocache, bootable;
    bool remove = false;
    for (size_t i = 2; i < ctx.args.size(); ++i) {
        const std::string& a = ctx.args[i];
        // The loop depends on ctx.value moving i on to the option's value; otherwise the next pass
        // would reject that value as an unknown parameter.
        if (a == "--name") name = ctx.value(i);
        else if (a == "--add") add = ctx.value(i);
        else if (a == "--controller") model = ctx.value(i);
        else if (a == "--portcount" || a == "--sataportcount") portcount = ctx.value(i);
        else if (a == "--hostiocache") hostiocache = ctx.value(i);
        else if (a == "--bootable") bootable = ctx.value(i);
        else if (a == "--remove") remove = true;
        else throw SyntaxError{"Invalid parameter '" + a + "'"};
    }
    if (name.empty()) throw SyntaxError{"Storage controller name not specified"};
    Store store(ctx.home);
    Machine& m = require_machine(store, id);
    require_mutable(m);
    // Removal takes precedence and returns early, so other options given with --remove have no
    // effect.
    if (remove) {
        if (!m.find_controller(name))
            throw ComError{VBOX_E_OBJECT_NOT_FOUND, "Could not find a storage controller named '" + name + "'",
                           "SessionMachine", "IMachine", "RemoveStorageController(" + name + ")"};
        auto& cs = m.hw.controllers;
        for (size_t i = 0; i < cs.size(); ++i)
            if (cs[i].name == name) cs.erase(cs.begin() + static_cast<long>(i));
        auto& at = m.hw.attachments;
        // Attachments know their controller only by name, so they have to go with it. Walking
        // backwards keeps the indexes still to be visited valid after each erase. The media
        // themselves stay registered.
        for (size_t i = at.size(); i-- > 0;)
            if (at[i].controller == name) at.erase(at.begin() + static_cast<long>(i));
        store.touch(m);
        store.save();
        return;
    }
    // All changes are made to this separate object and reach the machine only after the last
    // option has been accepted, so a bad value cannot leave a half-changed controller.
    StorageController c;
    const Bus* bus = nullptr;
    if (!add.empty()) {
        bus = bus_by_name(add);
        if (!bus) throw SyntaxError{"Invalid --add argument '" + add + "'"};
        // Names have to be unique within the machine because attachments and later commands find a
        // controller by name alone.
        if (m.find_controller(name))
            throw ComError{VBOX_E_OBJECT_IN_USE, "Storage controller named '" + name + "' already exists",
                           "SessionMachine", "IMachine", "AddStorageController(" + name + ")"};
        // Counts the existing controllers of the same bus before adding one. With one IDE
        // controller present, same is 1 and the limit is 1, so a second is refused.
        int same = 0;
        for (const auto& o : m.hw.controllers) same += o.bus == bus->bus;
        if (same >= bus->max_controllers)
            throw ComError{VBOX_E_OBJECT_IN_USE,
                           strprintf("Too many storage controllers of this type (max %d)", bus->max_controllers),
                           "SessionMachine", "IMachine", "AddStorageController(" + name + ")"};
        c.name = name;
        c.bus = bus->bus;
        c.model = split(bus->models, '|')[0];
        c.port_count = bus->default_ports;
        // The host I/O cache starts switched on for every bus except SATA; --hostiocache can
        // override this below.
        c.host_io_cache = c.bus != "SATA";
    } else {
        StorageController* found = m.find_controller(name);
        if (!found)
            throw ComError{VBOX_E_OBJECT_NOT_FOUND, "Could not find a storage controller named '" + name + "'",
                           "SessionMachine", "IMachine", "GetStorageControllerByName(" + name + ")"};
        c = *found;
        // The stored controller has only the bus name, so its row is looked up again for the model
        // list and port limit used below.
        bus = bus_by_name(c.bus);
    }
    if (!model.empty()) {
        std::string canon = canonical_model(*bus, model);
        if (canon.empty())
            throw ComError{E_INVALIDARG_CODE, "Invalid controller type '" + model + "' for a " + c.bus + " controller",
                           "StorageControllerWrap", "IStorageController", "COMSETTER(ControllerType)"};
        c.model = canon;
    }
    // The upper limit comes from the bus, not from the current count: a SAS controller starts with
    // 8 ports but may be set to anything from 1 to 255.
    if (!portcount.empty()) c.port_count = static_cast<int>(parse_ranged("portcount", portcount, 1, bus->max_ports));
    if (!hostiocache.empty()) c.host_io_cache = parse_on_off("--hostiocache", hostiocache);
    if (!bootable.empty()) c.bootable = parse_on_off("--bootable", bootable);
    if (!add.empty()) m.hw.controllers.push_back(c);
    else *m.find_controller(name) = c;
    store.touch(m);
    store.save();
}

// Finds the slot given by controller, port and device, then either empties it for the medium
// "none" or builds a new attachment that replaces its content. A medium not yet registered is
// opened on the way, and --setuuid can change its UUID before it is linked.
void cmd_storageattach(Context& ctx) {
    std::string id = ctx.arg(1, "VM name");
    // The device defaults to 0, which is the only device on buses with one device per port; a port
    // must be given.
    std::string ctl, port_s, device_s = "0", type, medium, setuuid;
    bool have_setuuid = false;
    for (size_t i = 2; i < ctx.args.size(); ++i) {
        const std::string& a = ctx.args[i];
        if (a == "--storagectl") ctl = ctx.value(i);
        else if (a == "--port") port_s = ctx.value(i);
        else if (a == "--device") device_s = ctx.value(i);
        else if (a == "--type") type = ctx.value(i);
        else if (a == "--medium") medium = ctx.value(i);
        else if (a == "--setuuid") {
            // The flag tells an empty value, which asks for a newly made UUID, from an option that
            // was not given at all.
            setuuid = ctx.value(i);
            have_setuuid = true;
        } else if (a == "--mtype" || a == "--nonrotational" || a == "--discard" || a == "--hotpluggable" ||
                   a == "--comment" || a == "--passthrough" || a == "--bandwidthgroup")
            ctx.value(i);
        else if (a == "--forceunmount" || a == "--tempeject") continue;
        else throw SyntaxError{"Invalid parameter '" + a + "'"};
    }
    if (ctl.empty()) throw SyntaxError{"Storage controller name not specified"};
    if (port_s.empty()) throw SyntaxError{"Port not specified"};
    if (!type.empty() && type != "hdd" && type != "dvddrive" && type != "fdd")
        throw SyntaxError{"Invalid --type argument '" + type + "'"};
    // Checked before the store is opened, so that the conversion further down works on a value
    // known to be a valid UUID or empty.
    if (have_setuuid && !setuuid.empty() && normalize_uuid(setuuid).empty())
        throw SyntaxError{"Invalid UUID '" + setuuid + "'"};

    Store store(ctx.home);
    Machine& m = require_machine(store, id);
    require_mutable(m);
    StorageController* c = m.find_controller(ctl);
    if (!c)
        throw ComError{VBOX_E_OBJECT_NOT_FOUND, "Could not find a controller named '" + ctl + "'", "SessionMachine",
                       "IMachine", "GetStorageControllerByName(" + ctl + ")"};
    const Bus* bus = bus_by_name(c->bus);
    long long port, device;
    if (!parse_int(port_s, port) || !parse_int(device_s, device))
        throw SyntaxError{"Invalid port or device number"};
    // The port limit is the controller's own port_count, which --portcount may have changed, while
    // the device limit comes from the bus. With 4 SATA ports, ports 0 to 3 and device 0 are
    // accepted.
    if (port < 0 || port >= c->port_count || device < 0 || device >= bus->devices_per_port)
        throw ComError{E_INVALIDARG_CODE,
                       strprintf("The port and/or device parameter are out of range: port=%lld (must be in range "
                                 "[0, %d]), device=%lld (must be in range [0, %d])",
                                 port, c->port_count - 1, device, bus->devices_per_port - 1),
                       "SessionMachine", "IMachine", "AttachDevice"};
    auto& at = m.hw.attachments;
    // Stays -1 when the slot is free, which is why it is signed; later steps use it to choose
    // between replacing and adding.
    long slot = -1;
    for (size_t i = 0; i < at.size(); ++i)
        if (at[i].controller == ctl && at[i].port == port && at[i].device == device) slot = static_cast<long>(i);
    // Handled before the type checks, so detaching needs no --type. Only the link is removed, and
    // the medium remains in the registry.
    if (medium == "none") {
        if (slot < 0)
            throw ComError{VBOX_E_OBJECT_NOT_FOUND,
                           strprintf("No storage device attached to device slot %lld on port %lld of controller '%s'",
                                     device, port, ctl.c_str()),
                           "SessionMachine", "IMachine", "DetachDevice"};
        at.erase(at.begin() + slot);
        store.touch(m);
        store.save();
        return;
    }
    // A floppy controller leaves only one possible type, and an occupied slot passes on the type
    // it already has. A free slot on another bus gives no hint, so the type must be stated.
    if (type.empty()) {
        if (c->bus == "Floppy") type = "fdd";
        else if (slot >= 0) type = at[static_cast<size_t>(slot)].type;
        else throw SyntaxError{"Argument --type must be specified"};
    }
    // True when exactly one side is floppy, so it refuses both a floppy drive on another bus and a
    // disk or DVD drive on a floppy controller.
    if ((type == "fdd") != (c->bus == "Floppy"))
        throw ComError{E_INVALIDARG_CODE, "Controller '" + ctl + "' does not support this device type",
                       "SessionMachine", "IMachine", "AttachDevice"};
    if (medium.empty()) throw SyntaxError{"Medium not specified"};
    Attachment att;
    att.controller = ctl;
    att.port = static_cast<int>(port);
    att.device = static_cast<int>(device);
    att.type = type;
    std::string kind = medium_kind(type);
    bool opened = false;
    // The attachment keeps its default medium here. Only DVD and floppy drives can exist without
    // one.
    if (medium == "emptydrive") {
        if (type == "hdd") throw ComError{E_INVALIDARG_CODE, "A hard disk drive cannot be empty", "SessionMachine", "IMachine"};
    } else {
        std::string ref = medium == "additions" ? guest_additions_path(ctx.faults) : medium;
        Medium* md = store.find_medium(ref, kind);
        if (!md) {
            ComError err = unknown_medium(store, ref, kind);
            // The error doubles as the decision: not found for something other than a UUID means
            // the file exists but is unregistered, and it is registered below. Every other case is
            // thrown to the user.
            if (err.code != VBOX_E_OBJECT_NOT_FOUND || !normalize_uuid(ref).empty()) throw err;
            store.reg.media.push_back(Medium{make_uuid(), absolute_path(ref), kind});
            // The pointer is taken after push_back because adding an element can move the ones
            // already in the list.
            md = &store.reg.media.back();
            opened = true;
        }
        // A hard disk may belong to one machine only, while DVD and floppy images can be shared
        // and skip this check.
        if (kind == "HardDisk") {
            for (const auto& u : users_of(store, md->uuid)) {
                if (u.first->uuid == m.uuid) {
                    // Attaching a disk again to the slot it already occupies is allowed. A disk on
                    // port 0 requested for port 1 gives elsewhere true and same_slot false, and is
                    // refused.
                    bool same_slot = slot >= 0 && at[static_cast<size_t>(slot)].medium == md->uuid;
                    bool elsewhere = false;
                    // Looks at the current attachments only, so a disk that this machine uses just
                    // in a snapshot can be attached again.
                    for (const auto& a : m.hw.attachments)
                        elsewhere = elsewhere || (a.medium == md->uuid && !(a.controller == ctl && a.port == port &&
                                                                             a.device == device));
                    if (elsewhere && !same_slot)
                        throw ComError{VBOX_E_OBJECT_IN_USE,
                                       "Medium '" + md->location + "' is already attached to this virtual machine",
                                       "SessionMachine", "IMachine", "AttachDevice"};
                    continue;
                }
                // Reached for another machine, even if only one of its snapshots uses the disk.
                throw ComError{VBOX_E_OBJECT_IN_USE,
                               "Cannot attach medium '" + md->location + "' {" + md->uuid +
                                   "}: medium is already associated with the current state of machine uuid {" +
                                   u.first->uuid + "}!",
                               "SessionMachine", "IMachine", "AttachDevice"};
            }
        }
        if (have_setuuid) {
            std::string fresh = setuuid.empty() ? make_uuid() : normalize_uuid(setuuid);
            // Setting the UUID the medium already has is no conflict; only a different medium with
            // that UUID is.
            if (fresh != md->uuid && store.medium_by_uuid(fresh))
                throw ComError{VBOX_E_OBJECT_IN_USE, "A medium with UUID {" + fresh + "} is already registered",
                               "MediumWrap", "IMedium", "SetIds"};
            // Saved before it is overwritten, because the loops below need it to find the links to
            // rewrite.
            std::string old = md->uuid;
            md->uuid = fresh;
            // Covers all machines and their snapshots, since a shared DVD image can be linked from
            // several of them and each link left with the old UUID would point to nothing.
            for (auto& other : store.reg.machines) {
                for (auto& a : other.hw.attachments)
                    if (a.medium == old) a.medium = fresh;
                for (auto& s : other.snapshots)
                    for (auto& a : s.hardware.attachments)
                        if (a.medium == old) a.medium = fresh;
            }
        }
        // Read after the --setuuid step so that the new attachment gets the final UUID.
        att.medium = md->uuid;
        if (opened) store.svc_log("Opened medium '" + md->location + "' {" + md->uuid + "} as " + kind_text(kind));
    }
    // The old entry is replaced whole, including its type, so one slot does not end up with two
    // attachments.
    if (slot >= 0) at[static_cast<size_t>(slot)] = att;
    else at.push_back(att);
    store.touch(m);
    store.save();
}

void cmd_showhdinfo(Context& ctx) {
    std::string ref = ctx.arg(1, "medium");
    Store store(ctx.home);
    Medium* md = store.find_medium(ref, "HardDisk");
    if (!md) throw unknown_medium(store, ref, "HardDisk");
    std::string& o = ctx.out;
    bool accessible = path_exists(md->location);
    // Rounds up to whole megabytes of 1048576 bytes: a file of 1 byte counts as 1, and one of
    // 1048577 bytes as 2.
    long long mb = (file_size_of(md->location) + 1048575) / 1048576;
    o += "UUID:           " + md->uuid + "\n";
    o += "Parent UUID:    base\n";
    o += std::string("State:          ") + (accessible ? "created" : "inaccessible") + "\n";
    if (!accessible)
        o += "Access Error:   Could not open the medium '" + md->location + "' (VERR_FILE_NOT_FOUND)\n";
    o += "Type:           normal (base)\n";
    o += "Location:       " + md->location + "\n";
    // The format is judged by the file extension alone, in any letter case. Without a dot,
    // find_last_of gives npos, adding 1 wraps to 0, and the whole location is compared, which ends
    // in the VDI default.
    std::string ext = lower(md->location.substr(md->location.find_last_of('.') + 1));
    o += "Storage format: " + std::string(ext == "vmdk" ? "VMDK" : ext == "vhd" ? "VHD" : "VDI") + "\n";
    o += "Format variant: dynamic default\n";
    o += strprintf("Capacity:       %lld MBytes\nSize on disk:   %lld MBytes\n", mb, mb);
    o += "Encryption:     disabled\n";
    auto users = users_of(store, md->uuid);
    if (!users.empty()) {
        o += "In use by VMs:  ";
        for (size_t i = 0; i < users.size(); ++i) {
            if (i) o += ", ";
            o += users[i].first->name + " (UUID: " + users[i].first->uuid + ")";
            // Snapshots follow their machine in brackets; a machine that uses the disk only in its
            // current state shows none.
            for (const Snapshot* s : users[i].second) o += " [" + s->name + " (UUID: " + s->uuid + ")]";
        }
        o += "\n";
    }
}

// Closes a medium by taking it out of the registry, and with --delete removes its file too. The
// optional kind word moves the medium argument one place along and defaults to a hard disk.
void cmd_closemedium(Context& ctx) {
    size_t i = 1;
    std::string kind = "HardDisk";
    if (i < ctx.args.size() && (ctx.args[i] == "disk" || ctx.args[i] == "dvd" || ctx.args[i] == "floppy")) {
        kind = ctx.args[i] == "dvd" ? "DVD" : ctx.args[i] == "floppy" ? "Floppy" : "HardDisk";
        ++i;
    }
    std::string ref = ctx.arg(i, "medium");
    bool del = false;
    // The first ++i steps over the medium argument, so only options remain for the loop.
    for (++i; i < ctx.args.size(); ++i) {
        if (ctx.args[i] == "--delete") del = true;
        else throw SyntaxError{"Invalid parameter '" + ctx.args[i] + "'"};
    }
    Store store(ctx.home);
    Medium* md = store.find_medium(ref, kind);
    if (!md) throw unknown_medium(store, ref, kind);
    // Use by a snapshot alone is enough to block closing. The number reported counts machines, not
    // attachments.
    auto users = users_of(store, md->uuid);
    if (!users.empty())
        throw ComError{VBOX_E_OBJECT_IN_USE,
                       strprintf("Medium '%s' cannot be closed because it is still attached to %zu virtual machines",
                                 md->location.c_str(), users.size()),
                       "MediumWrap", "IMedium", "Close()"};
    // Copied because the erase below invalidates md, while the location and UUID are still needed
    // for deleting and logging.
    Medium closed = *md;
    for (size_t k = 0; k < store.reg.media.size(); ++k)
        if (store.reg.media[k].uuid == closed.uuid) {
            store.reg.media.erase(store.reg.media.begin() + static_cast<long>(k));
            break;
        }
    // Saved before the file is deleted, so that a failed save does not come after the image is
    // already gone.
    store.save();
    if (del) {
        unlink(closed.location.c_str());
        ctx.out += progress_line();
    }
    store.svc_log(std::string(del ? "Closed and deleted" : "Closed") + " medium '" + closed.location + "' {" +
                  closed.uuid + "}");
}

}  // namespace vboxsim
