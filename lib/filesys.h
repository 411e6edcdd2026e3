// File-system helpers: each operation gives one error code, and the ones that
// fail transiently on a volunteer's machine (an open interrupted by a signal, a
// delete or rename blocked by another program) retry for a bounded time.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdio>
#include <string>

// Path of the last file kovra_delete_file gave up on.
extern char kovra_failed_file[1024];

// The clock, sleep and random source of the retry loops. Tests replace them so
// that a five-second retry takes no real time.
struct FILESYS_SEAMS {
    double (*now)();
    void (*sleep)(double seconds);
    int (*random)();
};
// Installs `seams`; returns the ones in force before (the defaults are dtime,
// kovra_sleep and rand).
FILESYS_SEAMS set_filesys_seams(const FILESYS_SEAMS& seams);

bool is_file(const char* path);
bool is_dir(const char* path);
bool is_file_follow_symlinks(const char* path);
bool is_dir_follow_symlinks(const char* path);
bool is_symlink(const char* path);
bool kovra_file_exists(const char* path);
bool kovra_file_or_symlink_exists(const char* path);
bool is_dir_empty(const char* path);

// fopen with close-on-exec, retried after EINTR; a missing file read is not retried.
FILE* kovra_fopen(const char* path, const char* mode);
// 0 (also for a missing file) or -110 after 5 s of retries.
int kovra_delete_file(const char* path);
int file_size(const char* path, double& size);
int kovra_truncate(const char* path, double size);
int kovra_touch_file(const char* path);
// Copies contents, owner and permission bits; 0, -108 or -105.
int kovra_copy(const char* src, const char* dst);
// rename, falling back to the system's move command; retried for 5 s; 0 or -109.
int kovra_rename(const char* old_path, const char* new_path);
int kovra_rename_aux(const char* old_path, const char* new_path);
// Creates a directory with mode 0771; 0 if it already is one, else 0 or -192.
int kovra_mkdir(const char* path);
int kovra_rmdir(const char* path);
// Creates the directories of relpath's directory part below dir.
int kovra_make_dirs(const char* dir, const char* relpath);
int kovra_chown(const char* path, gid_t gid);
// Removes everything inside dir, but not dir itself.
int clean_out_dir(const char* dir);
int dir_size(const char* dir, double& size, bool recurse = true);
char* kovra_getcwd(char* buf);
// out = current directory, plus "/" and rel if rel is not empty.
void relative_to_absolute(const char* rel, char* out);
int get_filesystem_info(double& total, double& free, char* path = const_cast<char*>("."));

DIR* dir_open(const char* path);
// The next entry other than "." and ".."; 0, or -143 at the end.
int dir_scan(char* name, DIR* dir, int len);
void dir_close(DIR* dir);

// Iterates a directory's entries, skipping every name that begins with ".".
class DirScanner {
public:
    DIR* dirp;
    explicit DirScanner(const std::string& path);
    ~DirScanner();
    bool scan(std::string& name);
};

// A cross-process advisory lock (an fcntl write lock) on a file.
struct FILE_LOCK {
    int fd;
    bool locked;
    FILE_LOCK();
    ~FILE_LOCK();
    // 0, -121 (cannot open the lock file) or -154 (held elsewhere).
    int lock(const char* path);
    // Releases the lock and deletes the file; always 0.
    int unlock(const char* path);
};
