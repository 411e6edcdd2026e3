// Snapshots against a fake VBoxManage: the checkpoint sequence, the clean-up
// that deletes stale snapshots bottom line first by UUID, and restoring.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_vboxmanage_runner.h"
#include "vm/vboxmanage.h"

namespace {

// The quotes are part of the value because the expected commands are whole command strings with
// the VM's name quoted in them. Searches such as fake.count rely on the same spelling.
const std::string VM = "\"kovra_test\"";
const std::string LIST = "VBoxManage -q snapshot " + VM + " list";

// Puts the UUID between quotes without escaping it, so it suits only UUIDs free of quotes,
// dollars, backticks and backslashes.
std::string delete_of(const std::string& uuid) {
    return "VBoxManage -q snapshot " + VM + " delete \"" + uuid + "\"";
}

// The current snapshot listed between an older one and a younger stale one
// (left behind by a crash between taking and clean-up).
const char* THREE_SNAPSHOTS =
    "   Name: kovra_100 (UUID: 11111111-aaaa-4000-8000-000000000001)\n"
    "      Name: kovra_200 (UUID: 22222222-bbbb-4000-8000-000000000002) *\n"
    "      Description: checkpoint\n"
    "         Name: kovra_300 (UUID: 33333333-cccc-4000-8000-000000000003)\n";
// These repeat the UUIDs of THREE_SNAPSHOTS from the top line to the bottom one and must change
// together with it. UUID_2 is the line marked with the asterisk, the current snapshot.
const char* UUID_1 = "11111111-aaaa-4000-8000-000000000001";
const char* UUID_2 = "22222222-bbbb-4000-8000-000000000002";
const char* UUID_3 = "33333333-cccc-4000-8000-000000000003";

class SnapshotTest : public VboxVmTest {};

TEST_F(SnapshotTest, CheckpointPausesTakesResumesAndCleansUp) {
    fake.on("showvminfo", "VMState=\"running\"\n");
    // The listing already shows the state after the take: kovra_987 carries the asterisk, so only
    // kovra_5 is stale and gets deleted.
    fake.on("snapshot \"kovra_test\" list",
            "   Name: kovra_5 (UUID: 0a0a-05)\n      Name: kovra_987 (UUID: 0b0b-987) *\n");
    testing::internal::CaptureStderr();
    // The fraction is cut off, not rounded: 987.6 gives the name kovra_987.
    EXPECT_EQ(vm.create_snapshot(987.6), 0);
    std::string out = testing::internal::GetCapturedStderr();

    // The whole sequence is compared, so order counts: the VM is paused before the take and
    // resumed before the clean-up lists and deletes, which keeps it from standing still while old
    // snapshots go.
    std::vector<std::string> expected = {
        "VBoxManage -q controlvm " + VM + " pause",
        "VBoxManage -q snapshot " + VM + " take kovra_987",
        "VBoxManage -q controlvm " + VM + " resume",
        "VBoxManage -q showvminfo " + VM + " --machinereadable",
        LIST,
        delete_of("0a0a-05"),
    };
    EXPECT_EQ(fake.commands, expected);
    EXPECT_FALSE(vm.suspended);
    EXPECT_NE(out.find("Creating new snapshot for VM."), std::string::npos) << out;
    EXPECT_NE(out.find("Checkpoint completed."), std::string::npos) << out;
}

// A snapshot that VirtualBox never finishes costs one time limit, not one
// per retry: the take runs once and the failure is returned at once.
TEST_F(SnapshotTest, HungTakeEndsAfterOneLimit) {
    fake.on_start_failure("take", RUN_TIMED_OUT);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.create_snapshot(987), -182);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fake.count("snapshot " + VM + " take kovra_987"), 1);
    EXPECT_EQ(fake.count("resume"), 0);
    // Adds up the limits of the take commands alone; limits[i] belongs to commands[i]. A second
    // take would raise the sum above the 900 expected below.
    double waited = 0;
    for (size_t i = 0; i < fake.commands.size(); i++) {
        if (fake.commands[i].find(" take ") != std::string::npos) waited += fake.limits[i];
    }
    EXPECT_EQ(waited, 900);
    EXPECT_TRUE(fake.sleeps.empty()) << "a retry waited";
    // The timeout is also remembered in the VM object, beyond the returned -182.
    EXPECT_TRUE(vm.virtualbox_stopped_answering());
    EXPECT_NE(out.find("Error in create new snapshot for VM: -182\nCommand:\nVBoxManage -q snapshot " + VM +
                       " take kovra_987\n"),
              std::string::npos)
        << out;
}

TEST_F(SnapshotTest, FailedTakeLeavesTheVmPaused) {
    // The result is read out of the command's output: the hex code in brackets comes back as a
    // signed int, so 0x80004005 is returned as -2147467259.
    fake.on("take", "VBoxManage: error: Snapshot operation failed (0x80004005)\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.create_snapshot(12), int(0x80004005u));
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(vm.suspended);
    // Six takes in all, unlike the timeout above, which ends after the first one.
    EXPECT_EQ(fake.count(" take kovra_12"), 6) << "retried";
    EXPECT_EQ(fake.count("resume"), 0);
    // Clean-up is not reached after a failed take, so the older snapshots stay available.
    EXPECT_EQ(fake.count("list"), 0);
    EXPECT_NE(out.find("Error in create new snapshot for VM:"), std::string::npos) << out;
}

TEST_F(SnapshotTest, FailedCleanUpIsReturnedAfterResuming) {
    // Only the listing fails here. The pause, take and resume have no rule of their own and
    // succeed, so the error returned can only come from the clean-up.
    fake.on("list", "VBoxManage: error: busy (0x80004005)\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.create_snapshot(60), int(0x80004005u));
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(vm.suspended);
    EXPECT_EQ(fake.count("list"), 1) << "not retried";
    EXPECT_EQ(out.find("Checkpoint completed."), std::string::npos) << out;
}

TEST_F(SnapshotTest, DisabledCheckpointsDoNothing) {
    // The one flag switches off both taking and restoring. Each returns 0, so a caller sees
    // success although no command was run.
    vm.job.disable_automatic_checkpoints = true;
    EXPECT_EQ(vm.create_snapshot(100), 0);
    EXPECT_EQ(vm.restore_snapshot(), 0);
    EXPECT_TRUE(fake.commands.empty());
}

TEST_F(SnapshotTest, CleanUpDeletesStaleSnapshotsBottomLineFirst) {
    struct Case {
        const char* name;
        const char* list_output;
        bool delete_active;
        const char* failing_uuid;  // this delete fails (null: none)
        int result;
        std::vector<std::string> deleted;
    } cases[] = {
        {"no snapshots", "This machine does not have any snapshots\n", false, nullptr, 0, {}},
        {"keeps the current one", THREE_SNAPSHOTS, false, nullptr, 0, {UUID_3, UUID_1}},
        {"all of them", THREE_SNAPSHOTS, true, nullptr, 0, {UUID_3, UUID_2, UUID_1}},
        {"stops at a failed delete", THREE_SNAPSHOTS, true, UUID_2, int(0x80BB0001u),
         {UUID_3, UUID_2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake is shared by all the cases: without clearing, commands of an earlier case would
        // show up in the comparison, and its failing delete would still apply.
        fake.rules.clear();
        fake.commands.clear();
        if (c.failing_uuid) {
            fake.on(std::string("delete \"") + c.failing_uuid,
                    "VBoxManage: error: Could not find a snapshot (0x80BB0001)\n");
        }
        fake.on(" list", c.list_output);

        testing::internal::CaptureStderr();
        EXPECT_EQ(vm.cleanup_snapshots(c.delete_active), c.result);
        std::string out = testing::internal::GetCapturedStderr();

        // The listing comes first, then one delete per expected UUID. Since the comparison is
        // exact, it also proves that nothing follows a failure: when UUID_2 fails, UUID_3 has
        // already been deleted and UUID_1 is never tried.
        std::vector<std::string> expected = {LIST};
        for (const std::string& uuid : c.deleted) expected.push_back(delete_of(uuid));
        EXPECT_EQ(fake.commands, expected);
        // Deleting at the final deregistration is silent about failures.
        EXPECT_EQ(out.find("Error in"), std::string::npos) << out;
    }
}

TEST_F(SnapshotTest, FailuresAreLoggedOnlyWhenKeepingTheCurrentSnapshot) {
    for (bool delete_active : {false, true}) {
        fake.rules.clear();
        fake.commands.clear();
        // No line carries the asterisk, so kovra_1 is stale in both modes and the delete is
        // attempted whether or not the current snapshot is kept.
        fake.on(" list", "   Name: kovra_1 (UUID: 0000-1)\n");
        fake.on("delete", "VBoxManage: error: locked (0x80004005)\n");
        testing::internal::CaptureStderr();
        EXPECT_EQ(vm.cleanup_snapshots(delete_active), int(0x80004005u));
        std::string out = testing::internal::GetCapturedStderr();
        // Compares two truth values: the message must be there when delete_active is false and
        // absent when it is true. The returned code is the same either way.
        EXPECT_EQ(out.find("Error in delete stale snapshot for VM:") != std::string::npos,
                  !delete_active) << out;
        EXPECT_EQ(fake.count("delete"), 1) << "not retried";

        // Second half: the working listing is dropped so that the listing itself fails. The
        // recorded commands may stay, as nothing below looks at them.
        fake.rules.clear();
        fake.on(" list", "VBoxManage: error: no machine (0x80BB0001)\n");
        testing::internal::CaptureStderr();
        EXPECT_EQ(vm.cleanup_snapshots(delete_active), int(0x80BB0001u));
        out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out.find("Error in enumerate snapshot(s) for VM:") != std::string::npos,
                  !delete_active) << out;
    }
}

TEST_F(SnapshotTest, UuidReadBackIsEscaped) {
    fake.on(" list", "   Name: odd (UUID: a\"b$c`d\\e)\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.cleanup_snapshots(true), 0);
    testing::internal::GetCapturedStderr();
    // Written out because delete_of does not escape. Inside the double quotes each of the four
    // special characters, the quote, the dollar, the backtick and the backslash, must gain a
    // backslash, or a shell would act on it.
    std::vector<std::string> expected = {
        LIST, "VBoxManage -q snapshot " + VM + " delete \"a\\\"b\\$c\\`d\\\\e\""};
    EXPECT_EQ(fake.commands, expected);
}

TEST_F(SnapshotTest, RestoreCurrentSnapshot) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.restore_snapshot(), 0);
    std::string out = testing::internal::GetCapturedStderr();
    // Restoring is this single command, with no pause, resume or listing around it.
    EXPECT_EQ(fake.commands, std::vector<std::string>{"VBoxManage -q snapshot " + VM + " restorecurrent"});
    EXPECT_NE(out.find("Restore from previously saved snapshot."), std::string::npos) << out;
    EXPECT_NE(out.find("Restore completed."), std::string::npos) << out;

    // Forgets the successful restore, so that the size of 1 checked below counts the failing one
    // alone.
    fake.commands.clear();
    fake.on("restorecurrent", "VBoxManage: error: no snapshot (0x80BB0001)\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.restore_snapshot(), int(0x80BB0001u));
    out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fake.commands.size(), 1u) << "not retried";
    EXPECT_EQ(out.find("Restore completed."), std::string::npos) << out;
}

}  // namespace
