/*
 * Turns the output of a failed VBoxManage command into one short reason. The output is first cut
 * down to the text of its error lines; these are then searched in order for a wording the code can
 * rephrase, and the first match wins. If none matches, the first error line is returned as
 * VirtualBox wrote it, less its final periods.
 */
#include "vm/failure_words.h"

#include <vector>

namespace {

const char* const ERROR_PREFIX = "VBoxManage: error: ";

// The lines after "VBoxManage: error: " that say why, not the code's details
// or where in VirtualBox it happened.
std::vector<std::string> reason_lines(const std::string& output) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        // When the last line has no newline, end is output.size() and start lands one past it,
        // which ends the loop.
        start = end + 1;
        size_t at = line.find(ERROR_PREFIX);
        if (at == std::string::npos) continue;
        line = line.substr(at + std::string(ERROR_PREFIX).size());
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty() || line.compare(0, 8, "Details:") == 0 || line.compare(0, 8, "Context:") == 0) {
            continue;
        }
        lines.push_back(line);
    }
    return lines;
}

// The first '...' quoted in `line`; "" when none.
std::string first_quoted(const std::string& line) {
    size_t open = line.find('\'');
    if (open == std::string::npos) return "";
    // Starting at open + 1 keeps the opening quote from being found as its own close.
    size_t close = line.find('\'', open + 1);
    if (close == std::string::npos) return "";
    return line.substr(open + 1, close - open - 1);
}

bool holds(const std::string& line, const char* part) {
    return line.find(part) != std::string::npos;
}

}  // namespace

std::string virtualbox_failure_words(const std::string& output) {
    std::vector<std::string> lines = reason_lines(output);
    if (lines.empty()) return "";
    // A line that names the missing file is the best reason, wherever it stands.
    for (const std::string& line : lines) {
        std::string name = first_quoted(line);
        if (holds(line, "VERR_FILE_NOT_FOUND") && !name.empty()) {
            return "the file " + name + " is missing (VERR_FILE_NOT_FOUND)";
        }
        if (holds(line, "Guest OS type '") && holds(line, "' is invalid")) {
            // In "Guest OS type '' is invalid" the quotes are adjacent, so first_quoted gives an
            // empty name.
            if (name.empty()) return "VirtualBox was given no OS type (the job names none)";
            return "VirtualBox does not know the OS type \"" + name + "\"";
        }
        if (holds(line, "Invalid port in NAT rule '")) {
            return "VirtualBox refused a port of the forwarding rule \"" + name + "\"";
        }
    }
    std::string words = lines.front();
    while (!words.empty() && words.back() == '.') words.pop_back();
    return words;
}
