/*
 * Turns scenario text into an ordered list of steps. parse_scenario walks the text character by
 * character, cuts it into items and hands each trimmed one to parse_item, which reads either a
 * file to wait for or, through parse_time, a moment, and then the action with its argument. A
 * failure travels back as a short reason, to which parse_scenario adds the origin, the line and
 * the item. The caller's list changes only after the whole text has parsed.
 */
#include "client_scenario.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace clientsim {

std::string control_message_for(const std::string& word) {
    if (word == "suspend") return "<suspend/>";
    if (word == "resume") return "<resume/>";
    if (word == "quit") return "<quit/>";
    if (word == "abort") return "<abort/>";
    if (word == "reread" || word == "reread_app_info") return "<reread_app_info/>";
    if (word == "network_available") return "<network_available/>";
    return "";
}

namespace {

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// The moment of an item, "[at] TIME [s]", whose first word is `word`; false
// with `why` on error. Leaves `word` at the action.
bool parse_time(std::istringstream& in, std::string& word, SCENARIO_STEP& step, std::string& why) {
    if (word == "at") in >> word;
    if (word.empty()) {
        why = "a time is missing";
        return false;
    }
    // "10s" and "10 s" are both accepted.
    std::string number = word;
    // A lone "s" is kept whole, so it is refused below as a bad time.
    bool unit_attached = number.size() > 1 && number.back() == 's';
    if (unit_attached) number.pop_back();
    char* end = nullptr;
    double at = strtod(number.c_str(), &end);
    // strtod also reads words such as "inf" and "nan", hence the finiteness test; *end catches
    // leftovers, so "10x" fails.
    if (number.empty() || *end || !std::isfinite(at) || at < 0) {
        why = "'" + word + "' is not a time in seconds";
        return false;
    }
    step.at = at;
    // At the end of the item the next read leaves word as it was, so without the clear a bare "10"
    // would offer "10" as its action.
    word.clear();
    in >> word;
    if (!unit_attached && word == "s") {
        word.clear();
        in >> word;
    }
    return true;
}

// One item, "[at] TIME [s] ACTION [ARGUMENT]" or "when FILE ACTION
// [ARGUMENT]"; false with `why` on error.
bool parse_item(const std::string& item, SCENARIO_STEP& step, std::string& why) {
    std::istringstream in(item);
    std::string word;
    in >> word;
    if (word == "when") {
        in >> step.when_file;
        if (step.when_file.empty()) {
            why = "'when' needs a file";
            return false;
        }
        word.clear();
        in >> word;
    } else if (!parse_time(in, word, step, why)) {
        return false;
    }
    if (word.empty()) {
        why = "an action is missing";
        return false;
    }
    std::string argument;
    // The rest of the item is one argument, inner spaces included. It cannot hold a comma,
    // semicolon or "#", since parse_scenario has already split there.
    std::getline(in, argument);
    argument = trim(argument);

    step.word = word;
    std::string control = control_message_for(word);
    if (!control.empty()) {
        step.action = ACTION::CONTROL;
        step.argument = control;
    } else if (word == "control") {
        step.action = ACTION::CONTROL;
        step.argument = argument;
        if (argument.empty()) {
            why = "'control' needs the message text";
            return false;
        }
        return true;
    } else if (word == "network_off") {
        step.action = ACTION::NETWORK_OFF;
    } else if (word == "network_on") {
        step.action = ACTION::NETWORK_ON;
    } else if (word == "heartbeat_off") {
        step.action = ACTION::HEARTBEAT_OFF;
    } else if (word == "heartbeat_on") {
        step.action = ACTION::HEARTBEAT_ON;
    } else if (word == "kill") {
        step.action = ACTION::KILL;
    } else if (word == "shrink_block") {
        step.action = ACTION::SHRINK_BLOCK;
    } else if (word == "trickle_down") {
        step.action = ACTION::TRICKLE_DOWN;
        step.argument = argument;
        if (argument.empty()) {
            why = "'trickle_down' needs a file";
            return false;
        }
        return true;
    } else {
        why = "unknown action '" + word + "'";
        return false;
    }
    // The actions that take an argument have returned above, so anything left over is an error:
    // "quit now" is refused.
    if (!argument.empty()) {
        why = "'" + word + "' takes no argument, but '" + argument + "' follows";
        return false;
    }
    return true;
}

}  // namespace

bool parse_scenario(const std::string& text, const std::string& origin,
                    std::vector<SCENARIO_STEP>& steps, std::string& error) {
    // Steps gather here first, so an error in a late item leaves the caller's list as it was.
    std::vector<SCENARIO_STEP> parsed;
    int line = 1;
    std::string item;
    bool in_comment = false;
    auto finish_item = [&]() -> bool {
        std::string t = trim(item);
        item.clear();
        // Blank items, as between two commas or on an empty line, are skipped without an error.
        if (t.empty()) return true;
        SCENARIO_STEP step;
        std::string why;
        if (!parse_item(t, step, why)) {
            error = origin + ", line " + std::to_string(line) + ": " + why + " in '" + t + "'";
            return false;
        }
        parsed.push_back(step);
        return true;
    };
    for (char c : text) {
        // The line break is tested before in_comment, or a comment would never end. The count
        // rises only after the item is finished, so an error names the line the item stands on.
        if (c == '\n') {
            if (!finish_item()) return false;
            in_comment = false;
            line++;
        } else if (in_comment) {
            continue;
        } else if (c == '#') {
            in_comment = true;
        } else if (c == ',' || c == ';') {
            if (!finish_item()) return false;
        } else {
            item += c;
        }
    }
    if (!finish_item()) return false;
    // The sort below covers steps from earlier calls too, so several sources merge into one
    // timeline: "at 20 resume, when F quit, at 10 suspend" comes out as 10, 20, then F.
    steps.insert(steps.end(), parsed.begin(), parsed.end());
    // The "when" steps have no time: they keep the order written, after the timed ones.
    std::stable_sort(steps.begin(), steps.end(), [](const SCENARIO_STEP& a, const SCENARIO_STEP& b) {
        bool a_waits = !a.when_file.empty(), b_waits = !b.when_file.empty();
        if (a_waits != b_waits) return b_waits;
        return !a_waits && a.at < b.at;
    });
    return true;
}

}  // namespace clientsim
