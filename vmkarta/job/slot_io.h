// The few file and time calls of the driver that each system spells its own
// way (slot_io_posix.cpp, slot_io_windows.cpp): files opened by descriptor
// with a UTF-8 name and not handed to the commands the driver starts, reads
// and writes at an offset, what a status call tells of a file, and the local
// time. On Windows a file opened here is binary: its bytes are the file's.
#ifndef VMKARTA_JOB_SLOT_IO_H
#define VMKARTA_JOB_SLOT_IO_H

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <string>

// open(2) of `path` with `flags` (O_RDONLY, O_WRONLY, O_CREAT, O_TRUNC,
// O_APPEND) and `mode`, close-on-exec (on Windows not inherited, and
// binary), resumed after a signal; the descriptor, or -1 with errno.
int slot_open(const char* path, int flags, int mode = 0666);

// pread(2): up to `n` bytes at `at`, resumed after a signal; the count, 0 at
// the end of the file, or -1 with errno.
long long slot_pread(int fd, void* buf, size_t n, long long at);

// pwrite(2): up to `n` bytes at `at`, resumed after a signal; the count or -1 with errno.
long long slot_pwrite(int fd, const void* buf, size_t n, long long at);

// What a status call tells of a file. The device and the file number name
// the file itself: two names of one file have the same, a file put in place
// of another has others (on Windows the volume's serial number and the file
// index).
struct SLOT_FILE_FACTS {
    bool regular = false;           // a regular file
    unsigned long long device = 0;  // the file system it is on
    unsigned long long file = 0;    // the file's number on it (the inode)
    long long size = 0;             // bytes
    long long mtime_ns = 0;         // the last modification, nanoseconds since 1970
    unsigned int mode = 0;          // the permission bits (POSIX only)
    unsigned int owner = 0;         // the owning user and group (POSIX only)
    unsigned int group = 0;
};

// The facts of the file `path` names (links followed); false when it cannot be looked at.
bool slot_stat(const char* path, SLOT_FILE_FACTS& facts);

// The facts of the open file `fd`; false when it cannot be looked at.
bool slot_fstat(int fd, SLOT_FILE_FACTS& facts);

// Gives the copy open as `fd` the owner and permission bits of `source`,
// keeping write access for its owner; nothing on Windows, where a new file's
// access follows its folder. A failure is ignored: the copier's ownership is
// acceptable.
void slot_copy_owner(int fd, const SLOT_FILE_FACTS& source);

// localtime_r: `t` in local time into `out`; false when it cannot be told.
bool slot_local_time(time_t t, struct tm& out);

#endif
