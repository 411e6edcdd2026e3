#include "vm/capabilities.h"

#include <string>
#include <vector>

#include "str_util.h"

const char* const EXTPACK_NAME_BEFORE_7_1 = "Oracle VM VirtualBox Extension Pack";
const char* const EXTPACK_NAME_SINCE_7_1 = "Oracle VirtualBox Extension Pack";

namespace {

// The lines of `text` that hold more than white space, carriage returns removed.
std::vector<std::string> non_empty_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line;
        for (size_t i = start; i < end; i++) {
            if (text[i] != '\r') line += text[i];
        }
        std::string stripped = line;
        strip_whitespace(stripped);
        if (!stripped.empty()) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The decimal number at `p` (at most 9 digits, so it fits an int) into
// `value`, `p` moved past it; false when no digit is there.
bool read_number(const char*& p, int& value) {
    if (*p < '0' || *p > '9') return false;
    long long v = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        if (++digits > 9) return false;
        v = v * 10 + (*p - '0');
    }
    value = int(v);
    return true;
}

// "major.minor.release" at the start of `text` (blanks before it skipped).
bool read_version_numbers(const std::string& text, VERSION& version) {
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t') p++;
    VERSION v;
    if (!read_number(p, v.major) || *p++ != '.') return false;
    if (!read_number(p, v.minor) || *p++ != '.') return false;
    if (!read_number(p, v.release)) return false;
    version = v;
    return true;
}

// True when `v` is major.minor.release or newer.
bool at_least(const VERSION& v, int major, int minor, int release) {
    VERSION bound;
    bound.major = major;
    bound.minor = minor;
    bound.release = release;
    return !is_version_newer(bound, v.major, v.minor, v.release);
}

bool is_exactly(const VERSION& v, int major, int minor, int release) {
    return v.major == major && v.minor == minor && v.release == release;
}

}  // namespace

std::string version_from_answer(const std::string& answer) {
    std::vector<std::string> lines = non_empty_lines(answer);
    if (lines.size() > 1 && lines.front().compare(0, 8, "WARNING:") == 0) return lines.back();
    std::string text;
    for (char c : answer) {
        if (c != '\n' && c != '\r') text += c;
    }
    return text;
}

VBOX_CAPABILITIES capabilities_from_version_answer(const std::string& answer) {
    VBOX_CAPABILITIES vbox;
    std::string version = version_from_answer(answer);
    vbox.display = "VirtualBox VboxManage Interface (Version: " + version + ")";
    vbox.version_read = read_version_numbers(version, vbox.version);
    if (!vbox.version_read) return vbox;

    const VERSION& v = vbox.version;
    vbox.built_in_remote_desktop = is_version_newer(v, 7, 2, 5);
    vbox.bandwidth_groups = is_version_newer(v, 4, 2, 0);
    if (is_version_newer(v, 4, 3, 0)) vbox.sata_port_count_option = "--portcount";
    vbox.extension_pack_names = {at_least(v, 7, 1, 0) ? EXTPACK_NAME_SINCE_7_1
                                                          : EXTPACK_NAME_BEFORE_7_1};
    // Matched on the numbers: "4.3.0_OSE" is 4.3.0, but "14.3.0" and "4.3.04" are not.
    vbox.known_not_to_work =
        is_exactly(v, 4, 2, 6) || is_exactly(v, 4, 2, 18) || is_exactly(v, 4, 3, 0);
    return vbox;
}
