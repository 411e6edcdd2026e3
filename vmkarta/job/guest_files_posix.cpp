// On Linux and macOS every name is resolved by hand, one component at a time from the slot's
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

#include <vector>

#include "error_numbers.h"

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

GUEST_ENTRY_KIND guest_entry_kind(const std::string& name) {
    std::string leaf;
    int dir_fd = open_parent(name, leaf);
    if (dir_fd < 0) return GUEST_ENTRY_ABSENT;
    GUEST_ENTRY_KIND kind = entry_kind_at(dir_fd, leaf);
    close(dir_fd);
    return kind;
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
