/*
 * Writes and reads the invocation log, a text file with one tab-separated record per line.
 * Arguments are escaped on writing and restored on reading, so tabs and newlines inside them
 * cannot break the layout.
 */
#include "vbox_invocation_log.h"

#include <cstdlib>

#include "vbox_fs.h"
#include "vbox_text.h"

namespace vboxsim {

std::string invocation_log_path(const std::string& home) {
    const char* env = getenv("VBOX_SIM_INVOCATION_LOG");
    // A variable that is set but empty counts as unset.
    return env && *env ? std::string(env) : home + "/VBoxManage.invocations";
}

static std::string escape_field(const std::string& s) {
    std::string out;
    for (char c : s) {
        // The backslash must be escaped too, or an argument holding a literal \t would be read
        // back as a tab.
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

static std::string unescape_field(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char e = s[++i];
            out += e == 't' ? '\t' : e == 'n' ? '\n' : e;
        } else {
            out += s[i];
        }
    }
    return out;
}

void append_invocation(const std::string& path, const Invocation& inv) {
    std::string line = strprintf("%.6f\t%d\t%d\t0x%08x", inv.time, inv.pid, inv.exit_status, inv.code);
    for (const auto& a : inv.args) line += "\t" + escape_field(a);
    append_file(path, line + "\n");
}

std::vector<Invocation> read_invocations(const std::string& path) {
    std::vector<Invocation> out;
    std::string text;
    if (!read_file(path, text)) return out;
    for (const auto& line : split(text, '\n')) {
        if (line.empty()) continue;
        std::vector<std::string> f = split(line, '\t');
        // Four fixed fields come before the arguments, so a record without arguments still has
        // four; shorter lines are skipped.
        if (f.size() < 4) continue;
        Invocation inv;
        inv.time = strtod(f[0].c_str(), nullptr);
        inv.pid = atoi(f[1].c_str());
        inv.exit_status = atoi(f[2].c_str());
        // Base 16 accepts the "0x" prefix that append_invocation writes.
        inv.code = static_cast<uint32_t>(strtoul(f[3].c_str(), nullptr, 16));
        for (size_t i = 4; i < f.size(); ++i) inv.args.push_back(unescape_field(f[i]));
        out.push_back(inv);
    }
    return out;
}

}  // namespace vboxsim
