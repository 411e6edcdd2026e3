#include "vm/snapshot_room.h"

#include <cerrno>
#include <cstdlib>

#include "vm/control.h"
#include "vm/snapshot_room_platform.h"

namespace {

const double MEGABYTE = 1024.0 * 1024.0;
// The test knob: free space to report, in megabytes.
const char* const FREE_MB_KNOB = "VMKARTA_TEST_FREE_MB";

}  // namespace

FREE_SPACE_PROBE::~FREE_SPACE_PROBE() {}

bool STATVFS_FREE_SPACE_PROBE::free_bytes(const std::string& path, double& bytes) {
    if (const char* knob = getenv(FREE_MB_KNOB)) {
        char* end;
        errno = 0;
        double mb = strtod(knob, &end);
        if (end != knob && !*end && !errno && mb >= 0) {
            bytes = mb * MEGABYTE;
            return true;
        }
    }
    return file_system_free_bytes(path, bytes);
}

SNAPSHOT_ROOM snapshot_room(VBOX_BASE& vm) {
    SNAPSHOT_ROOM room;
    // A job may leave the size unset (or state nonsense): then only the margin counts.
    double memory_mb = vm.job.memory_size_mb > 0 ? vm.job.memory_size_mb : 0;
    room.needed = (memory_mb * 1.1 + 100) * MEGABYTE;
    room.free = 0;
    std::string slot_dir;
    vm.get_slot_directory(slot_dir);
    FREE_SPACE_PROBE& probe = *vm.surroundings.free_space;
    room.known = probe.free_bytes(slot_dir + "/" + vm.vm_base_name, room.free) ||
                 probe.free_bytes(slot_dir.empty() ? "." : slot_dir, room.free);
    return room;
}
