// "createvm", "registervm" and "unregistervm".
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "vbox_cmd.h"
#include "vbox_errors.h"
#include "vbox_fs.h"
#include "vbox_host.h"
#include "vbox_model_xml.h"
#include "vbox_ostypes.h"
#include "vbox_registry.h"
#include "vbox_text.h"

namespace vboxsim {

namespace {

// Compares names exactly and throws on the first match, so it has to run before the new machine is
// added to the list; afterwards it would find the machine itself.
void require_unique_name(Store& store, const std::string& name) {
    for (const auto& m : store.reg.machines)
        if (m.name == name)
            throw ComError{VBOX_E_OBJECT_IN_USE,
                           "A machine named '" + name + "' is already registered ({" + m.uuid + "}, '" +
                               m.settings_file + "')",
                           "VirtualBoxWrap", "IVirtualBox", "RegisterMachine(machine)"};
}

std::string default_machine_folder() {
    return user_profile_dir() + "/VirtualBox VMs";
}

}  // namespace

void cmd_createvm(Context& ctx) {
    std::string name, basefolder, ostype = "Other", uuid;
    bool do_register = false;
    for (size_t i = 1; i < ctx.args.size(); ++i) {
        const std::string& a = ctx.args[i];
        if (a == "--name") name = ctx.value(i);
        else if (a == "--basefolder") basefolder = ctx.value(i);
        else if (a == "--ostype") ostype = ctx.value(i);
        else if (a == "--uuid") uuid = normalize_uuid(ctx.value(i));
        else if (a == "--register") do_register = true;
        else if (a == "--groups") ctx.value(i);
        else if (a == "--default") continue;
        else throw SyntaxError{"Invalid parameter '" + a + "'"};
    }
    // The argument checks down to the OS type come before anything is created on disk or the
    // registry is opened.
    if (name.empty()) throw SyntaxError{"Parameter --name is required"};
    // The name is used as both a folder and a file name, so a slash would move the machine to a
    // different directory.
    if (name.find('/') != std::string::npos)
        throw ComError{E_INVALIDARG_CODE, "Invalid machine name '" + name + "'", "VirtualBoxWrap", "IVirtualBox"};
    if (!is_known_ostype(ostype))
        throw ComError{VBOX_E_OBJECT_NOT_FOUND, "Guest OS type '" + ostype + "' is invalid", "VirtualBoxWrap",
                       "IVirtualBox", "CreateMachine(...)"};
    // The name appears twice in the path built below: base folder /vms and name web give
    // /vms/web/web.vbox.
    if (basefolder.empty()) basefolder = default_machine_folder();
    Machine m;
    // A fresh UUID is made when none was given.
    m.uuid = uuid.empty() ? make_uuid() : uuid;
    m.name = name;
    m.ostype = ostype;
    m.hw = default_hardware();
    // Made absolute whole, so that on Windows it is named with backslashes
    // throughout, as registervm names the same file.
    m.settings_file = absolute_path(basefolder + "/" + name + "/" + name + ".vbox");
    m.last_state_change = now_seconds();

    Store store(ctx.home);
    // An existing settings file is never overwritten, whether or not its machine is registered.
    if (path_exists(m.settings_file))
        throw ComError{VBOX_E_FILE_ERROR, "Machine settings file '" + m.settings_file + "' already exists",
                       "MachineWrap", "IMachine", "CreateMachine(...)"};
    if (!make_dirs(m.log_folder()))
        throw ComError{VBOX_E_FILE_ERROR,
                       "Could not create the machine folder '" + m.folder() + "' (VERR_ACCESS_DENIED)",
                       "MachineWrap", "IMachine", "CreateMachine(...)"};
    // Name and UUID have to be unique only among registered machines, so these checks are skipped
    // for a machine that is merely created.
    if (do_register) {
        require_unique_name(store, name);
        for (const auto& other : store.reg.machines)
            if (other.uuid == m.uuid)
                throw ComError{VBOX_E_OBJECT_IN_USE, "A machine with UUID {" + m.uuid + "} is already registered",
                               "VirtualBoxWrap", "IVirtualBox", "RegisterMachine(machine)"};
        store.reg.machines.push_back(m);
        store.touch(m);
        store.save();
        store.svc_log("Registered machine '" + name + "' {" + m.uuid + "} ('" + m.settings_file + "')");
        ctx.out += "Virtual machine '" + name + "' is created and registered.\n";
    } else {
        // The machine is not in the registry in this branch, so its settings file is written
        // directly instead of through store.save.
        if (!write_file_atomic(m.settings_file, machine_to_settings_xml(m, store.reg)))
            throw ComError{VBOX_E_FILE_ERROR, "Could not create the settings file '" + m.settings_file + "'"};
        ctx.out += "Virtual machine '" + name + "' is created.\n";
    }
    ctx.out += "UUID: " + m.uuid + "\nSettings file: '" + m.settings_file + "'\n";
}

void cmd_registervm(Context& ctx) {
    // Made absolute because this path is what the registry keeps, and later commands may run from
    // another directory.
    std::string path = absolute_path(ctx.arg(1, "settings file"));
    if (ctx.args.size() > 2) throw SyntaxError{"Invalid parameter '" + ctx.args[2] + "'"};
    std::string text;
    if (!read_file(path, text))
        throw ComError{VBOX_E_FILE_ERROR,
                       "Runtime error opening '" + path + "' for reading: -102 (File not found.).", "MachineWrap",
                       "IMachine", "OpenMachine(" + path + ")"};
    Machine m;
    std::vector<Medium> media;
    std::string error;
    // The file is parsed before the registry is opened, so a broken one is reported without
    // touching it.
    if (!machine_from_settings_xml(text, m, media, error))
        throw ComError{VBOX_E_XML_ERROR, "Error in " + path + " -- " + error, "MachineWrap", "IMachine",
                       "OpenMachine(" + path + ")"};
    // The location comes from the path given on the command line, so a settings file that was
    // moved is registered where it now lies.
    m.settings_file = path;
    m.last_state_change = now_seconds();

    Store store(ctx.home);
    for (const auto& other : store.reg.machines)
        if (other.uuid == m.uuid)
            throw ComError{VBOX_E_OBJECT_IN_USE,
                           "Registered machine with UUID {" + m.uuid + "} ('" + other.settings_file +
                               "') already exists",
                           "VirtualBoxWrap", "IVirtualBox", "RegisterMachine(machine)"};
    require_unique_name(store, m.name);
    // New media are collected first and added only after all of them have passed, so a clash on a
    // later one leaves the registry as it was.
    std::vector<Medium> to_add;
    for (const auto& md : media) {
        // A disk whose UUID is already known keeps its existing entry, and the machine refers to
        // that one.
        if (store.medium_by_uuid(md.uuid)) continue;
        // The same location and kind under a different UUID is a conflict, since one file would
        // then have two identities.
        if (Medium* clash = store.find_medium(md.location, md.kind))
            throw ComError{VBOX_E_OBJECT_IN_USE,
                           "Cannot register the medium '" + md.location + "' {" + md.uuid +
                               "} because a medium '" + clash->location + "' with UUID {" + clash->uuid +
                               "} already exists",
                           "VirtualBoxWrap", "IVirtualBox", "RegisterMachine(machine)"};
        to_add.push_back(md);
    }
    // Media and machine are saved together, so the registry on disk does not gain the machine
    // without the media it refers to.
    for (const auto& md : to_add) store.reg.media.push_back(md);
    store.reg.machines.push_back(m);
    store.save();
    store.svc_log("Registered machine '" + m.name + "' {" + m.uuid + "} ('" + path + "')");
}

void cmd_unregistervm(Context& ctx) {
    std::string id = ctx.arg(1, "VM name");
    bool del = false;
    for (size_t i = 2; i < ctx.args.size(); ++i) {
        if (ctx.args[i] == "--delete") del = true;
        else throw SyntaxError{"Invalid parameter '" + ctx.args[i] + "'"};
    }
    Store store(ctx.home);
    Machine& found = require_machine(store, id);
    if (state_has_process(found.state))
        throw ComError{VBOX_E_INVALID_OBJECT_STATE, "Cannot unregister the machine '" + found.name +
                                                        "' while it is locked",
                       "MachineWrap", "IMachine", "Unregister(CleanupMode_DetachAllReturnHardDisksOnly)"};
    // The copy is needed because erasing from the list below invalidates the reference. Everything
    // after this point works from the copy.
    Machine m = found;
    for (size_t i = 0; i < store.reg.machines.size(); ++i)
        if (store.reg.machines[i].uuid == m.uuid) store.reg.machines.erase(store.reg.machines.begin() + static_cast<long>(i));
    // The runtime directory goes in both modes; the machine's own files are touched only with
    // --delete.
    remove_tree(runtime_dir(ctx.home, m.uuid));
    if (!del) {
        store.save();
        store.svc_log("Unregistered machine '" + m.name + "' {" + m.uuid + "}");
        return;
    }
    // Hard disks used by this VM only go with it; DVD and floppy images stay known.
    std::set<std::string> disks;
    // Gathers hard disks from the current hardware and from each snapshot. Drives without a medium
    // are skipped, and the set keeps a disk used by several snapshots from being handled twice.
    auto collect = [&](const Hardware& hw) {
        for (const auto& a : hw.attachments)
            if (a.type == "hdd" && !a.medium.empty()) disks.insert(a.medium);
    };
    collect(m.hw);
    for (const auto& s : m.snapshots) collect(s.hardware);
    // The machine itself has already left the list, so only other machines can rescue a disk here.
    // Were it still listed, it would strike out all of its own disks.
    for (const auto& other : store.reg.machines) {
        for (const auto& a : other.hw.attachments) disks.erase(a.medium);
        for (const auto& s : other.snapshots)
            for (const auto& a : s.hardware.attachments) disks.erase(a.medium);
    }
    std::vector<std::string> deleted;
    for (const auto& uuid : disks) {
        // A UUID with no registry entry is passed over. After an entry is erased the loop must
        // end, since the later elements have moved down by one.
        for (size_t i = 0; i < store.reg.media.size(); ++i) {
            if (store.reg.media[i].uuid != uuid) continue;
            deleted.push_back(store.reg.media[i].location);
            unlink(store.reg.media[i].location.c_str());
            store.reg.media.erase(store.reg.media.begin() + static_cast<long>(i));
            break;
        }
    }
    // The registry drops the machine before its settings file is deleted. An interruption after
    // this point leaves stray files behind, not an entry that points to a missing settings file.
    store.save();
    // Snapshots may each have a saved state of their own, apart from the machine's current one.
    for (const auto& s : m.snapshots)
        if (!s.state_file.empty()) unlink(s.state_file.c_str());
    if (!m.state_file.empty()) unlink(m.state_file.c_str());
    remove_tree(m.log_folder());
    // rmdir removes only an empty directory, so a snapshot folder with files still in it stays.
    rmdir(m.snapshot_folder().c_str());
    unlink(m.settings_file.c_str());
    unlink((m.settings_file + "-prev").c_str());
    // Has to come last, once the contents are gone. If anything else lies in the machine folder,
    // the call fails and those files are kept.
    rmdir(m.folder().c_str());
    std::string note = "Unregistered machine '" + m.name + "' {" + m.uuid + "} and deleted its files";
    // Each disk adds a line of its own to the note, which is logged as a single message.
    for (const auto& d : deleted) note += "\nDeleted hard disk '" + d + "'";
    store.svc_log(note);
    ctx.out += progress_line();
}

}  // namespace vboxsim
