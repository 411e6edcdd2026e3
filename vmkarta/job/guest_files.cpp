// Every name is resolved by hand, one component at a time from the slot's
// "shared" directory, with O_NOFOLLOW on each step: a link anywhere on the
// way (not only at the end) would otherwise let the guest point the driver at
// any file of the host. The final entry is first looked at with lstat
// semantics, so a device is never even opened, and then opened without
// following a link and without blocking on a fifo, and checked again on the
// open descriptor, so that swapping the entry between the look and the open
// gains the guest nothing.
#include "job/guest_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "error_numbers.h"
#include "job/description.h"

namespace {

const char* const SHARED_DIR = "shared";

// openat, retried while a signal interrupts it.
int open_at(int dir_fd, const char* name, int flags) {
    int fd;
    do {
        fd = openat(dir_fd, name, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The components of `name` that name something: no empty ones, no ".".
std::vector<std::string> components(const std::string& name) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

// A directory descriptor of the directory that holds the name's last
// component, every directory on the way reached without following links;
// -1 when the name is unusable or the way is blocked. `leaf` gets the last
// component.
int open_parent(const std::string& name, std::string& leaf) {
    if (!is_usable_guest_name(name)) return -1;
    std::vector<std::string> parts = components(name);
    if (parts.empty()) return -1;
    int dir_fd = open_at(AT_FDCWD, SHARED_DIR, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    for (size_t i = 0; dir_fd >= 0 && i + 1 < parts.size(); i++) {
        int next = open_at(dir_fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        close(dir_fd);
        dir_fd = next;
    }
    if (dir_fd >= 0) leaf = parts.back();
    return dir_fd;
}

GUEST_ENTRY_KIND kind_of(const struct stat& sb) {
    if (S_ISREG(sb.st_mode)) return GUEST_ENTRY_REGULAR;
    if (S_ISLNK(sb.st_mode)) return GUEST_ENTRY_LINK;
    return GUEST_ENTRY_OTHER;
}

// Kind of `leaf` in `dir_fd`, without following a link.
GUEST_ENTRY_KIND entry_kind_at(int dir_fd, const std::string& leaf) {
    struct stat sb;
    if (fstatat(dir_fd, leaf.c_str(), &sb, AT_SYMLINK_NOFOLLOW)) return GUEST_ENTRY_ABSENT;
    return kind_of(sb);
}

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

GUEST_ENTRY_KIND guest_entry_kind(const std::string& name) {
    std::string leaf;
    int dir_fd = open_parent(name, leaf);
    if (dir_fd < 0) return GUEST_ENTRY_ABSENT;
    GUEST_ENTRY_KIND kind = entry_kind_at(dir_fd, leaf);
    close(dir_fd);
    return kind;
}

bool is_regular_guest_file(const std::string& name) {
    return guest_entry_kind(name) == GUEST_ENTRY_REGULAR;
}

FILE* open_guest_file(const std::string& name) {
    std::string leaf;
    int dir_fd = open_parent(name, leaf);
    if (dir_fd < 0) return nullptr;
    int fd = -1;
    if (entry_kind_at(dir_fd, leaf) == GUEST_ENTRY_REGULAR) {
        fd = open_at(dir_fd, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    }
    close(dir_fd);
    if (fd < 0) return nullptr;
    struct stat sb;
    if (fstat(fd, &sb) || !S_ISREG(sb.st_mode)) {
        close(fd);
        return nullptr;
    }
    // Reads of a regular file never block; clear the flag all the same.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "r");
    if (!f) close(fd);
    return f;
}

int read_guest_file(const std::string& name, std::string& content, size_t max_len,
                    long long& size) {
    content.clear();
    size = 0;
    FILE* f = open_guest_file(name);
    if (!f) return ERR_FOPEN;
    // The size decides before anything is read: a sparse file of gigabytes
    // costs the guest nothing, and must cost the host nothing either.
    struct stat sb;
    if (fstat(fileno(f), &sb) == 0) size = sb.st_size;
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

int delete_guest_file(const std::string& name) {
    std::string leaf;
    int dir_fd = open_parent(name, leaf);
    if (dir_fd < 0) return 0;
    int retval = 0;
    GUEST_ENTRY_KIND kind = entry_kind_at(dir_fd, leaf);
    if (kind == GUEST_ENTRY_REGULAR || kind == GUEST_ENTRY_LINK) {
        if (unlinkat(dir_fd, leaf.c_str(), 0) && errno != ENOENT) retval = ERR_UNLINK;
    }
    close(dir_fd);
    return retval;
}
