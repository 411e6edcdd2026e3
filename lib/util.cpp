#include "util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "clock.h"
#include "error_numbers.h"
#include "filesys.h"
#include "str_util.h"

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

void kovra_crash() {
    abort();
}

int wait_client_mutex(const char* dir, double timeout) {
    // One lock for the life of the process: once its file is open, later calls
    // retry on that same file.
    static FILE_LOCK file_lock;
    std::string path = std::string(dir) + "/lockfile";
    double start = kovra_clock().monotonic();
    int retval;
    while (true) {
        retval = file_lock.lock(path.c_str());
        if (!retval) return 0;
        if (retval == ERR_FCNTL) retval = ERR_ALREADY_RUNNING;
        kovra_clock().sleep(1);
        if (kovra_clock().monotonic() - start > timeout) break;
    }
    return retval;
}
