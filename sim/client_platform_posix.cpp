/*
 * Answers the emulator's questions about its host, and does its file and signal chores, with POSIX
 * calls and, for a process's memory, /proc. The functions are independent: they keep no state here
 * and do not call one another. An unknown figure comes back as a neutral 0 or 1, while failed file
 * operations return false or null, and those that promise a reason leave it in errno or in a text
 * argument.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "client_platform.h"

namespace clientsim {

std::string signal_name(int sig) { return strsignal(sig); }

int host_cpu_count() {
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    return cpus > 0 ? static_cast<int>(cpus) : 1;
}

double host_memory_bytes() {
    long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGESIZE);
    // sysconf gives -1 for an unknown value, so both must be positive. The cast comes before the
    // product, which could overflow a 32-bit long.
    return pages > 0 && page_size > 0 ? static_cast<double>(pages) * page_size : 0;
}

bool host_system(std::string& name, std::string& release) {
    struct utsname u;
    if (uname(&u) != 0) return false;
    name = u.sysname;
    release = u.release;
    return true;
}

double resident_bytes(int pid) {
    // The second number in statm is the resident size in pages: 2560 pages of 4096 bytes make
    // 10485760 bytes. Once the process is gone the read fails and the result is 0.
    std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
    double size = 0, resident = 0;
    if (!(in >> size >> resident)) return 0;
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE));
}

FILE* create_private_file(const std::string& path, std::string& step) {
    // O_CREAT with O_EXCL makes the check and the creation one step, and O_CLOEXEC keeps the
    // descriptor out of programs started later.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        step = "create";
        return nullptr;
    }
    // The umask may have taken bits away from the mode passed to open; this sets exactly 0600.
    if (fchmod(fd, 0600) != 0) {
        // close may change errno, and the caller reads it to explain the failed step.
        int saved = errno;
        close(fd);
        errno = saved;
        step = "restrict";
        return nullptr;
    }
    FILE* f = fdopen(fd, "w");
    if (!f) {
        int saved = errno;
        close(fd);
        errno = saved;
        step = "write";
    }
    return f;
}

bool cut_block_file(const std::string& path, void* block, size_t size) {
    // After the cut, touching the old view would raise SIGBUS, so the mapping must follow at once.
    // MAP_FIXED puts zeroed memory at the same address, which keeps pointers into the block valid,
    // but what is written there no longer reaches the task.
    bool cut = truncate(path.c_str(), 0) == 0;
    mmap(block, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    return cut;
}

bool readable_file(const std::string& path, std::string& problem) {
    struct stat sb;
    if (stat(path.c_str(), &sb) != 0) {
        problem = strerror(errno);
        return false;
    }
    // Tested before the open, because opening a FIFO for reading would block until a writer came.
    if (!S_ISREG(sb.st_mode)) {
        problem = "not a regular file";
        return false;
    }
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        problem = strerror(errno);
        return false;
    }
    close(fd);
    return true;
}

bool make_dirs(const std::string& path) {
    std::string partial;
    std::stringstream parts(path);
    std::string piece;
    if (!path.empty() && path[0] == '/') partial = "/";
    while (std::getline(parts, piece, '/')) {
        // Leading, doubled and trailing slashes give empty pieces: "/a//b" creates "/a" and then
        // "/a/b".
        if (piece.empty()) continue;
        partial += piece;
        // EEXIST also covers a plain file under that name; the stat after the loop settles whether
        // the full path is a directory.
        if (mkdir(partial.c_str(), 0775) != 0 && errno != EEXIST) return false;
        partial += '/';
    }
    struct stat sb;
    if (stat(path.c_str(), &sb) != 0) return false;
    if (!S_ISDIR(sb.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

bool make_temp_dir(const std::string& prefix, std::string& path) {
    std::string pattern = prefix + "XXXXXX";
    // mkdtemp overwrites the six X's in place, so it needs a writable buffer.
    if (!mkdtemp(&pattern[0])) return false;
    path = pattern;
    return true;
}

bool resolve_path(const std::string& path, std::string& resolved) {
    char buf[PATH_MAX];
    if (!realpath(path.c_str(), buf)) return false;
    resolved = buf;
    return true;
}

bool writable_dir(const std::string& dir) { return access(dir.c_str(), W_OK | X_OK) == 0; }

bool same_file(const std::string& a, const std::string& b) {
    struct stat a_sb, b_sb;
    // An inode number is unique only within its device, so both must match. stat follows links, so
    // a link and its target count as one file.
    return stat(a.c_str(), &a_sb) == 0 && stat(b.c_str(), &b_sb) == 0 && a_sb.st_dev == b_sb.st_dev &&
           a_sb.st_ino == b_sb.st_ino;
}

bool is_link(const std::string& path) {
    struct stat l;
    return lstat(path.c_str(), &l) == 0 && S_ISLNK(l.st_mode);
}

bool make_link(const std::string& target, const std::string& link) {
    return symlink(target.c_str(), link.c_str()) == 0;
}

bool is_regular_file(const std::string& path) {
    struct stat sb;
    return lstat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

bool is_directory(const std::string& path) {
    struct stat sb;
    return lstat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

void catch_interrupts(void (*on_interrupt)(int)) {
    struct sigaction sa = {};
    // sa_flags stays 0, without SA_RESTART, so a blocking call such as a sleep is cut short with
    // EINTR and the caller can notice the interrupt.
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
    // Writing to a pipe whose reader has gone then fails with EPIPE instead of ending the
    // emulator.
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace clientsim
