// Free space on Windows: GetDiskFreeSpaceExW's bytes this user may still
// write (quotas taken off), as statvfs's available blocks are. Asked
// directly: the first look is often at a folder that is not there yet, and
// says nothing of it.
#include <windows.h>

#include "vm/snapshot_room_platform.h"
#include "windows_text.h"

bool file_system_free_bytes(const std::string& path, double& bytes) {
    ULARGE_INTEGER caller_free, total, all_free;
    if (!GetDiskFreeSpaceExW(utf8_to_wide(path).c_str(), &caller_free, &total, &all_free)) return false;
    bytes = double(caller_free.QuadPart);
    return true;
}
