/*
 * Splits paths textually and copies files on top of the read and write functions that each
 * platform implements for itself. The path functions never touch the disk; only copy_file does.
 */
#include "vbox_fs.h"

#include <cctype>

namespace vboxsim {

namespace {
#ifdef _WIN32
// Windows takes either slash between the parts of a path.
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif
}  // namespace

bool is_absolute_path(const std::string& path) {
#ifdef _WIN32
    // A drive letter alone is not enough: "C:dir" has no slash at index 2 and counts as relative.
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
        (path[2] == '\\' || path[2] == '/'))
        return true;
    return path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
#else
    return !path.empty() && path[0] == '/';
#endif
}

std::string dir_name(const std::string& path) {
    size_t pos = path.find_last_of(kSeparators);
    if (pos == std::string::npos) return ".";
    // In "/etc" the only slash is at 0, where substr would give an empty string.
    if (pos == 0) return "/";
    return path.substr(0, pos);
}

std::string base_name(const std::string& path) {
    size_t pos = path.find_last_of(kSeparators);
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

bool copy_file(const std::string& src, const std::string& dst) {
    std::string data;
    return read_file(src, data) && write_file_atomic(dst, data);
}

}  // namespace vboxsim
