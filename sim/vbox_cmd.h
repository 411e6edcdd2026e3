// The commands of the VBoxManage stand-in and what they share.
#pragma once

#include <string>
#include <vector>

#include "vbox_faults.h"
#include "vbox_model.h"

namespace vboxsim {

class Store;

// One invocation: its arguments (command word first, global options and
// "--opt=value" forms already taken apart) and what it prints on success.
struct Context {
    std::string home;                // VirtualBox's per-user directory
    Faults faults;                   // injected faults and settings
    std::vector<std::string> args;   // command word first
    std::string out;                 // standard output of a successful command
    int status = 0;  // exit status of a command that ends without error but not successfully

    // Argument i, or a SyntaxError naming what is missing.
    const std::string& arg(size_t i, const char* what) const;
    // The value after option args[i]; advances i. SyntaxError when missing.
    const std::string& value(size_t& i) const;
};

// The registered VM of that name or UUID; ComError VBOX_E_OBJECT_NOT_FOUND otherwise.
Machine& require_machine(Store& store, const std::string& name_or_uuid);
// Refuses changes to a VM that runs (the session lock) or is saved.
void require_mutable(const Machine& m);
// Refuses runtime commands for a VM without a process ("is not currently running").
void require_running(const Machine& m);
// "on"/"off" value of an option; SyntaxError otherwise.
bool parse_on_off(const std::string& option, const std::string& v);
// Integer option value within [lo, hi]; SyntaxError or ComError E_INVALIDARG otherwise.
long long parse_ranged(const std::string& option, const std::string& v, long long lo, long long hi);
// Path of the VM front end (VBoxHeadless) beside this executable.
std::string headless_path();
// Host path of the guest additions image listed by "list systemproperties"
// ("" when there is none).
std::string guest_additions_path(const Faults& faults);

// Each command below reads ctx.args (command word first), appends what it
// prints on success to ctx.out, and throws ComError, PlainError or SyntaxError.
// "--version": the version line (or the configured text).
void cmd_version(Context& ctx);
// "list hostinfo|extpacks|systemproperties|bridgedifs|vms|runningvms|hdds|dvds|floppies".
void cmd_list(Context& ctx);
// "createvm": a new VM folder and settings file, registered with --register.
void cmd_createvm(Context& ctx);
// "registervm": registers a settings file again.
void cmd_registervm(Context& ctx);
// "unregistervm [--delete]": forgets the VM, and with --delete removes its files.
void cmd_unregistervm(Context& ctx);
// "modifyvm": changes scalar settings and NAT rules, all or none.
void cmd_modifyvm(Context& ctx);
// "storagectl": adds, changes or removes a storage controller.
void cmd_storagectl(Context& ctx);
// "storageattach": opens a medium and attaches it, or detaches a slot.
void cmd_storageattach(Context& ctx);
// "showhdinfo": a registered hard disk and the VMs using it.
void cmd_showhdinfo(Context& ctx);
// "closemedium [--delete]": forgets an unused medium, and deletes its file.
void cmd_closemedium(Context& ctx);
// "sharedfolder add|remove".
void cmd_sharedfolder(Context& ctx);
// "bandwidthctl add|set|remove|list".
void cmd_bandwidthctl(Context& ctx);
// "showvminfo [--machinereadable] [--log N]".
void cmd_showvminfo(Context& ctx);
// "startvm": starts the VM process and waits until it runs.
void cmd_startvm(Context& ctx);
// "controlvm pause|resume|poweroff|savestate|acpipowerbutton|cpuexecutioncap|setlinkstateN".
void cmd_controlvm(Context& ctx);
// "discardstate": drops the saved state of a saved VM.
void cmd_discardstate(Context& ctx);
// "snapshot take|list|delete|restore|restorecurrent".
void cmd_snapshot(Context& ctx);
// "debugvm statistics": counters of the running VM.
void cmd_debugvm(Context& ctx);

}  // namespace vboxsim

namespace vboxsim {

// Snapshot tree of m as "snapshot list" prints it: one line per snapshot,
// "   Name: <name> (UUID: <uuid>)", indented three more blanks per level,
// " *" after the current one; machine-readable form as key="value" lines.
std::string snapshot_listing(const Machine& m, bool machine_readable, bool details);
// The human-readable name of a state ("powered off", "running", ...).
std::string state_text(const std::string& state);

}  // namespace vboxsim
