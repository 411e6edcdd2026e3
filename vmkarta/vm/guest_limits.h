// The limits VirtualBox sets on a guest's processors and memory, as "list
// systemproperties" states them at start-up. A task file may ask for more
// processors than VirtualBox allows (or a job for more memory), which
// VirtualBox would refuse on every attempt; the request is brought within
// the limits instead, with a line that says so.
#ifndef VMKARTA_VM_GUEST_LIMITS_H
#define VMKARTA_VM_GUEST_LIMITS_H

#include <string>

class VBOX_BASE;

// Each limit is 0 when VirtualBox did not state it; an unknown limit is not applied.
struct VBOX_GUEST_LIMITS {
    long long min_cpus = 0;       // "Minimum guest CPU count:"
    long long max_cpus = 0;       // "Maximum guest CPU count:"
    long long min_memory_mb = 0;  // "Minimum guest RAM size:", megabytes
    long long max_memory_mb = 0;  // "Maximum guest RAM size:", megabytes

    // True when any of the four was stated.
    bool any_read() const { return min_cpus || max_cpus || min_memory_mb || max_memory_mb; }
};

// The four limits found in the output of "list systemproperties".
VBOX_GUEST_LIMITS parse_guest_limits(const std::string& properties);

// Brings the VM's cpu_count and memory_size_mb within vm.virtualbox.guest_limits,
// logging each value changed with the value asked for and the one used.
void apply_guest_limits(VBOX_BASE& vm);

#endif
