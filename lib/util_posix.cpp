// Process primitives of POSIX systems.

#include "util.h"

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "clock.h"
#include "error_numbers.h"

int kill_program(int pid) {
    // kill() with 0 or a negative id signals whole process groups, or every
    // process we may signal; never what a caller naming one process means.
    if (pid <= 0) return ERR_KILL;
    if (kill(pid, SIGKILL)) return ERR_KILL;
    return 0;
}

bool process_exists(int pid) {
    if (kill(pid, 0) == 0) return true;
    return errno != ESRCH;
}

int kovra_calling_thread_cpu_time(double& t) {
    struct rusage ru;
    if (getrusage(RUSAGE_SELF, &ru)) return ERR_GETRUSAGE;
    t = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
        ru.ru_stime.tv_usec / 1e6;
    return 0;
}

double linux_cpu_time(int pid) {
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/stat", pid);
    FILE* f = fopen(path, "r");
    if (!f) return 0;
    char buf[1024];
    size_t n = fread(buf, 1, sizeof(buf) - 1, f);
    fclose(f);
    buf[n] = 0;
    // Field 2 is the command name in parentheses, and may itself hold blanks
    // and parentheses; the fields after it start behind the last ')'.
    const char* p = strrchr(buf, ')');
    if (!p) return 0;
    unsigned long utime, stime;
    // Fields 3 to 13 are skipped; 14 and 15 are user and system ticks.
    if (sscanf(p + 1, " %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %lu %lu", &utime, &stime) !=
        2) {
        return 0;
    }
    return (utime + stime) / 100.0;
}

int run_program(const char* dir, const char* file, int /*argc*/, char* const argv[], double check,
                int& pid) {
    int child = fork();
    if (child < 0) return ERR_FORK;
    if (child == 0) {
        // _exit, not exit: the child must not flush the stdio buffers it
        // shares with the parent, nor run the parent's exit handlers.
        if (dir && *dir && chdir(dir)) _exit(errno ? errno : 1);
        execv(file, argv);
        // perror may itself change errno; the status is execv's.
        int exec_errno = errno;
        perror("execv");
        _exit(exec_errno);
    }
    if (check) {
        kovra_clock().sleep(3);
        int status;
        if (waitpid(child, &status, WNOHANG) == child) return -1;
    }
    pid = child;
    return 0;
}

int get_exit_status(int pid) {
    int status;
    // The runtime's SIGALRM interrupts the wait ten times a second.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}
