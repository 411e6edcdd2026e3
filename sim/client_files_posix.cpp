/*
 * Reads the tail of a guest-controlled file with a bounded amount of work: the descriptor is
 * checked after opening, then pread fills the result from a computed start.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "client_files.h"

namespace clientsim {

bool read_guest_file_tail(const std::string& path, size_t max_len, std::string& out) {
    out.clear();
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat sb;
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        close(fd);
        return false;
    }
    // A sparse file of gigabytes costs the guest nothing; only its tail is read.
    off_t start = sb.st_size > off_t(max_len) ? sb.st_size - off_t(max_len) : 0;
    char buf[4096];
    while (out.size() < max_len) {
        // The offset follows the bytes already gathered, so a short read resumes where it stopped.
        // For 100 bytes and max_len 32, start is 68.
        ssize_t n = pread(fd, buf, std::min(sizeof buf, max_len - out.size()), start + off_t(out.size()));
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    close(fd);
    return true;
}

}  // namespace clientsim
