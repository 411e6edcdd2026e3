// The room check's view of the disk: statvfs in real runs, the test knob
// when it is set, and the folder it looks at.
#include "vm/snapshot_room.h"

#ifdef _WIN32
#include <filesystem>
#else
#include <sys/statvfs.h>
#endif

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "environment.h"
#include "fake_vboxmanage_runner.h"
#include "vm/vboxmanage.h"

namespace {

class SnapshotRoom : public VboxSlotTest {
protected:
    void TearDown() override {
        unsetenv("VMKARTA_TEST_FREE_MB");
        VboxSlotTest::TearDown();
    }
};

TEST_F(SnapshotRoom, StatvfsUnlessTheTestKnobIsSet) {
    STATVFS_FREE_SPACE_PROBE probe;
    double bytes = -1;
    ASSERT_TRUE(probe.free_bytes(slot_dir, bytes));
#ifdef _WIN32
    // The C++ library's own look: GetDiskFreeSpaceExW's bytes free to this user.
    std::error_code ec;
    std::filesystem::space_info space = std::filesystem::space(slot_dir, ec);
    ASSERT_FALSE(ec);
    double available = double(space.available);
#else
    struct statvfs sv;
    ASSERT_EQ(statvfs(slot_dir.c_str(), &sv), 0);
    double available = double(sv.f_bavail) * double(sv.f_frsize);
#endif
    // Other programs write meanwhile; the two looks agree to within 64 MB.
    EXPECT_NEAR(bytes, available, 64.0 * 1048576);
    EXPECT_FALSE(probe.free_bytes(slot_dir + "/no/such/folder", bytes));

    setenv("VMKARTA_TEST_FREE_MB", "250.5", 1);
    ASSERT_TRUE(probe.free_bytes(slot_dir + "/no/such/folder", bytes));
    EXPECT_DOUBLE_EQ(bytes, 250.5 * 1048576);
    // A knob that is no amount is not used.
    setenv("VMKARTA_TEST_FREE_MB", "lots", 1);
    EXPECT_FALSE(probe.free_bytes(slot_dir + "/no/such/folder", bytes));
}

TEST_F(SnapshotRoom, MemoryPlusTenPercentPlus100MegabytesOnTheVmsDisk) {
    vboxmanage::VBOX_VM vm{surroundings};
    vm.vm_base_name = "kovra_room";  // no folder yet: the slot directory's disk counts
    struct Case {
        double memory_mb;
        const char* free_mb;
        double needed_mb;
        bool enough;
    } cases[] = {
        {2048, "2352.8", 2352.8, true}, {2048, "2352.7", 2352.8, false},
        {0, "100", 100, true},          {-5, "99", 100, false},
    };
    for (const Case& c : cases) {
        vm.job.memory_size_mb = c.memory_mb;
        setenv("VMKARTA_TEST_FREE_MB", c.free_mb, 1);
        SNAPSHOT_ROOM room = snapshot_room(vm);
        EXPECT_TRUE(room.known);
        EXPECT_NEAR(room.needed, c.needed_mb * 1048576, 1) << c.memory_mb;
        EXPECT_EQ(room.enough(), c.enough) << c.memory_mb << " " << c.free_mb;
    }
    unsetenv("VMKARTA_TEST_FREE_MB");
    SNAPSHOT_ROOM room = snapshot_room(vm);
    EXPECT_TRUE(room.known);  // from the slot directory
}

}  // namespace
