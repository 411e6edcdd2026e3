#include "vbox_fs.h"

namespace vboxsim {

namespace {
#ifdef _WIN32
// Windows takes either slash between the parts of a path.
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif
}  // namespace

std::string dir_name(const std::string& path) {
    size_t pos = path.find_last_of(kSeparators);
    if (pos == std::string::npos) return ".";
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
