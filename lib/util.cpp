#include "util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "clock.h"
#include "error_numbers.h"
#include "filesys.h"
#include "str_util.h"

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
