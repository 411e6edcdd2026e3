// "bandwidthctl": the VM's bandwidth groups.
#include <cctype>

#include "vbox_cmd.h"
#include "vbox_errors.h"
#include "vbox_registry.h"
#include "vbox_text.h"

namespace vboxsim {

namespace {

// Bytes per second of a limit: a number and an optional unit, k/m/g for
// kilo-, mega-, gigabits and K/M/G for kibi-, mebi-, gibibytes (M when none).
bool parse_limit(const std::string& text, long long& bytes) {
    if (text.empty()) return false;
    // The unit comes off the end only when the last character is a letter: "512k" splits into
    // "512" and 'k', while "512" keeps the default 'M' and becomes 512 * 1048576 = 536870912
    // bytes.
    std::string digits = text;
    char unit = 'M';
    if (std::isalpha(static_cast<unsigned char>(digits.back()))) {
        unit = digits.back();
        digits.pop_back();
    }
    long long n;
    // Zero is accepted and a negative number is not. On each failing path bytes keeps the value
    // the caller gave it.
    if (!parse_int(digits, n) || n < 0) return false;
    switch (unit) {
        // Lower-case units count bits, so the product is divided by 8. Multiplying first keeps
        // small numbers exact: "1k" is 1000 / 8 = 125 bytes, where dividing first would give 0.
        case 'k': bytes = n * 1000 / 8; return true;
        case 'm': bytes = n * 1000000 / 8; return true;
        case 'g': bytes = n * 1000000000LL / 8; return true;
        case 'K': bytes = n * 1024; return true;
        case 'M': bytes = n * 1024 * 1024; return true;
        case 'G': bytes = n * 1024LL * 1024 * 1024; return true;
        default: return false;
    }
}

// Uses the largest unit that divides the value without a remainder, so the text is never rounded:
// 1572864 is no multiple of 1048576 and prints as 1536 Kbytes/sec, while 125 and 0 stay in bytes.
std::string describe(long long bytes) {
    if (bytes >= 1073741824 && bytes % 1073741824 == 0) return strprintf("%lld Gbytes/sec", bytes / 1073741824);
    if (bytes >= 1048576 && bytes % 1048576 == 0) return strprintf("%lld Mbytes/sec", bytes / 1048576);
    if (bytes >= 1024 && bytes % 1024 == 0) return strprintf("%lld Kbytes/sec", bytes / 1024);
    return strprintf("%lld bytes/sec", bytes);
}

// The pointer leads into the machine's own vector, so a write through it changes the stored group.
// It must not be kept across a push_back or erase. Names have to match exactly, including case.
BandwidthGroup* find_group(Machine& m, const std::string& name) {
    for (auto& g : m.hw.bandwidth_groups)
        if (g.name == name) return &g;
    return nullptr;
}

// Only builds the error; the caller has to throw it.
ComError no_group(const std::string& name) {
    return ComError{VBOX_E_OBJECT_NOT_FOUND, "Could not find a bandwidth group named '" + name + "'",
                    "BandwidthControlWrap", "IBandwidthControl", "GetBandwidthGroup(" + name + ")"};
}

}  // namespace

// Changes are made in place on the machine and reach the registry only through the touch and save
// at the end, so an error thrown on the way leaves nothing saved. "list" returns before that
// point.
void cmd_bandwidthctl(Context& ctx) {
    std::string id = ctx.arg(1, "VM name");
    std::string action = ctx.arg(2, "subcommand");
    Store store(ctx.home);
    Machine& m = require_machine(store, id);
    if (action == "list") {
        bool mr = ctx.args.size() > 3 && ctx.args[3] == "--machinereadable";
        int n = 0;
        for (const auto& g : m.hw.bandwidth_groups) {
            if (mr)
                ctx.out += strprintf("Name=\"%s\"\nType=\"%s\"\nMaxBytesPerSec=%lld\n", mr_escape(g.name).c_str(),
                                     g.type.c_str(), g.bytes_per_sec);
            else
                ctx.out += "Name: '" + g.name + "', Type: " + g.type + ", Limit: " + describe(g.bytes_per_sec) + "\n";
            ++n;
        }
        if (!mr && n == 0) ctx.out += "No bandwidth groups defined.\n";
        return;
    }
    if (action != "add" && action != "set" && action != "remove")
        throw SyntaxError{"Invalid parameter '" + action + "'"};
    std::string name = ctx.arg(3, "bandwidth group name");
    std::string type, limit;
    // ctx.value moves i on to the option's value, and the loop's own increment then steps past it.
    for (size_t i = 4; i < ctx.args.size(); ++i) {
        const std::string& a = ctx.args[i];
        if (a == "--type" && action == "add") type = ctx.value(i);
        else if (a == "--limit" && action != "remove") limit = ctx.value(i);
        else throw SyntaxError{"Invalid parameter '" + a + "'"};
    }
    long long bytes = 0;
    // An empty limit means that the option was not given and leaves bytes at 0; "add" and "set"
    // refuse that case further down.
    if (!limit.empty() && !parse_limit(limit, bytes)) throw SyntaxError{"Invalid --limit argument '" + limit + "'"};
    if (action == "add") {
        if (type != "disk" && type != "network") throw SyntaxError{"Invalid --type argument '" + type + "'"};
        if (limit.empty()) throw SyntaxError{"Limit not specified"};
        if (find_group(m, name))
            throw ComError{VBOX_E_OBJECT_IN_USE, "Bandwidth group named '" + name + "' already exists",
                           "BandwidthControlWrap", "IBandwidthControl", "CreateBandwidthGroup(" + name + ")"};
        // A group holds the limit as typed and its byte count. "set" has to replace both so that
        // they keep agreeing.
        m.hw.bandwidth_groups.push_back(BandwidthGroup{name, type == "disk" ? "Disk" : "Network", limit, bytes});
    } else if (action == "set") {
        BandwidthGroup* g = find_group(m, name);
        if (!g) throw no_group(name);
        if (limit.empty()) throw SyntaxError{"Limit not specified"};
        g->limit = limit;
        g->bytes_per_sec = bytes;
    } else {
        if (!find_group(m, name)) throw no_group(name);
        // A group that one of the adapter slots 1 to 8 still names cannot be removed, as the slot
        // would then refer to nothing.
        for (int n = 1; n <= 8; ++n)
            if (m.setting(strprintf("bandwidthgroup%d", n)) == name)
                throw ComError{VBOX_E_OBJECT_IN_USE, "The bandwidth group '" + name + "' is still in use",
                               "BandwidthControlWrap", "IBandwidthControl", "DeleteBandwidthGroup(" + name + ")"};
        auto& gs = m.hw.bandwidth_groups;
        for (size_t i = 0; i < gs.size(); ++i)
            if (gs[i].name == name) {
                // The erase shifts the later elements, so the loop stops here. One match is enough
                // because "add" refuses a name that exists.
                gs.erase(gs.begin() + static_cast<long>(i));
                break;
            }
    }
    store.touch(m);
    store.save();
}

}  // namespace vboxsim
