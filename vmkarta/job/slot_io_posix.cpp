// The slot's file and time calls on Linux and macOS: the POSIX ones.
#include "job/slot_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

long long nanoseconds(const struct stat& sb) {
#ifdef __APPLE__
    const struct timespec& t = sb.st_mtimespec;
#else
    const struct timespec& t = sb.st_mtim;
#endif
    // Widened before multiplying, so a 32-bit time_t cannot overflow; 2 s and 5 ns give
    // 2000000005.
    return (long long)t.tv_sec * 1000000000LL + (long long)t.tv_nsec;
}

void facts_of(const struct stat& sb, SLOT_FILE_FACTS& facts) {
    facts.regular = S_ISREG(sb.st_mode);
    facts.device = (unsigned long long)sb.st_dev;
    facts.file = (unsigned long long)sb.st_ino;
    facts.size = (long long)sb.st_size;
    facts.mtime_ns = nanoseconds(sb);
    // The whole st_mode, file type bits included; slot_copy_owner masks them off.
    facts.mode = (unsigned int)sb.st_mode;
    facts.owner = (unsigned int)sb.st_uid;
    facts.group = (unsigned int)sb.st_gid;
}

}  // namespace

int slot_open(const char* path, int flags, int mode) {
    int fd;
    do {
        // Setting O_CLOEXEC within the open leaves no moment in which a fork and exec elsewhere
        // could inherit the descriptor.
        fd = open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

long long slot_pread(int fd, void* buf, size_t n, long long at) {
    for (;;) {
        ssize_t r = pread(fd, buf, n, off_t(at));
        // errno means something only after a negative result, so the count is tested first. A
        // short count is returned as it is: the caller has to continue from there.
        if (r >= 0 || errno != EINTR) return r;
    }
}

long long slot_pwrite(int fd, const void* buf, size_t n, long long at) {
    for (;;) {
        ssize_t w = pwrite(fd, buf, n, off_t(at));
        if (w >= 0 || errno != EINTR) return w;
    }
}

bool slot_stat(const char* path, SLOT_FILE_FACTS& facts) {
    struct stat sb;
    // On failure `facts` keeps what it held before.
    if (stat(path, &sb) != 0) return false;
    facts_of(sb, facts);
    return true;
}

bool slot_fstat(int fd, SLOT_FILE_FACTS& facts) {
    struct stat sb;
    if (fstat(fd, &sb) != 0) return false;
    facts_of(sb, facts);
    return true;
}

void slot_copy_owner(int fd, const SLOT_FILE_FACTS& ss) {
    // The owner goes first, since a change of owner can clear the set-user-ID and set-group-ID
    // bits that fchmod then puts back.
    if (fchown(fd, uid_t(ss.owner), gid_t(ss.group))) {
        // Keeping the copier's ownership is acceptable.
    }
    // A source mode of 0100444 is cut to 0444 and becomes 0644 here.
    if (fchmod(fd, mode_t(ss.mode & 07777) | S_IWUSR)) {
        // As above.
    }
}

bool slot_local_time(time_t t, struct tm& out) { return localtime_r(&t, &out) != nullptr; }
