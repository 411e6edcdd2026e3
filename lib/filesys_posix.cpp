// The file-system primitives of POSIX systems.

#include "filesys.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __APPLE__
#include <sys/mount.h>
#else
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "clock.h"
#include "error_numbers.h"
#include "filesys_platform.h"

extern char** environ;

namespace {

// The free-space query's own failure code; it has no message of its own.
constexpr int ERR_FILESYSTEM_INFO = -236;

// The move command of the rename fallback.
const char* const MOVE_COMMAND = "/bin/mv";

}  // namespace

using filesys_internal::copy_cut;
using filesys_internal::random_fraction;

bool filesys_internal::remove_entry(const char* path) {
    return unlink(path) == 0;
}

void filesys_internal::copy_owner_and_mode(const char* src, const char* dst) {
    // The owner and mode of the file whose data was copied: with lstat a link
    // as source would hand its own mode (0777) to the copy.
    struct stat sb;
    if (stat(src, &sb) == 0) {
        if (chown(dst, sb.st_uid, sb.st_gid)) {
            // Keeping the copier's ownership is acceptable.
        }
        if (chmod(dst, sb.st_mode & 07777)) {
            // As above.
        }
    }
}

bool is_file(const char* path) {
    struct stat sb;
    return lstat(path, &sb) == 0 && S_ISREG(sb.st_mode);
}

bool is_dir(const char* path) {
    struct stat sb;
    return lstat(path, &sb) == 0 && S_ISDIR(sb.st_mode);
}

bool is_file_follow_symlinks(const char* path) {
    struct stat sb;
    return stat(path, &sb) == 0 && S_ISREG(sb.st_mode);
}

bool is_dir_follow_symlinks(const char* path) {
    struct stat sb;
    return stat(path, &sb) == 0 && S_ISDIR(sb.st_mode);
}

bool is_symlink(const char* path) {
    struct stat sb;
    return lstat(path, &sb) == 0 && S_ISLNK(sb.st_mode);
}

bool kovra_file_exists(const char* path) {
    struct stat sb;
    return stat(path, &sb) == 0;
}

bool kovra_file_or_symlink_exists(const char* path) {
    struct stat sb;
    return lstat(path, &sb) == 0;
}

bool is_dir_empty(const char* path) {
    DIR* dir = opendir(path);
    if (!dir) return true;
    bool empty = dir_scan(nullptr, dir, 0) != 0;
    closedir(dir);
    return empty;
}

FILE* kovra_fopen_regular(const char* path, bool* not_regular) {
    if (not_regular) *not_regular = false;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat sb;
    if (fstat(fd, &sb) != 0) {
        close(fd);
        return nullptr;
    }
    if (!S_ISREG(sb.st_mode)) {
        if (not_regular) *not_regular = true;
        close(fd);
        return nullptr;
    }
    // Reads of the regular file block as usual from here on.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "r");
    if (!f) close(fd);
    return f;
}

FILE* kovra_fopen(const char* path, const char* mode) {
    // A missing file cannot appear by waiting; don't retry it.
    if (strchr(mode, 'r') && !kovra_file_exists(path)) return nullptr;

    FILE* f = fopen(path, mode);
    for (int retry = 0; !f && retry < 5; retry++) {
        // The wait itself may be cut short by a signal and overwrite errno;
        // the decision rests on why the open failed.
        int open_errno = errno;
        kovra_clock().sleep(random_fraction());
        if (open_errno != EINTR) return nullptr;
        f = fopen(path, mode);
    }
    if (!f) return nullptr;

    // Child processes (VBoxManage and the services it starts) must not inherit
    // the task's files.
    int fd = fileno(f);
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    return f;
}

int file_size(const char* path, double& size) {
    struct stat sb;
    if (stat(path, &sb)) return ERR_NOT_FOUND;
    size = static_cast<double>(sb.st_size);
    return 0;
}

int kovra_truncate(const char* path, double size) {
    if (truncate(path, static_cast<off_t>(size))) return ERR_TRUNCATE;
    return 0;
}

int kovra_rename_aux(const char* old_path, const char* new_path) {
    if (rename(old_path, new_path) == 0) return 0;

    // rename() cannot cross file systems; the move command can. It gets the
    // paths as arguments of its own, never through a shell, and "--" keeps a
    // path that begins with "-" from being read as an option. Its output is
    // not wanted: failures are reported by code only.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

    char* const argv[] = {const_cast<char*>("mv"), const_cast<char*>("--"),
                          const_cast<char*>(old_path), const_cast<char*>(new_path), nullptr};
    pid_t pid;
    int spawn_error = posix_spawn(&pid, MOVE_COMMAND, &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawn_error) return ERR_RENAME;

    int status;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);  // the runtime's SIGALRM ticks
    if (waited != pid) return ERR_RENAME;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return ERR_RENAME;
    return 0;
}

int kovra_mkdir(const char* path) {
    if (is_dir(path)) return 0;
    // The directory's mode must not depend on the umask the client gave us.
    mode_t old_mask = umask(0);
    int retval = mkdir(path, 0771);
    umask(old_mask);
    return retval ? ERR_MKDIR : 0;
}

int kovra_rmdir(const char* path) {
    return rmdir(path) ? ERR_RMDIR : 0;
}

int kovra_chown(const char* path, gid_t gid) {
    if (gid == 0) return 0;
    if (chown(path, static_cast<uid_t>(-1), gid)) return ERR_CHOWN;
    return 0;
}

char* kovra_getcwd(char* buf) {
    return getcwd(buf, 1024);
}

int get_filesystem_info(double& total, double& free, char* path) {
    struct statfs fs;
    if (statfs(path, &fs)) {
        perror("statvfs");
        return ERR_FILESYSTEM_INFO;
    }
    double block_size = static_cast<double>(fs.f_bsize);
    total = block_size * static_cast<double>(fs.f_blocks);
    free = block_size * static_cast<double>(fs.f_bavail);
    return 0;
}

DIR* dir_open(const char* path) {
    return opendir(path);
}

int dir_scan(char* name, DIR* dir, int len) {
    for (;;) {
        struct dirent* entry = readdir(dir);
        if (!entry) return ERR_READDIR;
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) continue;
        if (name && len > 0) copy_cut(name, entry->d_name, static_cast<size_t>(len));
        return 0;
    }
}

void dir_close(DIR* dir) {
    if (dir) closedir(dir);
}

DirScanner::DirScanner(const std::string& path) : dirp(opendir(path.c_str())) {}

DirScanner::~DirScanner() {
    if (dirp) closedir(dirp);
}

bool DirScanner::scan(std::string& name) {
    if (!dirp) return false;
    for (;;) {
        struct dirent* entry = readdir(dirp);
        if (!entry) return false;
        if (entry->d_name[0] == '.') continue;
        name = entry->d_name;
        return true;
    }
}

FILE_LOCK::FILE_LOCK() : fd(-1), locked(false) {}

FILE_LOCK::~FILE_LOCK() {
    if (fd >= 0) close(fd);
}

int FILE_LOCK::lock(const char* path) {
    if (fd < 0) {
        fd = open(path, O_WRONLY | O_CREAT, 0664);
        if (fd < 0) return ERR_OPEN;
    }
    struct flock fl;
    memset(&fl, 0, sizeof(fl));
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;  // to the end of the file, however long it grows
    if (fcntl(fd, F_SETLK, &fl) == -1) return ERR_FCNTL;
    locked = true;
    return 0;
}

int FILE_LOCK::unlock(const char* path) {
    if (fd >= 0) close(fd);
    fd = -1;
    kovra_delete_file(path);
    locked = false;
    return 0;
}
