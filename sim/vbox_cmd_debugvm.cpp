// "debugvm <vm> statistics": the running VM's counters, among them the bytes
// each network device sent and received (what the guest appended to its
// counter files).

#include "vbox_cmd.h"
#include "vbox_errors.h"
#include "vbox_fs.h"
#include "vbox_host.h"
#include "vbox_registry.h"
#include "vbox_text.h"

namespace vboxsim {

namespace {

// One value as it is printed by the statistics command, under its full path name.
struct Counter {
    std::string name, unit;
    long long value;
};

// Adds up each run of digits in the file, so "12\n30\n" gives 42. A file that cannot be read
// counts as 0.
long long sum_counter_file(const std::string& path) {
    std::string text;
    if (!read_file(path, text)) return 0;
    long long total = 0;
    std::string cur;
    // The added newline ends a last number that has no separator after it; without it that number
    // would be lost.
    for (char c : text + "\n") {
        if (c >= '0' && c <= '9') {
            cur += c;
        } else {
            long long v;
            // A run of digits that parse_int refuses is left out of the total.
            if (!cur.empty() && parse_int(cur, v)) total += v;
            cur.clear();
        }
    }
    return total;
}

std::string device_name(const std::string& nictype) {
    if (nictype == "virtio") return "VNet";
    if (starts_with(nictype, "Am79C")) return "PCNet";
    return "E1k";
}

std::vector<Counter> counters(const std::string& home, const Machine& m) {
    std::vector<Counter> out;
    std::map<std::string, int> instances;
    for (int n = 1; n <= 8; ++n) {
        if (m.setting(strprintf("nic%d", n)) == "none") continue;
        std::string dev = device_name(m.setting(strprintf("nictype%d", n)));
        // Devices are numbered from 0 within their own kind: virtio, Am79C973 and virtio in slots
        // 1 to 3 become VNet0, PCNet0 and VNet1. The public names below use the slot number less
        // one instead.
        std::string path = strprintf("/Devices/%s%d", dev.c_str(), instances[dev]++);
        // Only the first adapter has its counter files read; the others report 0.
        long long tx = n == 1 ? sum_counter_file(net_counter_path(home, m.uuid, "tx")) : 0;
        long long rx = n == 1 ? sum_counter_file(net_counter_path(home, m.uuid, "rx")) : 0;
        out.push_back({path + "/ReceiveBytes", "bytes", rx});
        out.push_back({path + "/TransmitBytes", "bytes", tx});
        out.push_back({strprintf("/Public/NetAdapter/%d/BytesReceived", n - 1), "bytes", rx});
        out.push_back({strprintf("/Public/NetAdapter/%d/BytesTransmitted", n - 1), "bytes", tx});
    }
    return out;
}

bool pattern_matches(const std::string& patterns, const std::string& name) {
    // No pattern selects every counter. Otherwise "|" separates alternatives, and one match is
    // enough.
    if (patterns.empty()) return true;
    for (const auto& p : split(patterns, '|'))
        if (glob_matches(p, name)) return true;
    return false;
}

}  // namespace

void cmd_debugvm(Context& ctx) {
    std::string id = ctx.arg(1, "VM name");
    std::string action = ctx.arg(2, "subcommand");
    if (action != "statistics") throw SyntaxError{"Invalid parameter '" + action + "'"};
    std::string pattern;
    bool reset = false;
    for (size_t i = 3; i < ctx.args.size(); ++i) {
        const std::string& a = ctx.args[i];
        if (a == "--pattern") pattern = ctx.value(i);
        else if (a == "--reset") reset = true;
        else if (a == "--descriptions") continue;
        else throw SyntaxError{"Invalid parameter '" + a + "'"};
    }
    Store store(ctx.home);
    Machine& m = require_machine(store, id);
    // Applies to a reset as well, so counters are neither shown nor cleared for a stopped machine.
    require_running(m);
    if (reset) {
        // The tx file belongs to the TransmitBytes counters and the rx file to the ReceiveBytes
        // ones. A file is emptied when the pattern matches a counter of its direction; with no
        // pattern both qualify as long as an adapter is present.
        for (const char* dir : {"tx", "rx"}) {
            bool hit = false;
            for (const auto& c : counters(ctx.home, m))
                hit = hit || (pattern_matches(pattern, c.name) &&
                              ends_with(c.name, std::string(dir) == "tx" ? "TransmitBytes" : "ReceiveBytes"));
            // An empty file holds no digits, so sum_counter_file then returns 0.
            if (hit) write_file_atomic(net_counter_path(ctx.home, m.uuid, dir), "");
        }
        return;
    }
    ctx.out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<Statistics>\n";
    for (const auto& c : counters(ctx.home, m))
        if (pattern_matches(pattern, c.name))
            ctx.out += strprintf("<Counter c=\"%lld\" unit=\"%s\" name=\"%s\"/>\n", c.value, c.unit.c_str(),
                                 c.name.c_str());
    ctx.out += "</Statistics>\n";
}

}  // namespace vboxsim
