// File-system helpers: each operation gives one error code, and the ones that
// fail transiently on a volunteer's machine (an open interrupted by a signal, a
// delete or rename blocked by another program) retry for a bounded time.
#pragma once

#ifdef _WIN32
// An open directory scan: on Windows one of FindFirstFileW, its names given
// in UTF-8 (the C runtime's own <dirent.h> gives them in the ANSI code page,
// and its DIR would collide with a file that includes both).
struct KOVRA_DIR;
#else
#include <dirent.h>
#include <sys/types.h>
// An open directory scan: opendir's.
typedef DIR KOVRA_DIR;
#endif

#include <cstdio>
#include <string>

// Path of the last file kovra_delete_file gave up on (cut to 1023 characters).
extern char kovra_failed_file[1024];

// The random source of the retry loops' waits (their clock is kovra_clock()).
// Tests replace it so that the waits are known.
struct FILESYS_SEAMS {
    int (*random)();
};
// Installs `seams`; returns the ones in force before (the default is rand).
FILESYS_SEAMS set_filesys_seams(const FILESYS_SEAMS& seams);

// lstat succeeds and the entry is a regular file.
bool is_file(const char* path);
// lstat succeeds and the entry is a directory (a link to one is not).
bool is_dir(const char* path);
// stat succeeds and the target is a regular file.
bool is_file_follow_symlinks(const char* path);
// stat succeeds and the target is a directory.
bool is_dir_follow_symlinks(const char* path);
// lstat succeeds and the entry is a symbolic link.
bool is_symlink(const char* path);
// stat succeeds (a dangling link does not exist).
bool kovra_file_exists(const char* path);
// lstat succeeds.
bool kovra_file_or_symlink_exists(const char* path);
// The directory cannot be opened, or holds nothing but "." and "..".
bool is_dir_empty(const char* path);

// fopen with close-on-exec, retried up to 5 times after EINTR; a missing file
// opened for reading gives null at once.
FILE* kovra_fopen(const char* path, const char* mode);
// Opens `path` for reading only when it is a regular file, without ever
// waiting on it (a FIFO or a device is opened non-blocking, looked at and
// closed); close-on-exec. Null when it cannot be opened or is not a regular
// file; `not_regular` (when given) tells the second.
FILE* kovra_fopen_regular(const char* path, bool* not_regular);
// 0 (also when nothing is there) or -110 after 5 s of retries. A dangling
// symbolic link is removed like any other entry.
int kovra_delete_file(const char* path);
// Byte size as stat reports it; 0 or -161.
int file_size(const char* path, double& size);
// truncate to `size` bytes; 0 or -218.
int kovra_truncate(const char* path, double size);
// 0 if the file exists or was created empty, -1 if it cannot be created.
int kovra_touch_file(const char* path);
// Copies contents, owner and permission bits (those of the file a link names);
// 0, -108 or -105.
int kovra_copy(const char* src, const char* dst);
// kovra_rename_aux, retried for 5 s after the first failure; 0 or its last code.
int kovra_rename(const char* old_path, const char* new_path);
// rename, falling back to "/bin/mv" (run without a shell, the paths taken
// literally); 0 or -109.
int kovra_rename_aux(const char* old_path, const char* new_path);
// Creates a directory with mode 0771 whatever the umask; 0 if it already is
// one, else 0 or -192.
int kovra_mkdir(const char* path);
// rmdir; 0 or -227.
int kovra_rmdir(const char* path);
// Creates the directories of relpath's directory part below dir; 0, -118 or
// the failing kovra_mkdir's code.
int kovra_make_dirs(const char* dir, const char* relpath);
#ifndef _WIN32
// Changes only the group, and nothing when gid is 0; 0 or -223.
int kovra_chown(const char* path, gid_t gid);
#endif
// Removes everything inside dir, but not dir itself; symbolic links inside are
// removed, never followed. 0 or the failing delete's code.
int clean_out_dir(const char* dir);
// Bytes of the regular files in dir (and below, with recurse); 0 or -111.
int dir_size(const char* dir, double& size, bool recurse = true);
// getcwd(buf, 1024); buf must hold 1024 bytes.
char* kovra_getcwd(char* buf);
// out = current directory, plus "/" and rel if rel is not empty. If the current
// directory cannot be determined, out = rel (or "." for an empty rel), which
// still names the same entry.
void relative_to_absolute(const char* rel, char* out);
// Total and unprivileged-free bytes of path's file system; 0 or -236.
int get_filesystem_info(double& total, double& free, char* path = const_cast<char*>("."));

// opendir; null on failure.
KOVRA_DIR* dir_open(const char* path);
// The next entry other than "." and ".." (cut to len-1, not copied when name
// is null); 0, or -143 at the end.
int dir_scan(char* name, KOVRA_DIR* dir, int len);
// closedir; accepts null.
void dir_close(KOVRA_DIR* dir);

// Iterates a directory's entries, skipping every name that begins with ".".
class DirScanner {
public:
    KOVRA_DIR* dirp;
    // Opens the directory (dirp is null if it cannot be opened).
    explicit DirScanner(const std::string& path);
    // Closes the directory.
    ~DirScanner();
    // The next visible entry's name; false at the end or if nothing is open.
    bool scan(std::string& name);
};

// A cross-process advisory lock (an fcntl write lock) on a file.
struct FILE_LOCK {
    int fd;
    bool locked;
    // No file, not locked.
    FILE_LOCK();
    // Closes the file (which releases the lock) but leaves it in place.
    ~FILE_LOCK();
    // 0, -121 (cannot open the lock file) or -154 (held elsewhere). The file
    // stays open after -154, so a later call retries on it.
    int lock(const char* path);
    // Releases the lock and deletes the file; always 0.
    int unlock(const char* path);
};
