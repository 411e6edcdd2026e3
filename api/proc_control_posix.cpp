// Process trees on POSIX hosts: the listing from the Linux process file
// system, and the signals that stop, continue and end processes. Each
// process's /proc/<pid>/stat gives the seven values a BSD "ps -c" listing
// would: pid, parent pid, resident and virtual size, page-ins, CPU time and
// the short command name. Reading the files directly is far cheaper than
// running ps.

#include "proc_control.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clock.h"
#include "error_numbers.h"
#include "process_listing.h"

namespace {

long clock_ticks() {
    static const long ticks = [] {
        long t = sysconf(_SC_CLK_TCK);
        return t > 0 ? t : 100;
    }();
    return ticks;
}

long page_size() {
    static const long size = [] {
        long s = sysconf(_SC_PAGESIZE);
        return s > 0 ? s : 4096;
    }();
    return size;
}

// Reads a whole small file below the directory `dir_fd` into buf
// (NUL-terminated); bytes read, or -1. Opening relative to the listing's
// directory spares the kernel a path walk per process.
ssize_t read_small_file(int dir_fd, const char* path, char* buf, size_t len) {
    int fd = openat(dir_fd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t total = 0;
    while (static_cast<size_t>(total) < len - 1) {
        ssize_t n = read(fd, buf + total, len - 1 - total);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += n;
    }
    close(fd);
    buf[total] = 0;
    return total;
}

// Parses one /proc/<pid>/stat line into p; false if it does not give all
// the values. The command sits in parentheses and may itself contain blanks
// and parentheses, so it ends at the last ')'.
bool parse_stat(const char* line, PROCINFO& p) {
    const char* open_paren = strchr(line, '(');
    const char* close_paren = strrchr(line, ')');
    if (!open_paren || !close_paren || close_paren < open_paren) return false;
    char* end;
    long pid = strtol(line, &end, 10);
    if (end == line || pid <= 0) return false;

    size_t n = close_paren - open_paren - 1;
    if (n >= sizeof(p.command)) n = sizeof(p.command) - 1;
    memcpy(p.command, open_paren + 1, n);
    p.command[n] = 0;

    // The fields after the command, numbered as in proc(5): 3 is the state,
    // 4 the parent, 12 the major faults, 14 and 15 user and system ticks,
    // 23 the virtual size in bytes and 24 the resident pages.
    const char* q = close_paren + 1;
    long long field[25] = {};
    for (int i = 3; i <= 24; i++) {
        while (*q == ' ') q++;
        if (!*q) return false;
        if (i == 3) {
            q++;
            continue;
        }
        char* next;
        field[i] = strtoll(q, &next, 10);
        if (next == q) return false;
        q = next;
    }
    int ppid = static_cast<int>(field[4]);
    unsigned long majflt = static_cast<unsigned long>(field[12]);
    unsigned long utime = static_cast<unsigned long>(field[14]);
    unsigned long stime = static_cast<unsigned long>(field[15]);
    unsigned long vsize = static_cast<unsigned long>(field[23]);
    long rss = static_cast<long>(field[24]);
    p.pid = static_cast<int>(pid);
    p.parent_pid = ppid;
    p.page_ins = majflt;
    p.user_cpu = static_cast<double>(utime + stime) / clock_ticks();
    p.virtual_size = static_cast<double>(vsize);
    p.resident_size = static_cast<double>(rss) * page_size();
    return true;
}

bool is_number(const char* s) {
    if (!*s) return false;
    for (; *s; s++) {
        if (*s < '0' || *s > '9') return false;
    }
    return true;
}

}  // namespace

int list_processes(const char* proc_dir, PROC_TABLE& pt) {
    DIR* dir = opendir(proc_dir);
    if (!dir) return ERR_FOPEN;
    int dir_fd = dirfd(dir);
    char path[300];
    char line[2048];
    while (dirent* e = readdir(dir)) {
        if (!is_number(e->d_name)) continue;
        snprintf(path, sizeof(path), "%s/stat", e->d_name);
        // A process may end between the directory scan and the read.
        if (read_small_file(dir_fd, path, line, sizeof(line)) <= 0) continue;
        PROCINFO p;
        if (!parse_stat(line, p)) continue;
        pt.emplace(p.pid, std::move(p));
    }
    closedir(dir);
    return 0;
}

bool any_process_exists(std::vector<int>& pids) {
    for (int pid : pids) {
        int status;
        if (waitpid(pid, &status, WNOHANG) >= 0) return true;
    }
    return false;
}

void kill_all(std::vector<int>& pids) {
    for (int pid : pids) kill(pid, SIGTERM);
}

void kill_descendants(int pid) {
    std::vector<int> descendants;
    get_descendants(getpid(), descendants);
    if (pid == 0) {
        kill_all(descendants);
        return;
    }
    // A negative id would name a process group, so only a real process is signalled.
    if (pid > 0) kill(pid, SIGTERM);
    for (int i = 0; i < 10; i++) {
        if (!any_process_exists(descendants)) return;
        kovra_clock().sleep(1);
    }
    kill_all(descendants);
    get_descendants(getpid(), descendants);
    kill_all(descendants);
}

void suspend_or_resume_descendants(bool resume) {
    std::vector<int> descendants;
    get_descendants(getpid(), descendants);
    for (int pid : descendants) kill(pid, resume ? SIGCONT : SIGSTOP);
}

int suspend_or_resume_process(int pid, bool resume) {
    // 0 and negative ids would stop or continue whole process groups.
    if (pid <= 0) {
        errno = ESRCH;
        return -1;
    }
    return kill(pid, resume ? SIGCONT : SIGSTOP);
}

int set_process_priority(int pid, int nice) {
    return setpriority(PRIO_PROCESS, id_t(pid), nice);
}
