// Faults a test injects into the stand-in, read from a rule file and from the
// environment. One rule a line (or ';'-separated in the environment):
//   KIND [option=value ...] [rest of the line]
// where a value may be double-quoted with C escapes (\n, \t, \", \\).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vboxsim {

class Store;

struct FaultRule {
    std::string text;   // the rule as written; the key of its use counter
    std::string kind;   // "fail", "delay", "hang", "die", "version", "hostinfo", ...
    std::map<std::string, std::string> opts;
    std::string rest;                // text after the options
    std::vector<std::string> words;  // rest split on blanks (the command faults only)
    int count = 1;                   // uses before it is spent; -1 for unlimited

    // True when the rule's words select the command args (first word equal
    // to the command word, every further word among the remaining arguments).
    bool matches(const std::vector<std::string>& args) const;
};

// Parses one rule; false for blank lines, comments and malformed rules.
bool parse_fault_rule(const std::string& line, FaultRule& rule);
// Splits an environment value into rule lines (on newlines and on ';' outside quotes).
std::vector<std::string> split_fault_rules(const std::string& text);

class Faults {
public:
    // Rules of the file VBOX_SIM_FAULT_FILE (default home/"VBoxSimFaults.txt")
    // followed by those of VBOX_SIM_FAULTS.
    static Faults load(const std::string& home);
    // The first rule of kind whose words match args and that is not spent;
    // counts one use of it in the locked registry (saved at once). A rule with
    // skip=K lets the first K calls it selects pass before it takes effect.
    // Null when none.
    const FaultRule* take(Store& store, const std::string& kind, const std::vector<std::string>& args) const;
    // Every rule of kind that matches args and is not spent, each counted once.
    std::vector<const FaultRule*> take_all(Store& store, const std::string& kind,
                                           const std::vector<std::string>& args) const;
    // The last rule of that kind (settings such as "version" are not counted); null when none.
    const FaultRule* setting(const std::string& kind) const;
    // True when no rule was loaded.
    bool empty() const { return rules_.empty(); }

private:
    std::vector<FaultRule> rules_;
};

}  // namespace vboxsim
