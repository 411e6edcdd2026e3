// The guest's files as the driver reads them: which names are usable, and the
// bounded read of a whole file. How a name is walked without following a
// link is the system's (guest_files_posix.cpp, guest_files_windows.cpp).
#include "job/guest_files.h"

#include <algorithm>

#include "error_numbers.h"
#include "job/description.h"
#include "job/slot_io.h"

namespace {

const char* const SHARED_DIR = "shared";

}  // namespace

std::string guest_file_path(const std::string& name) {
    return std::string(SHARED_DIR) + "/" + name;
}

bool is_usable_guest_name(const std::string& name) {
    if (name.empty() || name.back() == '/') return false;
    if (name.find('\0') != std::string::npos) return false;
    if (guest_file_path(name).size() > GUEST_PATH_MAX) return false;
    return is_slot_relative_name(name);
}

bool is_regular_guest_file(const std::string& name) {
    return guest_entry_kind(name) == GUEST_ENTRY_REGULAR;
}

int read_guest_file(const std::string& name, std::string& content, size_t max_len,
                    long long& size) {
    content.clear();
    size = 0;
    FILE* f = open_guest_file(name);
    if (!f) return ERR_FOPEN;
    // The size decides before anything is read: a sparse file of gigabytes
    // costs the guest nothing, and must cost the host nothing either.
    SLOT_FILE_FACTS sb;
    if (slot_fstat(fileno(f), sb)) size = sb.size;
    if (size > (long long)max_len) {
        fclose(f);
        return ERR_FILE_TOO_BIG;
    }
    // The file may grow between the look and the read: one byte more than
    // the limit is read at most, and tells that it did.
    char buf[4096];
    size_t n;
    while (content.size() <= max_len &&
           (n = fread(buf, 1, std::min(sizeof(buf), max_len + 1 - content.size()), f)) > 0) {
        content.append(buf, n);
    }
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) return ERR_READ;
    if (content.size() > max_len) {
        size = (long long)content.size();
        content.clear();
        return ERR_FILE_TOO_BIG;
    }
    size = (long long)content.size();
    return 0;
}

