// Room on the disk before a snapshot or a save of a running VM. Both write
// the VM's memory next to its settings; a disk that cannot hold it makes
// VirtualBox fail half-way. The driver looks first, at the file system that
// holds the VM's folder, and skips the checkpoint (or powers off instead of
// saving) when the room is not there.
//
// Seam: free space is read through the FREE_SPACE_PROBE the VM object was
// handed (VM_SURROUNDINGS). The host's asks statvfs; only the test knob
// "VMKARTA_TEST_FREE_MB" (a number of megabytes, read at each look) makes it
// report that amount instead, so that end-to-end tests can show a nearly full
// disk without filling one. Unit tests hand in a probe of their own.
#ifndef VMKARTA_VM_SNAPSHOT_ROOM_H
#define VMKARTA_VM_SNAPSHOT_ROOM_H

#include <string>

class VBOX_BASE;

// Tells how much room a file system has.
class FREE_SPACE_PROBE {
public:
    virtual ~FREE_SPACE_PROBE();
    // Bytes available to this process on the file system holding `path`
    // into `bytes`; false when that cannot be told.
    virtual bool free_bytes(const std::string& path, double& bytes) = 0;
};

// statvfs's available blocks times their size (on Windows GetDiskFreeSpaceExW's
// bytes free to this user), or the test knob's amount.
class STATVFS_FREE_SPACE_PROBE : public FREE_SPACE_PROBE {
public:
    // See the class.
    bool free_bytes(const std::string& path, double& bytes) override;
};

// What a look at the room found, in bytes.
struct SNAPSHOT_ROOM {
    bool known;     // the free space could be told
    double free;    // free on the file system of the VM's folder
    double needed;  // the VM's memory plus 10%, plus 100 MB
    // True unless the free space is known and smaller than what is needed.
    bool enough() const { return !known || free >= needed; }
};

// Looks at the room for a snapshot or a save of `vm`: the file system of its
// folder (the slot directory followed by vm_base_name; the slot directory
// itself while the folder is not there).
SNAPSHOT_ROOM snapshot_room(VBOX_BASE& vm);

#endif
