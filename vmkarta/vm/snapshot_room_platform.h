// The free space of a file system, as each system tells it
// (snapshot_room_posix.cpp, snapshot_room_windows.cpp).
#ifndef VMKARTA_VM_SNAPSHOT_ROOM_PLATFORM_H
#define VMKARTA_VM_SNAPSHOT_ROOM_PLATFORM_H

#include <string>

// Bytes available to this process on the file system holding `path` into
// `bytes`; false when that cannot be told.
bool file_system_free_bytes(const std::string& path, double& bytes);

#endif
