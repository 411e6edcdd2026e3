// Incremental copy of a growing log file; see log_mirror.h.
#include "vm/log_mirror.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "error_numbers.h"
#include "job/slot_io.h"

namespace {

// How many of the bytes copied last are compared before new bytes are appended.
const size_t TAIL_CHECK_LEN = 256;

// Writes all `n` bytes of `buf` at `at`; false on a write error.
bool write_all(int fd, const char* buf, size_t n, long long at) {
    while (n > 0) {
        long long w = slot_pwrite(fd, buf, n, at);
        if (w < 0) return false;
        buf += w;
        n -= size_t(w);
        at += w;
    }
    return true;
}

// Reads into `buf` from `at`, resuming after signals; the read's result.
long long read_some(int fd, char* buf, size_t n, long long at) { return slot_pread(fd, buf, n, at); }

}  // namespace

LOG_MIRROR::LOG_MIRROR(const std::string& source_path, const std::string& copy_path,
                       size_t tail_len)
    : source(source_path),
      copy(copy_path),
      source_state(),
      copy_state(),
      kept_len(tail_len > TAIL_CHECK_LEN ? tail_len : TAIL_CHECK_LEN),
      tail_known(false),
      bytes_copied(0),
      whole_copy(false),
      write_error(0),
      found_current(false),
      transfer_count(0) {}

int LOG_MIRROR::sync() {
    bytes_copied = 0;
    write_error = 0;
    found_current = false;
    SLOT_FILE_FACTS ss;
    if (!slot_stat(source.c_str(), ss)) return ERR_NOT_FOUND;
    // Only a regular file is a log; opening a pipe would block.
    if (!ss.regular) return ERR_FOPEN;

    SLOT_FILE_FACTS cs;
    bool copy_as_left = source_state.known && copy_state.known && slot_stat(copy.c_str(), cs) &&
                        cs.device == copy_state.device && cs.file == copy_state.inode &&
                        cs.size == copy_state.size && cs.mtime_ns == copy_state.mtime_ns;
    bool same_source = copy_as_left && ss.device == source_state.device &&
                       ss.file == source_state.inode;
    if (same_source && ss.size == source_state.size && ss.mtime_ns == source_state.mtime_ns) {
        found_current = true;
        return 0;
    }
    return transfer(same_source && ss.size > source_state.size);
}

int LOG_MIRROR::transfer(bool append) {
    // Until this transfer has finished, nothing is known of the copy: a
    // failure half way makes the next sync start over.
    FILE_STATE old_source = source_state;
    source_state.known = false;
    copy_state.known = false;
    tail_known = false;

    int in = slot_open(source.c_str(), O_RDONLY);
    if (in < 0) return ERR_FOPEN;
    SLOT_FILE_FACTS ss;
    if (!slot_fstat(in, ss)) {
        close(in);
        return ERR_FREAD;
    }
    // The path may have been replaced since it was looked at: what counts is
    // the file actually opened.
    if (append && (ss.device != old_source.device || ss.file != old_source.inode ||
                   ss.size < old_source.size)) {
        append = false;
    }
    if (append && !last_bytes.empty()) {
        // The source must still hold, just before its new bytes, what was
        // copied last; otherwise it was rewritten and the copy starts over.
        size_t n = last_bytes.size() < TAIL_CHECK_LEN ? last_bytes.size() : TAIL_CHECK_LEN;
        std::string check(n, '\0');
        long long at = old_source.size - (long long)n;
        if (slot_pread(in, &check[0], n, at) != (long long)n ||
            last_bytes.compare(last_bytes.size() - n, n, check) != 0) {
            append = false;
        }
    }
    long long offset = append ? old_source.size : 0;
    if (!append) last_bytes.clear();

    // A copy that is the source itself (the same file under two names) is
    // current by definition; truncating it would destroy the log. An append
    // goes to the copy that sync found as this mirror left it, a file the
    // mirror wrote and so not the source: it needs no second look.
    SLOT_FILE_FACTS cs;
    if (!append && slot_stat(copy.c_str(), cs) && cs.device == ss.device && cs.file == ss.file) {
        close(in);
        return 0;
    }

    int out = append ? slot_open(copy.c_str(), O_WRONLY)
                     : slot_open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0) {
        write_error = errno;
        close(in);
        return ERR_FOPEN;
    }
    int retval = 0;
    long long copied = offset;
    char buf[65536];
    while (retval == 0) {
        long long n = read_some(in, buf, sizeof(buf), copied);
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
    SLOT_FILE_FACTS after;
    if (retval == 0 && !slot_fstat(in, after)) retval = ERR_FREAD;
    close(in);

    if (retval == 0 && !append) {
        // Owner and permissions follow the source, as with any copy of a file
        // here; the owner keeps write access so that later growth can be appended.
        slot_copy_owner(out, ss);
    }
    if (retval == 0 && !slot_fstat(out, cs)) {
        write_error = errno;
        retval = ERR_FWRITE;
    }
    if (close(out) != 0 && retval == 0) {
        write_error = errno;
        retval = ERR_FWRITE;
    }
    if (retval) return retval;

    source_state = {true, after.device, after.file, copied, after.mtime_ns};
    copy_state = {true, cs.device, cs.file, cs.size, cs.mtime_ns};
    bytes_copied = copied - offset;
    whole_copy = !append;
    transfer_count++;
    tail_known = true;
    return 0;
}

void LOG_MIRROR::remember(const char* data, size_t n) {
    if (n >= kept_len) {
        last_bytes.assign(data + n - kept_len, kept_len);
        return;
    }
    last_bytes.append(data, n);
    if (last_bytes.size() > kept_len) last_bytes.erase(0, last_bytes.size() - kept_len);
}
