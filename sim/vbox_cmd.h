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
    std::string home;
    Faults faults;
    std::vector<std::string> args;
    std::string out;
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

void cmd_version(Context& ctx);
void cmd_list(Context& ctx);
void cmd_createvm(Context& ctx);
void cmd_registervm(Context& ctx);
void cmd_unregistervm(Context& ctx);
void cmd_modifyvm(Context& ctx);
void cmd_storagectl(Context& ctx);
void cmd_storageattach(Context& ctx);
void cmd_showhdinfo(Context& ctx);
void cmd_closemedium(Context& ctx);
void cmd_sharedfolder(Context& ctx);
void cmd_bandwidthctl(Context& ctx);
void cmd_showvminfo(Context& ctx);
void cmd_startvm(Context& ctx);
void cmd_controlvm(Context& ctx);
void cmd_discardstate(Context& ctx);
void cmd_snapshot(Context& ctx);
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
