// VirtualBox's limits on a guest's processors and memory: read from "list
// systemproperties" and applied to the counts the driver chose.
#include "vm/guest_limits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "vm/vboxmanage.h"

namespace {

// What VirtualBox 5.2 to 7.x print, cut to the lines that matter here.
const char* const PROPERTIES =
    "API version:                     7_0\n"
    "Minimum guest RAM size:          4 Megabytes\n"
    "Maximum guest RAM size:          2097152 Megabytes\n"
    "Minimum video RAM size:          0 Megabytes\n"
    "Minimum guest CPU count:         1\n"
    "Maximum guest CPU count:         32\n"
    "Default machine folder:          /home/u/VirtualBox VMs\n";

// Feeds the parser a whole property list, so each value has to be picked out by its label from
// among lines such as the video RAM size, which also starts with "Minimum" and ends in
// "Megabytes".
TEST(GuestLimits, ReadFromSystemProperties) {
    VBOX_GUEST_LIMITS l = parse_guest_limits(PROPERTIES);
    EXPECT_EQ(l.min_cpus, 1);
    EXPECT_EQ(l.max_cpus, 32);
    EXPECT_EQ(l.min_memory_mb, 4);
    EXPECT_EQ(l.max_memory_mb, 2097152);

    // Missing or unreadable lines leave that limit unknown.
    l = parse_guest_limits("Maximum guest CPU count:  many\nMinimum guest RAM size: -4 Megabytes\n");
    // Zero is the mark of an unknown limit: "many" has no number to read and "-4" is refused
    // rather than stored as a negative bound. The two limits checked after these have no line in
    // the text.
    EXPECT_EQ(l.max_cpus, 0);
    EXPECT_EQ(l.min_memory_mb, 0);
    EXPECT_EQ(l.min_cpus, 0);
    EXPECT_EQ(l.max_memory_mb, 0);
}

// With PROPERTIES the accepted ranges are 1 to 32 processors and 4 to 2097152 MB, both ends
// included: 32 passes silently, while 33 becomes 32 and is logged.
TEST(GuestLimits, CountsAreBroughtWithinTheLimits) {
    struct Case {
        const char* cpus;
        double memory;
        const char* want_cpus;
        double want_memory;
        const char* log;  // a line expected, or "" for none
    } cases[] = {
        {"8", 2048, "8", 2048, ""},
        {"32", 2097152, "32", 2097152, ""},
        {"33", 2048, "32", 2048,
         "NOTE: CPU count 33 is above VirtualBox's maximum guest CPU count; using 32."},
        {"1000000000", 2048, "32", 2048, "CPU count 1000000000 is above"},
        {"0", 2048, "1", 2048, "NOTE: CPU count 0 is below VirtualBox's minimum guest CPU count; using 1."},
        {"2", 4e6, "2", 2097152,
         "NOTE: Memory size 4000000MB is above VirtualBox's maximum guest RAM size; using 2097152MB."},
        {"2", 1e300, "2", 2097152, "is above VirtualBox's maximum guest RAM size; using 2097152MB."},
        {"2", 0, "2", 4,
         "NOTE: Memory size 0MB is below VirtualBox's minimum guest RAM size; using 4MB."},
        {"2", NAN, "2", 4, "Memory size nanMB is below"},
    };
    // Each row gets a new VM because apply_guest_limits writes its result back into cpu_count and
    // memory_size_mb.
    for (const Case& c : cases) {
        vboxmanage::VBOX_VM vm{VM_SURROUNDINGS()};
        vm.virtualbox.guest_limits = parse_guest_limits(PROPERTIES);
        vm.cpu_count = c.cpus;
        vm.job.memory_size_mb = c.memory;
        testing::internal::CaptureStderr();
        apply_guest_limits(vm);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(vm.cpu_count, c.want_cpus) << c.cpus;
        // NaN compares unequal to everything, itself included, so the last row passes only if it
        // was really replaced by the minimum, 4.
        EXPECT_DOUBLE_EQ(vm.job.memory_size_mb, c.want_memory) << c.memory;
        // A substring search lets a row quote just part of its message; rows with "" need stderr
        // to be completely empty.
        if (*c.log) {
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        } else {
            EXPECT_EQ(log, "");
        }
    }
}

// guest_limits is left as constructed here. Under the PROPERTIES limits the same inputs would
// change, 64 to 32 and 0 MB to 4 MB, each with a note.
TEST(GuestLimits, UnknownLimitsChangeNothing) {
    vboxmanage::VBOX_VM vm{VM_SURROUNDINGS()};
    vm.cpu_count = "64";
    vm.job.memory_size_mb = 0;
    testing::internal::CaptureStderr();
    apply_guest_limits(vm);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(vm.cpu_count, "64");
    EXPECT_EQ(vm.job.memory_size_mb, 0);
}

}  // namespace
