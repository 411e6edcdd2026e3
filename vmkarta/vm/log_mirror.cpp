// Incremental copy of a growing log file; see log_mirror.h.
#include "vm/log_mirror.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "error_numbers.h"

namespace {

// How many of the bytes copied last are compared before new bytes are appended.
const size_t TAIL_CHECK_LEN = 256;

struct timespec mtime_of(const struct stat& sb) {
#ifdef __APPLE__
    return sb.st_mtimespec;
#else
    return sb.st_mtim;
#endif
}

bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Writes all `n` bytes of `buf` at `at`; false on a write error.
bool write_all(int fd, const char* buf, size_t n, off_t at) {
    while (n > 0) {
        ssize_t w = pwrite(fd, buf, n, at);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        buf += w;
        n -= size_t(w);
        at += w;
    }
    return true;
}

// Reads into `buf` from `at`, resuming after signals; the read's result.
ssize_t read_some(int fd, char* buf, size_t n, off_t at) {
    for (;;) {
        ssize_t r = pread(fd, buf, n, at);
        if (r >= 0 || errno != EINTR) return r;
    }
}

}  // namespace

LOG_MIRROR::LOG_MIRROR(const std::string& source_path, const std::string& copy_path)
    : source(source_path),
      copy(copy_path),
      source_state(),
      copy_state(),
      bytes_copied(0),
      whole_copy(false),
      write_error(0),
      found_current(false),
      transfer_count(0) {}

int LOG_MIRROR::sync() {
    bytes_copied = 0;
    write_error = 0;
    found_current = false;
    struct stat ss;
    if (stat(source.c_str(), &ss) != 0) return ERR_NOT_FOUND;
    // Only a regular file is a log; opening a pipe would block.
    if (!S_ISREG(ss.st_mode)) return ERR_FOPEN;

    struct stat cs;
    bool copy_as_left = source_state.known && copy_state.known && stat(copy.c_str(), &cs) == 0 &&
                        cs.st_dev == copy_state.device && cs.st_ino == copy_state.inode &&
                        cs.st_size == copy_state.size && same_time(mtime_of(cs), copy_state.mtime);
    bool same_source = copy_as_left && ss.st_dev == source_state.device &&
                       ss.st_ino == source_state.inode;
    if (same_source && ss.st_size == source_state.size &&
        same_time(mtime_of(ss), source_state.mtime)) {
        found_current = true;
        return 0;
    }
    return transfer(same_source && ss.st_size > source_state.size);
}

int LOG_MIRROR::transfer(bool append) {
    // Until this transfer has finished, nothing is known of the copy: a
    // failure half way makes the next sync start over.
    FILE_STATE old_source = source_state;
    source_state.known = false;
    copy_state.known = false;

    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return ERR_FOPEN;
    struct stat ss;
    if (fstat(in, &ss) != 0) {
        close(in);
        return ERR_FREAD;
    }
    // The path may have been replaced since it was looked at: what counts is
    // the file actually opened.
    if (append && (ss.st_dev != old_source.device || ss.st_ino != old_source.inode ||
                   ss.st_size < old_source.size)) {
        append = false;
    }
    if (append && !last_bytes.empty()) {
        // The source must still hold, just before its new bytes, what was
        // copied last; otherwise it was rewritten and the copy starts over.
        std::string check(last_bytes.size(), '\0');
        off_t at = old_source.size - off_t(check.size());
        if (pread(in, &check[0], check.size(), at) != ssize_t(check.size()) || check != last_bytes) {
            append = false;
        }
    }
    off_t offset = append ? old_source.size : 0;
    if (!append) last_bytes.clear();

    // A copy that is the source itself (the same file under two names) is
    // current by definition; truncating it would destroy the log. An append
    // goes to the copy that sync found as this mirror left it, a file the
    // mirror wrote and so not the source: it needs no second look.
    struct stat cs;
    if (!append && stat(copy.c_str(), &cs) == 0 && cs.st_dev == ss.st_dev && cs.st_ino == ss.st_ino) {
        close(in);
        return 0;
    }

    int out = append ? open(copy.c_str(), O_WRONLY | O_CLOEXEC)
                     : open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        write_error = errno;
        close(in);
        return ERR_FOPEN;
    }
    int retval = 0;
    off_t copied = offset;
    char buf[65536];
    while (retval == 0) {
        ssize_t n = read_some(in, buf, sizeof(buf), copied);
        if (n < 0) retval = ERR_FREAD;
        if (n <= 0) break;
        if (!write_all(out, buf, size_t(n), copied)) {
            write_error = errno ? errno : EIO;
            retval = ERR_FWRITE;
        }
        remember(buf, size_t(n));
        copied += n;
        // A regular file reads short only at its end; bytes that came after
        // it show as growth on the next sync.
        if (size_t(n) < sizeof(buf)) break;
    }
    // Taken after the last read: bytes the source gained meanwhile show as
    // growth on the next sync.
    struct stat after;
    if (retval == 0 && fstat(in, &after) != 0) retval = ERR_FREAD;
    close(in);

    if (retval == 0 && !append) {
        // Owner and permissions follow the source, as with any copy of a file
        // here; the owner keeps write access so that later growth can be appended.
        if (fchown(out, ss.st_uid, ss.st_gid)) {
            // Keeping the copier's ownership is acceptable.
        }
        if (fchmod(out, (ss.st_mode & 07777) | S_IWUSR)) {
            // As above.
        }
    }
    if (retval == 0 && fstat(out, &cs) != 0) {
        write_error = errno;
        retval = ERR_FWRITE;
    }
    if (close(out) != 0 && retval == 0) {
        write_error = errno;
        retval = ERR_FWRITE;
    }
    if (retval) return retval;

    source_state = {true, after.st_dev, after.st_ino, copied, mtime_of(after)};
    copy_state = {true, cs.st_dev, cs.st_ino, cs.st_size, mtime_of(cs)};
    bytes_copied = copied - offset;
    whole_copy = !append;
    transfer_count++;
    return 0;
}

void LOG_MIRROR::remember(const char* data, size_t n) {
    if (n >= TAIL_CHECK_LEN) {
        last_bytes.assign(data + n - TAIL_CHECK_LEN, TAIL_CHECK_LEN);
        return;
    }
    last_bytes.append(data, n);
    if (last_bytes.size() > TAIL_CHECK_LEN) last_bytes.erase(0, last_bytes.size() - TAIL_CHECK_LEN);
}
