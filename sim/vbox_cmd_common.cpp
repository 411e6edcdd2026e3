/*
 * Gives the command handlers their shared argument checks, machine lookup, state guards and
 * program paths. A handler reads its words through Context, looks the machine up in an open Store,
 * and applies a guard to the result before it acts on it. Failures leave as exceptions:
 * SyntaxError for a malformed command line, ComError or PlainError for a request the machine's
 * state or the registry does not allow.
 */
#include "vbox_cmd.h"

#include "vbox_errors.h"
#include "vbox_fs.h"
#include "vbox_registry.h"
#include "vbox_text.h"

namespace vboxsim {

// args[0] is the command word, so operands count from 1. The error text reads args[0], so args
// must not be empty.
const std::string& Context::arg(size_t i, const char* what) const {
    if (i >= args.size()) throw SyntaxError{strprintf("Missing %s for '%s'", what, args[0].c_str())};
    return args[i];
}

// Leaves i on the value it returns, so the caller's loop increment moves on to the next option.
const std::string& Context::value(size_t& i) const {
    if (i + 1 >= args.size()) throw SyntaxError{"Missing value for option '" + args[i] + "'"};
    return args[++i];
}

Machine& require_machine(Store& store, const std::string& name_or_uuid) {
    Machine* m = store.find_machine(name_or_uuid);
    if (!m) {
        // An empty result means the text is no UUID, which selects the wording for names.
        std::string uuid = normalize_uuid(name_or_uuid);
        throw ComError{VBOX_E_OBJECT_NOT_FOUND,
                       uuid.empty() ? "Could not find a registered machine named '" + name_or_uuid + "'"
                                    : "Could not find a registered machine with UUID {" + uuid + "}",
                       "VirtualBoxWrap", "IVirtualBox", "FindMachine(" + name_or_uuid + ")"};
    }
    return *m;
}

void require_mutable(const Machine& m) {
    if (state_has_process(m.state))
        throw ComError{VBOX_E_INVALID_OBJECT_STATE,
                       "The machine '" + m.name + "' is already locked for a session (or being unlocked)",
                       "MachineWrap", "IMachine", "LockMachine(a->session, LockType_Write)"};
    if (m.state == "saved")
        throw ComError{VBOX_E_INVALID_VM_STATE, "The machine is not mutable (state is Saved)", "SessionMachine",
                       "IMachine"};
}

void require_running(const Machine& m) {
    // A machine that is still starting is refused too, whatever state_has_process says of it.
    if (!state_has_process(m.state) || m.state == "starting")
        throw PlainError{"Machine '" + m.name + "' is not currently running"};
}

bool parse_on_off(const std::string& option, const std::string& v) {
    if (v == "on") return true;
    if (v == "off") return false;
    throw SyntaxError{"Invalid " + option + " argument '" + v + "'"};
}

long long parse_ranged(const std::string& option, const std::string& v, long long lo, long long hi) {
    long long n;
    if (!parse_int(v, n)) throw SyntaxError{"Invalid value '" + v + "' for option '" + option + "'"};
    // Both bounds are allowed: with 1 and 100, the values 0 and 101 fail.
    if (n < lo || n > hi)
        throw ComError{E_INVALIDARG_CODE,
                       strprintf("Invalid %s value %lld (must be in range [%lld, %lld])", option.c_str(), n, lo, hi),
                       "MachineWrap", "IMachine"};
    return n;
}

std::string headless_path() { return program_file(executable_dir(), "VBoxHeadless"); }

std::string guest_additions_path(const Faults& faults) {
    if (const FaultRule* r = faults.setting("guestadditions")) return r->rest == "none" ? "" : r->rest;
    return absolute_path(executable_dir() + "/../share/VBoxGuestAdditions.iso");
}

}  // namespace vboxsim
