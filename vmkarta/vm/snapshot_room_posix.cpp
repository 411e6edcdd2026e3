// Free space on Linux and macOS: statvfs's available blocks times their size.
#include <sys/statvfs.h>

#include <cerrno>

#include "vm/snapshot_room_platform.h"

bool file_system_free_bytes(const std::string& path, double& bytes) {
    struct statvfs sv;
    int r;
    do {
        r = statvfs(path.c_str(), &sv);
    } while (r != 0 && errno == EINTR);
    if (r != 0) return false;
    bytes = double(sv.f_bavail) * double(sv.f_frsize);
    return true;
}
