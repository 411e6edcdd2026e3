// "snapshot": take, list, delete, restore and restorecurrent.
#include <unistd.h>

#include "vbox_cmd.h"
#include "vbox_errors.h"
#include "vbox_fs.h"
#include "vbox_registry.h"
#include "vbox_text.h"
#include "vbox_vmlog.h"

namespace vboxsim {

namespace {

// Takes, lists, deletes and restores snapshots, which are kept as a flat list linked into a tree
// by parent UUID; an empty parent marks a root. cmd_snapshot loads the machine and dispatches.
// Taking, deleting and restoring edit the machine in memory, then touch and save it, while
// m.current_snapshot names the one the next snapshot will hang from. children_of rebuilds tree
// links on demand and returns pointers into m.snapshots, which adding or erasing an entry
// invalidates.
std::vector<const Snapshot*> children_of(const Machine& m, const std::string& parent) {
    std::vector<const Snapshot*> out;
    for (const auto& s : m.snapshots)
        if (s.parent == parent) out.push_back(&s);
    return out;
}

// Prints a snapshot before its children, depth first. The node name doubles as its path in the
// tree: the second child of "SnapshotName-1" is "SnapshotName-1-2".
void list_tree(const Machine& m, const Snapshot& s, int depth, const std::string& node, bool mr, bool details,
               std::string& out) {
    if (mr) {
        out += node + "=\"" + mr_escape(s.name) + "\"\n";
        // 12 is the length of "SnapshotName", so the rest is the path alone: "SnapshotName-1-2"
        // gives "SnapshotUUID-1-2".
        std::string uuid_key = "SnapshotUUID" + node.substr(12);
        out += uuid_key + "=\"" + s.uuid + "\"\n";
        if (!s.description.empty())
            out += "SnapshotDescription" + node.substr(12) + "=\"" + mr_escape(s.description) + "\"\n";
        if (s.uuid == m.current_snapshot) out += "CurrentSnapshotNode=\"" + node + "\"\n";
    } else {
        // Three spaces for a root and three more per level, so depth 2 is indented by 9.
        std::string indent(static_cast<size_t>(3 + 3 * depth), ' ');
        out += indent + "Name: " + s.name + " (UUID: " + s.uuid + ")" + (s.uuid == m.current_snapshot ? " *" : "") +
               "\n";
        if (details && !s.description.empty()) out += indent + "Description:\n" + s.description + "\n";
    }
    // Children are numbered from 1 in list order, and the count starts again for each parent.
    int n = 0;
    for (const Snapshot* c : children_of(m, s.uuid))
        list_tree(m, *c, depth + 1, node + "-" + std::to_string(++n), mr, details, out);
}

// The snapshot a command names (UUID or name); ComError when none or ambiguous.
Snapshot& find_snapshot(Machine& m, const std::string& ref) {
    // An empty result is treated as "not a UUID", and ref can then match by name only.
    std::string uuid = normalize_uuid(ref);
    Snapshot* found = nullptr;
    int by_name = 0;
    for (auto& s : m.snapshots) {
        // A UUID match returns at once, so it wins over snapshots that have the same text as their
        // name and cannot be ambiguous.
        if (!uuid.empty() && s.uuid == uuid) return s;
        if (s.name == ref) {
            found = &s;
            ++by_name;
        }
    }
    if (by_name > 1)
        throw ComError{VBOX_E_OBJECT_IN_USE, "Snapshot name '" + ref + "' is ambiguous; use the UUID", "MachineWrap",
                       "IMachine", "FindSnapshot(" + ref + ")"};
    if (!found)
        throw ComError{VBOX_E_OBJECT_NOT_FOUND,
                       uuid.empty() ? "Could not find a snapshot named '" + ref + "'"
                                    : "Could not find a snapshot with UUID {" + uuid + "}",
                       "MachineWrap", "IMachine", "FindSnapshot(" + ref + ")"};
    return *found;
}

// A copy of the saved guest state in the VM's snapshot folder.
std::string store_state_copy(const Machine& m, const std::string& source) {
    // The folder has to exist before the copy can be written into it.
    make_dirs(m.snapshot_folder());
    std::string dest = m.snapshot_folder() + "/" + iso_time_for_file(now_seconds()) + ".sav";
    std::string data;
    read_file(source, data);
    write_file_atomic(dest, data);
    return dest;
}

// States in which taking or deleting a snapshot is refused. Restoring does not use this list; it
// refuses any state with a VM process.
bool busy_state(const std::string& state) {
    return state == "starting" || state == "stopping" || state == "saving" || state == "restoring" ||
           state == "gurumeditation";
}

// Records the current hardware and, if there is one, the guest state, as a child of the current
// snapshot. The arguments and the machine state are checked first, so a refusal changes nothing.
void take(Context& ctx, Store& store, Machine& m) {
    std::string name = ctx.arg(3, "snapshot name");
    std::string description;
    for (size_t i = 4; i < ctx.args.size(); ++i) {
        const std::string& a = ctx.args[i];
        if (a == "--description") description = ctx.value(i);
        else if (a == "--live" || a == "--pause") continue;
        else if (a == "--uniquename") ctx.value(i);
        else throw SyntaxError{"Invalid parameter '" + a + "'"};
    }
    if (busy_state(m.state))
        throw ComError{VBOX_E_INVALID_VM_STATE, "Cannot take a snapshot of the machine while it is changing the state (machine state: " +
                                                    state_text(m.state) + ")",
                       "SessionMachine", "IMachine", "TakeSnapshot"};
    Snapshot s;
    s.uuid = make_uuid();
    s.name = name;
    s.description = description;
    // Has to be read before m.current_snapshot is moved to the new snapshot below, or the snapshot
    // would become its own parent.
    s.parent = m.current_snapshot;
    s.time_stamp = now_seconds();
    s.hardware = m.hw;
    // A running or paused VM has its live guest state copied, a saved one its saved state file.
    // Either way the snapshot owns a separate file, so deleting the machine's own does not affect
    // it. In other states no state file is recorded.
    if (m.state == "running" || m.state == "paused") {
        s.online = true;
        s.state_file = store_state_copy(m, guest_state_path(ctx.home, m.uuid));
    } else if (m.state == "saved") {
        s.online = true;
        s.state_file = store_state_copy(m, m.state_file);
    }
    m.snapshots.push_back(s);
    m.current_snapshot = s.uuid;
    store.touch(m);
    store.save();
    if (state_has_process(m.state)) vm_log(m, "Snapshot '" + name + "' {" + s.uuid + "} taken");
    ctx.out += progress_line() + "Snapshot taken. UUID: " + s.uuid + "\n";
}

void remove(Context& ctx, Store& store, Machine& m) {
    // target refers into m.snapshots, so it must not be used after the erase below.
    Snapshot& target = find_snapshot(m, ctx.arg(3, "snapshot"));
    if (ctx.args.size() > 4) throw SyntaxError{"Invalid parameter '" + ctx.args[4] + "'"};
    if (busy_state(m.state))
        throw ComError{VBOX_E_INVALID_VM_STATE, "Invalid machine state: " + state_text(m.state), "SessionMachine",
                       "IMachine", "DeleteSnapshot"};
    // With at most one child, deletion just closes the gap in the chain; a snapshot where branches
    // meet is refused.
    auto kids = children_of(m, target.uuid);
    if (kids.size() > 1)
        throw ComError{VBOX_E_INVALID_OBJECT_STATE,
                       strprintf("Snapshot '%s' of the machine '%s' has more than one child snapshot (%zu)",
                                 target.name.c_str(), m.name.c_str(), kids.size()),
                       "SessionMachine", "IMachine", "DeleteSnapshot"};
    // A copy is needed because erasing shifts the list under target, while the UUID, parent, name
    // and state file are still used afterwards.
    Snapshot gone = target;
    // Hands the child to its grandparent: in A, B, C, deleting B makes A the parent of C. If B was
    // a root, C becomes one.
    for (auto& s : m.snapshots)
        if (s.parent == gone.uuid) s.parent = gone.parent;
    // The current position moves up to the parent, and becomes empty when a root is deleted.
    if (m.current_snapshot == gone.uuid) m.current_snapshot = gone.parent;
    for (size_t i = 0; i < m.snapshots.size(); ++i)
        if (m.snapshots[i].uuid == gone.uuid) {
            m.snapshots.erase(m.snapshots.begin() + static_cast<long>(i));
            break;
        }
    if (!gone.state_file.empty()) unlink(gone.state_file.c_str());
    store.touch(m);
    store.save();
    if (state_has_process(m.state)) vm_log(m, "Snapshot '" + gone.name + "' {" + gone.uuid + "} deleted");
    ctx.out += progress_line();
}

// Replaces the machine's hardware and state with those of a snapshot. The current flag selects
// m.current_snapshot and allows no further argument; otherwise the snapshot is named on the
// command line.
void restore(Context& ctx, Store& store, Machine& m, bool current) {
    Snapshot* target = nullptr;
    if (current) {
        if (ctx.args.size() > 3) throw SyntaxError{"Invalid parameter '" + ctx.args[3] + "'"};
        target = m.find_snapshot(m.current_snapshot);
        if (!target) throw PlainError{"This machine does not have any snapshots"};
    } else {
        target = &find_snapshot(m, ctx.arg(3, "snapshot"));
    }
    if (state_has_process(m.state))
        throw ComError{VBOX_E_INVALID_VM_STATE,
                       "Cannot delete the current state of the running machine (machine state: " +
                           state_text(m.state) + ")",
                       "SessionMachine", "IMachine", "RestoreSnapshot"};
    ctx.out += "Restoring snapshot '" + target->name + "' (" + target->uuid + ")\n";
    // The machine's present saved state is given up. The target's state lives in a file of its
    // own, made by store_state_copy, so it is still there to copy from below.
    if (!m.state_file.empty()) unlink(m.state_file.c_str());
    m.state_file.clear();
    m.hw = target->hardware;
    // Later snapshots stay in the list. The next one taken becomes a child of the target, which
    // can start a new branch.
    m.current_snapshot = target->uuid;
    if (target->online) {
        // Copies the file instead of sharing its path, because a later restore unlinks
        // m.state_file and would otherwise destroy the snapshot's state.
        m.state_file = store_state_copy(m, target->state_file);
        Store::set_state(m, "saved");
    } else {
        Store::set_state(m, "poweroff");
    }
    store.touch(m);
    store.save();
    store.svc_log("Machine '" + m.name + "' restored to snapshot '" + target->name + "' {" + target->uuid + "}");
    ctx.out += progress_line();
}

}  // namespace

// Joins the trees of all root snapshots into one text, and is also used by showvminfo. A first
// root with one child yields the nodes "SnapshotName" and "SnapshotName-1".
std::string snapshot_listing(const Machine& m, bool machine_readable, bool details) {
    std::string out;
    int roots = 0;
    for (const Snapshot* root : children_of(m, "")) {
        std::string node = "SnapshotName" + (roots ? "-" + std::to_string(roots) : std::string());
        list_tree(m, *root, 0, node, machine_readable, details, out);
        ++roots;
    }
    // The closing lines that name the current snapshot belong to the machine-readable form and are
    // dropped if there is none. The const_cast is there to call find_snapshot on a const machine;
    // the result is only read.
    if (machine_readable)
        if (const Snapshot* cur = const_cast<Machine&>(m).find_snapshot(m.current_snapshot)) {
            out += "CurrentSnapshotName=\"" + mr_escape(cur->name) + "\"\n";
            out += "CurrentSnapshotUUID=\"" + cur->uuid + "\"\n";
        }
    return out;
}

void cmd_snapshot(Context& ctx) {
    std::string id = ctx.arg(1, "VM name");
    std::string action = ctx.arg(2, "subcommand");
    Store store(ctx.home);
    Machine& m = require_machine(store, id);
    if (action == "take") {
        take(ctx, store, m);
    } else if (action == "delete") {
        remove(ctx, store, m);
    } else if (action == "restore") {
        restore(ctx, store, m, false);
    } else if (action == "restorecurrent") {
        restore(ctx, store, m, true);
    } else if (action == "list") {
        bool mr = false, details = false;
        for (size_t i = 3; i < ctx.args.size(); ++i) {
            if (ctx.args[i] == "--machinereadable") mr = true;
            else if (ctx.args[i] == "--details") details = true;
            else throw SyntaxError{"Invalid parameter '" + ctx.args[i] + "'"};
        }
        // An empty list is reported as ordinary output with status 1, not by an exception.
        if (m.snapshots.empty()) {
            ctx.out += "This machine does not have any snapshots\n";
            ctx.status = 1;
            return;
        }
        ctx.out += snapshot_listing(m, mr, details);
    } else {
        throw SyntaxError{"Invalid parameter '" + action + "'"};
    }
}

}  // namespace vboxsim
