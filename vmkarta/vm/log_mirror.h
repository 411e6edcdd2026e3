// A copy of a log file that another program keeps appending to, refreshed at
// the cost of what changed. VM control copies VirtualBox's logs into the slot
// directory every second for days; a whole-file copy each time would grow
// with the log. The mirror remembers which file it copied (device and inode),
// how many bytes, and the modification time, both of the source and of its
// own copy:
//   - source and copy as left: one status call each, nothing copied;
//   - same source file, longer, and still ending where the copy ends with
//     the bytes copied last (a short check that catches a log truncated and
//     rewritten longer between two looks): only the new bytes are appended;
//   - another file (rotated), a shorter one, the same size with a new time,
//     or a copy that was changed or removed behind the mirror: a whole copy.
#ifndef VMKARTA_VM_LOG_MIRROR_H
#define VMKARTA_VM_LOG_MIRROR_H

#include <string>

class LOG_MIRROR {
public:
    const std::string source;  // the file that is copied
    const std::string copy;    // the copy this mirror keeps exact

    // A mirror of `source` into `copy` that has copied nothing yet, and
    // that keeps the last `tail_len` bytes it copies (see copied_tail).
    LOG_MIRROR(const std::string& source, const std::string& copy, size_t tail_len = 0);

    // Brings the copy up to date. 0; -161 when the source does not exist (the
    // copy is left as it is); -108 when a file cannot be opened or the source
    // is no regular file; -104 or -105 when reading or writing fails (the next
    // call then copies the whole file).
    int sync();

    // Bytes moved by the last sync (0 when the copy was already current).
    long long last_bytes_copied() const { return bytes_copied; }
    // Whether the last sync that moved data rewrote the whole copy.
    bool last_copy_was_whole() const { return whole_copy; }
    // The errno with which the last sync failed to create or write the copy;
    // 0 when it did not fail at that (a full disk shows here).
    int last_write_error() const { return write_error; }
    // Whether the last sync found the source and the copy as the last
    // transfer left them (one status call each, nothing done).
    bool last_found_current() const { return found_current; }
    // Transfers completed so far: the copy's content changes only with this
    // count, as long as syncs find it current.
    unsigned long transfers() const { return transfer_count; }
    // The copy's last bytes (its last max(`tail_len`, 256) bytes, all of a
    // shorter copy) as the last transfer wrote them, so that a
    // reader of the copy's end need not read the file again; null when no
    // transfer has finished since the copy was last found changed, or when
    // the copy is the source itself. Valid for what a sync that returned 0
    // left; a sync that failed says nothing of the copy.
    const std::string* copied_tail() const { return tail_known ? &last_bytes : nullptr; }

private:
    // What the mirror knows of one of its files after its last transfer.
    struct FILE_STATE {
        bool known;
        unsigned long long device;
        unsigned long long inode;
        long long size;
        long long mtime_ns;
    };
    FILE_STATE source_state;
    FILE_STATE copy_state;
    const size_t kept_len;   // how many of the last bytes copied are kept
    std::string last_bytes;  // the last bytes copied (at most kept_len)
    bool tail_known;         // last_bytes is the copy's end
    long long bytes_copied;
    bool whole_copy;
    int write_error;
    bool found_current;
    unsigned long transfer_count;

    // Appends `data` to last_bytes, keeping only its last kept_len bytes.
    void remember(const char* data, size_t n);
    // Copies from the source: its new bytes when `append`, else all of it.
    int transfer(bool append);
};

#endif
