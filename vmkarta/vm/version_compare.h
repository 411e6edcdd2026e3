// A program's version as three numbers, and their comparison: some behaviour
// depends on what the program on the other side (the client, VirtualBox) can do.
#ifndef VMKARTA_VM_VERSION_COMPARE_H
#define VMKARTA_VM_VERSION_COMPARE_H

// A program's version: the client's, from the task record, or VirtualBox's.
struct VERSION {
    int major = 0;
    int minor = 0;
    int release = 0;
};

// True when `version` is strictly newer than major.minor.release.
bool is_version_newer(const VERSION& version, int major, int minor, int release);

#endif
