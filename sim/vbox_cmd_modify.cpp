// "modifyvm": the VM's scalar settings, NAT port forwarding and adapters.
#include <cctype>
#include <cstring>

#include "vbox_cmd.h"
#include "vbox_errors.h"
#include "vbox_ostypes.h"
#include "vbox_registry.h"
#include "vbox_text.h"

namespace vboxsim {

namespace {

// Parses modifyvm arguments one after another into a copy of the machine and writes the copy back
// once the whole command line has been accepted. Most options are rows of kOptions: find_option
// picks the row, and Kind decides whether cmd_modifyvm checks the value as on/off, a number in a
// range, one of a list, or takes it as free text. Options with a grammar of their own, such as
// boot order, NAT rules and MAC addresses, have separate branches in the same loop. Errors leave
// by exception, so a bad argument anywhere on the line means that no earlier one is saved.
enum class Kind { OnOff, Int, Choice, Text };

// lo and hi are read for Int rows and choices for Choice rows; rows of other kinds leave them
// unused.
struct Option {
    const char* name;      // without "--" and adapter number
    bool per_adapter;      // takes an adapter number 1..8 ("--nic1")
    Kind kind;
    long long lo, hi;      // Int range
    const char* choices;   // Choice values, '|'-separated
    // A single option with false here makes the whole command subject to require_mutable.
    bool at_runtime;       // may change while the VM runs
};

// A per-adapter name must not end in a digit, because find_option strips trailing digits before it
// compares. Its settings key is this name plus the number, for example "nic1", and showvminfo
// reads the same keys.
const Option kOptions[] = {
    {"description", false, Kind::Text, 0, 0, "", true},
    {"memory", false, Kind::Int, 4, 2097152, "", false},
    {"vram", false, Kind::Int, 0, 256, "", false},
    {"cpus", false, Kind::Int, 1, 32, "", false},
    {"cpuexecutioncap", false, Kind::Int, 1, 100, "", true},
    {"acpi", false, Kind::OnOff, 0, 0, "", false},
    {"ioapic", false, Kind::OnOff, 0, 0, "", false},
    {"hwvirtex", false, Kind::OnOff, 0, 0, "", false},
    {"nestedpaging", false, Kind::OnOff, 0, 0, "", false},
    {"pae", false, Kind::OnOff, 0, 0, "", false},
    {"longmode", false, Kind::OnOff, 0, 0, "", false},
    {"rtcuseutc", false, Kind::OnOff, 0, 0, "", false},
    {"usb", false, Kind::OnOff, 0, 0, "", false},
    {"ehci", false, Kind::OnOff, 0, 0, "", false},
    {"chipset", false, Kind::Choice, 0, 0, "piix3|ich9", false},
    {"firmware", false, Kind::Choice, 0, 0, "bios|efi|efi32|efi64", false},
    {"nic", true, Kind::Choice, 0, 0, "none|null|nat|bridged|intnet|hostonly|generic|natnetwork", false},
    {"nictype", true, Kind::Choice, 0, 0, "Am79C970A|Am79C973|82540EM|82543GC|82545EM|virtio", false},
    {"cableconnected", true, Kind::OnOff, 0, 0, "", true},
    {"nicspeed", true, Kind::Int, 0, 100000000, "", true},
    {"bridgeadapter", true, Kind::Text, 0, 0, "", false},
    {"natdnsproxy", true, Kind::OnOff, 0, 0, "", false},
    {"natdnshostresolver", true, Kind::OnOff, 0, 0, "", false},
    {"audio", false, Kind::Choice, 0, 0, "none|null|dsound|oss|alsa|pulse|coreaudio", false},
    {"clipboard", false, Kind::Choice, 0, 0, "disabled|hosttoguest|guesttohost|bidirectional", false},
    {"draganddrop", false, Kind::Choice, 0, 0, "disabled|hosttoguest|guesttohost|bidirectional", false},
    {"vrde", false, Kind::OnOff, 0, 0, "", false},
    {"vrdeaddress", false, Kind::Text, 0, 0, "", false},
    {"vrdeauthtype", false, Kind::Choice, 0, 0, "null|external|guest", false},
    {"vrdeauthlibrary", false, Kind::Text, 0, 0, "", false},
    {"vrdeextpack", false, Kind::Text, 0, 0, "", false},
};

// Splits "--nic1" into the option "nic" and adapter 1 (0 when there is no number).
const Option* find_option(const std::string& arg, int& adapter) {
    // Arguments without the dashes are never options, so a stray word ends as an "Invalid
    // parameter" error in cmd_modifyvm.
    if (!starts_with(arg, "--")) return nullptr;
    std::string body = arg.substr(2);
    // Walks back over all trailing digits, not just one: "--nic12" splits into "nic" and 12, which
    // then fails the range test instead of passing as adapter 1.
    size_t d = body.size();
    while (d > 0 && std::isdigit(static_cast<unsigned char>(body[d - 1]))) --d;
    std::string base = body.substr(0, d);
    adapter = d < body.size() ? atoi(body.c_str() + d) : 0;
    for (const auto& o : kOptions) {
        // Per-adapter rows compare the stripped name and need a number from 1 to 8, so a bare
        // "--nic" (adapter 0) does not match. Other rows compare the whole body, so "--memory2" is
        // not taken for "memory".
        if (o.per_adapter ? base == o.name && adapter >= 1 && adapter <= 8 : body == o.name) {
            // The caller appends a nonzero adapter to the settings key, so a plain option has to
            // report 0.
            if (!o.per_adapter) adapter = 0;
            return &o;
        }
    }
    return nullptr;
}

// Both sides are lowered before comparing, so the spelling in the table does not bind the user:
// "82540em" matches "82540EM".
bool in_choices(const char* choices, const std::string& v) {
    for (const auto& c : split(choices, '|'))
        if (lower(c) == lower(v)) return true;
    return false;
}

// The six fields are name, protocol, host IP, host port, guest IP and guest port, in that order.
// The new rule is appended after every check has passed, so a throw leaves the list as it was.
void add_nat_rule(Hardware& hw, const std::string& rule_text) {
    std::vector<std::string> f = split(rule_text, ',');
    if (f.size() != 6) throw SyntaxError{"Invalid NAT rule '" + rule_text + "'"};
    NatRule r;
    r.proto = lower(f[1]);
    if (r.proto != "tcp" && r.proto != "udp")
        throw SyntaxError{"Invalid proto '" + f[1] + "' specified for NAT rule"};
    long long hp, gp;
    // hp and gp start uninitialised; the || chain stops at the first failed parse, so neither is
    // compared before it has been set. The range also makes the casts to int below lossless.
    if (!parse_int(f[3], hp) || !parse_int(f[5], gp) || hp < 1 || hp > 65535 || gp < 1 || gp > 65535)
        throw ComError{E_INVALIDARG_CODE, "Invalid port in NAT rule '" + rule_text + "'", "NATEngineWrap",
                       "INATEngine", "AddRedirect"};
    r.host_ip = f[2];
    r.guest_ip = f[4];
    r.host_port = static_cast<int>(hp);
    r.guest_port = static_cast<int>(gp);
    // A rule without a name gets one built from its values: tcp from host port 8080 to guest port
    // 80 becomes "tcp_8080_80". The name must exist before the loop below, which checks generated
    // names for duplicates too.
    r.name = f[0].empty() ? strprintf("%s_%d_%d", r.proto.c_str(), r.host_port, r.guest_port) : f[0];
    for (const auto& o : hw.natpf1) {
        if (o.name == r.name)
            throw ComError{E_INVALIDARG_CODE, "A NAT rule of this name already exists", "NATEngineWrap",
                           "INATEngine", "AddRedirect"};
        // Two rules collide when protocol, host port and host IP all agree, so tcp 8080 and udp
        // 8080 can coexist. The IPs are compared as text.
        if (o.proto == r.proto && o.host_port == r.host_port && o.host_ip == r.host_ip)
            throw ComError{E_INVALIDARG_CODE, "A NAT rule for this host port and this host IP already exists",
                           "NATEngineWrap", "INATEngine", "AddRedirect"};
    }
    hw.natpf1.push_back(r);
}

// Names match exactly, including case. Stopping at the first hit is enough because add_nat_rule
// refuses a second rule of the same name.
void delete_nat_rule(Hardware& hw, const std::string& name) {
    for (size_t i = 0; i < hw.natpf1.size(); ++i)
        if (hw.natpf1[i].name == name) {
            hw.natpf1.erase(hw.natpf1.begin() + static_cast<long>(i));
            return;
        }
    throw ComError{E_INVALIDARG_CODE, "A NAT rule named '" + name + "' does not exist", "NATEngineWrap",
                   "INATEngine", "RemoveRedirect"};
}

}  // namespace

void cmd_modifyvm(Context& ctx) {
    std::string id = ctx.arg(1, "VM name");
    if (ctx.args.size() < 3) throw SyntaxError{"No settings to change"};
    Store store(ctx.home);
    Machine& m = require_machine(store, id);
    // All edits go to this copy, while m keeps the stored values until the loop has finished
    // without a throw.
    Machine changed = m;
    bool runtime_only = true;
    for (size_t i = 2; i < ctx.args.size(); ++i) {
        const std::string& a = ctx.args[i];
        int n = 0;
        const Option* o = find_option(a, n);
        // Builds the settings key from the table name and the adapter: "nic" and 1 give "nic1",
        // while "memory" with 0 stays "memory".
        std::string key = o ? std::string(o->name) + (n ? std::to_string(n) : "") : "";
        // Keeps any number at the end, so the branches below can use it directly as a key, such as
        // "boot1" or "uart2".
        std::string body = starts_with(a, "--") ? a.substr(2) : a;
        if (o) {
            // The loop relies on ctx.value(i) moving i on to the value; otherwise the value would
            // be read as the next option.
            const std::string& v = ctx.value(i);
            runtime_only = runtime_only && o->at_runtime;
            switch (o->kind) {
                case Kind::OnOff: changed.hw.settings[key] = parse_on_off(a, v) ? "on" : "off"; break;
                case Kind::Int: changed.hw.settings[key] = std::to_string(parse_ranged(body, v, o->lo, o->hi)); break;
                case Kind::Choice:
                    if (!in_choices(o->choices, v)) throw SyntaxError{"Invalid " + a + " argument '" + v + "'"};
                    changed.hw.settings[key] = v;
                    break;
                case Kind::Text: changed.hw.settings[key] = v; break;
            }
        } else if (a == "--ostype") {
            const std::string& v = ctx.value(i);
            if (!is_known_ostype(v))
                throw ComError{VBOX_E_OBJECT_NOT_FOUND, "Guest OS type '" + v + "' is invalid", "MachineWrap",
                               "IMachine", "COMSETTER(OSTypeId)"};
            changed.ostype = v;
            runtime_only = false;
        } else if (starts_with(a, "--boot") && a.size() == 7 && a[6] >= '1' && a[6] <= '4') {
            const std::string& v = ctx.value(i);
            if (!in_choices("none|floppy|dvd|disk|net", v)) throw SyntaxError{"Invalid boot device '" + v + "'"};
            // The check above ignores case, so the value is lowered to store a single spelling.
            changed.hw.settings[body] = lower(v);
            runtime_only = false;
        } else if (a == "--natpf1") {
            const std::string& v = ctx.value(i);
            // "delete" takes a second value, the rule name. Rules are edited in argument order, so
            // one command can delete a rule and then add its replacement under the same name.
            if (v == "delete") delete_nat_rule(changed.hw, ctx.value(i));
            else add_nat_rule(changed.hw, v);
            runtime_only = false;
        } else if (a == "--macaddress1" || a == "--macaddress2") {
            std::string v = ctx.value(i);
            // Twelve characters are required and the loop then clears the flag at the first one
            // that is not a hex digit.
            bool hex = v.size() == 12;
            for (char c : v) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
            // "auto" fails the hex test, so it has to be handled before the error. Six fixed
            // digits plus the first six characters of a new UUID give the twelve needed.
            if (v == "auto") v = "080027" + lower(make_uuid()).substr(0, 6);
            else if (!hex) throw SyntaxError{"Invalid MAC address '" + v + "'"};
            for (auto& c : v) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            changed.hw.settings[body] = v;
            runtime_only = false;
        } else if (starts_with(a, "--bandwidthgroup") && find_option("--nic" + a.substr(16), n)) {
            // The condition borrows the "nic" row to check the adapter number: "--bandwidthgroup3"
            // is looked up as "--nic3", 16 being the length of "--bandwidthgroup".
            const std::string& v = ctx.value(i);
            bool known = v == "none";
            for (const auto& g : changed.hw.bandwidth_groups) known = known || g.name == v;
            if (!known)
                throw ComError{VBOX_E_OBJECT_NOT_FOUND, "The bandwidth group '" + v + "' does not exist",
                               "BandwidthControlWrap", "IBandwidthControl", "GetBandwidthGroup"};
            changed.hw.settings[body] = v;
            runtime_only = false;
        } else if (a == "--uart1" || a == "--uart2" || a == "--lpt1" || a == "--lpt2") {
            const std::string& v = ctx.value(i);
            // "off" stands alone, while other settings consume two values and store them joined by
            // a comma: "0x3F8" and "4" become "0x3F8,4".
            if (v == "off") changed.hw.settings[body] = "off";
            else changed.hw.settings[body] = v + "," + ctx.value(i);
            runtime_only = false;
        } else if (a == "--vrdeport" || a == "--vrdeproperty") {
            const std::string& v = ctx.value(i);
            // Tests the characters only, so lists and ranges such as "5000,5010-5012" pass without
            // a check of the port numbers.
            if (a == "--vrdeport" && (v.empty() || v.find_first_not_of("0123456789,-") != std::string::npos))
                throw SyntaxError{"Invalid --vrdeport argument '" + v + "'"};
            changed.hw.settings[body] = v;
            runtime_only = false;
        } else {
            throw SyntaxError{"Invalid parameter '" + a + "'"};
        }
    }
    // Runs before m is touched, so a refused change leaves the machine as it was. Commands made up
    // of runtime options alone skip it.
    if (!runtime_only) require_mutable(m);
    // Only hw and ostype are carried back from the copy; a new option that changes another Machine
    // field needs its own line here.
    m.hw = changed.hw;
    m.ostype = changed.ostype;
    store.touch(m);
    store.save();
}

}  // namespace vboxsim
