// "sharedfolder add" and "sharedfolder remove".
#include "vbox_cmd.h"
#include "vbox_errors.h"
#include "vbox_fs.h"
#include "vbox_registry.h"
#include "vbox_text.h"

namespace vboxsim {

void cmd_sharedfolder(Context& ctx) {
    std::string action = ctx.arg(1, "subcommand");
    // Settled first, because the option loop below depends on which of the two actions it is.
    if (action != "add" && action != "remove") throw SyntaxError{"Invalid parameter '" + action + "'"};
    std::string id = ctx.arg(2, "VM name");
    std::string name, hostpath;
    bool readonly = false, automount = false;
    for (size_t i = 3; i < ctx.args.size(); ++i) {
        const std::string& a = ctx.args[i];
        // The host path, read-only and automount options count only for "add"; with "remove" they
        // reach the error at the end of the chain.
        if (a == "--name") name = ctx.value(i);
        else if (a == "--hostpath" && action == "add") hostpath = ctx.value(i);
        else if (a == "--readonly" && action == "add") readonly = true;
        else if (a == "--automount" && action == "add") automount = true;
        else if (a == "--transient") continue;
        else throw SyntaxError{"Invalid parameter '" + a + "'"};
    }
    // Needed by both actions, and checked before the registry is opened.
    if (name.empty()) throw SyntaxError{"Shared folder name not specified"};
    Store store(ctx.home);
    Machine& m = require_machine(store, id);
    require_mutable(m);
    // A reference into the stored machine, so edits to the list are what store.save writes.
    auto& folders = m.hw.shared_folders;
    if (action == "remove") {
        for (size_t i = 0; i < folders.size(); ++i)
            if (folders[i].name == name) {
                // Erasing shifts the later elements, so the loop must not go on with its index.
                // One removal is enough, as "add" refuses a name that is already present.
                folders.erase(folders.begin() + static_cast<long>(i));
                store.touch(m);
                store.save();
                return;
            }
        throw ComError{VBOX_E_OBJECT_NOT_FOUND, "Could not find a shared folder named '" + name + "'",
                       "SessionMachine", "IMachine", "RemoveSharedFolder(" + name + ")"};
    }
    // Checked only here because "remove" identifies the folder by name alone.
    if (hostpath.empty()) throw SyntaxError{"Host path not specified"};
    if (!is_absolute_path(hostpath))
        throw ComError{E_INVALIDARG_CODE, "Given host path '" + hostpath + "' is not absolute", "SessionMachine",
                       "IMachine", "CreateSharedFolder(" + name + ")"};
    // Names are compared exactly, so "Data" and "data" count as two folders.
    for (const auto& f : folders)
        if (f.name == name)
            throw ComError{VBOX_E_OBJECT_IN_USE, "Shared folder named '" + name + "' already exists",
                           "SessionMachine", "IMachine", "CreateSharedFolder(" + name + ")"};
    // The third value is the reverse of the option: --readonly stores false there, and without it
    // the folder is writable.
    folders.push_back(SharedFolder{name, hostpath, !readonly, automount});
    store.touch(m);
    store.save();
}

}  // namespace vboxsim
