/*
 * Reads fault rules and decides which of them apply to a command. Rules keep their load order, the
 * file's before the environment's: take returns the first usable match, while setting returns the
 * last, so the environment overrides the file for settings. Use counters live in the Store's
 * registry under the rule's text, not in the rules, so they carry over between invocations and
 * identical rules share one counter.
 */
#include "vbox_faults.h"

#include <algorithm>
#include <cstdlib>

#include "vbox_fs.h"
#include "vbox_registry.h"
#include "vbox_text.h"

namespace vboxsim {

namespace {

const char* const kOptions[] = {"count", "code", "output", "ms", "exit", "skip", "when"};

bool is_option(const std::string& key) {
    for (const char* o : kOptions)
        if (key == o) return true;
    return false;
}

// Reads one option value at s[i] (quoted or bare); advances i.
std::string read_value(const std::string& s, size_t& i) {
    // A backslash turns n and t into newline and tab and leaves other characters as they are, so
    // \" gives a quote. An unclosed quote runs to the end of the text.
    std::string out;
    if (i < s.size() && s[i] == '"') {
        ++i;
        while (i < s.size() && s[i] != '"') {
            char c = s[i++];
            if (c == '\\' && i < s.size()) {
                char e = s[i++];
                c = e == 'n' ? '\n' : e == 't' ? '\t' : e;
            }
            out += c;
        }
        if (i < s.size()) ++i;
        return out;
    }
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') out += s[i++];
    return out;
}

// A delay applies to every matching call unless a count is given; other kinds are spent after one
// use.
int default_count(const std::string& kind) { return kind == "delay" ? -1 : 1; }

}  // namespace

bool FaultRule::matches(const std::vector<std::string>& args) const {
    if (words.empty()) return true;
    if (args.empty() || args[0] != words[0]) return false;
    // The order of further words is free: "startvm web" selects "startvm --type headless web". The
    // search starts after the command word, which cannot stand for a further word.
    for (size_t w = 1; w < words.size(); ++w)
        if (std::find(args.begin() + 1, args.end(), words[w]) == args.end()) return false;
    return true;
}

bool parse_fault_rule(const std::string& line, FaultRule& rule) {
    std::string s = trim(line);
    if (s.empty() || s[0] == '#') return false;
    rule = FaultRule();
    rule.text = s;
    size_t i = 0;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') rule.kind += s[i++];
    for (;;) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        // An option needs its '=' before the next blank. In "fail code=rpc startvm web" code is
        // read as an option, then "startvm" ends the loop and "startvm web" becomes the rest.
        size_t eq = s.find('=', i);
        size_t blank = s.find_first_of(" \t", i);
        if (eq == std::string::npos || (blank != std::string::npos && blank < eq)) break;
        std::string key = s.substr(i, eq - i);
        // An unknown key ends the options too, so command words containing '=' stay in the rest.
        if (!is_option(key)) break;
        i = eq + 1;
        rule.opts[key] = read_value(s, i);
    }
    rule.rest = i < s.size() ? s.substr(i) : "";
    if (rule.rest.size() >= 2 && rule.rest.front() == '"' && rule.rest.back() == '"') {
        size_t k = 0;
        rule.rest = read_value(rule.rest, k);
    }
    // Only command faults select commands by words; the others carry text.
    if (rule.kind == "fail" || rule.kind == "delay" || rule.kind == "hang" || rule.kind == "kill_caller" ||
        rule.kind == "die")
        for (const auto& w : split(rule.rest, ' '))
            if (!trim(w).empty()) rule.words.push_back(trim(w));
    // count=* means unlimited and count=0 gives a rule that is never taken. A negative or
    // unreadable count rejects the whole rule instead of falling back to the default.
    rule.count = default_count(rule.kind);
    auto c = rule.opts.find("count");
    if (c != rule.opts.end()) {
        long long n;
        if (c->second == "*") rule.count = -1;
        else if (parse_int(c->second, n) && n >= 0) rule.count = static_cast<int>(n);
        else return false;
    }
    return !rule.kind.empty();
}

std::vector<std::string> split_fault_rules(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // An escaped pair is copied whole, so \" does not close the quote and read_value can still
        // decode it later.
        if (c == '\\' && quoted && i + 1 < text.size()) {
            cur += c;
            cur += text[++i];
            continue;
        }
        if (c == '"') quoted = !quoted;
        // A newline ends the rule even inside quotes, so an unclosed quote cannot swallow the
        // rules on later lines.
        if (c == '\n' || (c == ';' && !quoted)) {
            out.push_back(cur);
            cur.clear();
            quoted = false;
            continue;
        }
        cur += c;
    }
    out.push_back(cur);
    return out;
}

Faults Faults::load(const std::string& home) {
    Faults f;
    std::vector<std::string> lines;
    const char* file = getenv("VBOX_SIM_FAULT_FILE");
    std::string text;
    // An empty VBOX_SIM_FAULT_FILE counts as unset. File lines are split at newlines only, so ';'
    // is ordinary text there.
    if (read_file(file && *file ? std::string(file) : home + "/VBoxSimFaults.txt", text))
        for (const auto& l : split(text, '\n')) lines.push_back(l);
    if (const char* env = getenv("VBOX_SIM_FAULTS"))
        for (const auto& l : split_fault_rules(env)) lines.push_back(l);
    for (const auto& l : lines) {
        FaultRule r;
        if (parse_fault_rule(l, r)) f.rules_.push_back(r);
    }
    return f;
}

const FaultRule* Faults::take(Store& store, const std::string& kind, const std::vector<std::string>& args) const {
    for (const auto& r : rules_) {
        if (r.kind != kind || !r.matches(args)) continue;
        auto skip = r.opts.find("skip");
        if (skip != r.opts.end()) {
            long long pass = 0;
            parse_int(skip->second, pass);
            // Passed calls have their own counter. With skip=2 and count=1, calls one and two
            // pass, the third takes the rule, and later calls find it spent. A passed call goes on
            // to the next rules.
            int& seen = store.reg.fault_use[r.text + "\tseen"];
            if (seen < pass) {
                ++seen;
                store.save();
                continue;
            }
        }
        // Unlimited rules are not counted, so nothing is saved for them. The returned pointer is
        // valid only as long as this Faults object.
        if (r.count < 0) return &r;
        int& used = store.reg.fault_use[r.text];
        if (used >= r.count) continue;
        ++used;
        store.save();
        return &r;
    }
    return nullptr;
}

std::vector<const FaultRule*> Faults::take_all(Store& store, const std::string& kind,
                                               const std::vector<std::string>& args) const {
    std::vector<const FaultRule*> out;
    bool counted = false;
    for (const auto& r : rules_) {
        if (r.kind != kind || !r.matches(args)) continue;
        if (r.count >= 0) {
            int& used = store.reg.fault_use[r.text];
            if (used >= r.count) continue;
            ++used;
            counted = true;
        }
        out.push_back(&r);
    }
    // One save covers all the counters raised in the loop.
    if (counted) store.save();
    return out;
}

const FaultRule* Faults::setting(const std::string& kind) const {
    const FaultRule* found = nullptr;
    for (const auto& r : rules_)
        if (r.kind == kind) found = &r;
    return found;
}

}  // namespace vboxsim
