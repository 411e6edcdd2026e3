/*
 * Writes, flushes, closes and renames in turn; the first failure after the open is kept, skips
 * every later step but the close, and leads to the unlink.
 */
#include "atomic_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int replace_file_whole(const char* path, const std::string& text) {
    std::string tmp = std::string(path) + ".tmp";
    int fd;
    do {
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    int error_number = 0;
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0 && !error_number) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes becomes EIO, since retrying it could loop forever.
        if (n <= 0) {
            error_number = n < 0 ? errno : EIO;
        } else {
            p += n;
            left -= size_t(n);
        }
    }
    // Must precede the rename, or a power cut could leave the new name on incomplete data.
    if (!error_number && fsync(fd) != 0) error_number = errno;
    if (close(fd) != 0 && !error_number && errno != EINTR) error_number = errno;
    if (!error_number && rename(tmp.c_str(), path) != 0) error_number = errno;
    if (error_number) unlink(tmp.c_str());
    return error_number;
}
