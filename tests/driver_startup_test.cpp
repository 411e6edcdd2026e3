// Start-up decisions of the driver: the checkpoint offset, the version gate,
// the time limit, the shared directory, the checkpoint state, the online wait.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "driver_fake_client.h"
#include "driver_end.h"
#include "driver_startup.h"
#include "outcome_record.h"
#include "str_util.h"

namespace {

// The rows fit scaling the value from 0..2147483647 to 0..100000, dropping the fraction and taking
// the remainder by 600. The largest value gives 100000 % 600 = 400, and 1073741823 gives 49999 %
// 600 = 199. The last two rows sit on either side of the first wrap, 599 and then 0.
TEST(DriverStartup, CheckpointOffsetFromTheRandomValue) {
    const struct {
        int random_value;
        int offset;
    } cases[] = {{0, 0}, {2147483647, 400}, {1073741823, 199}, {1288490, 59},
                 {12884901, 599}, {12884902, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(checkpoint_offset_from(c.random_value), c.offset) << c.random_value;
    }
}

class DriverStartupTest : public DriverSlotTest {};

// The version gate reads what start-up detected: the version is logged as
// VirtualBox printed it, and a release known not to work defers the task as
// a notice; a release that merely contains such a number in its text runs.
TEST_F(DriverStartupTest, VersionGateFollowsTheDetectedVersion) {
    const struct {
        const char* answer;
        const char* detected;
        bool deferred;
    } cases[] = {
        {"4.3.0_OSE\n", "Detected: VirtualBox VboxManage Interface (Version: 4.3.0_OSE)", true},
        {"4.2.18r87498\n", "Detected: VirtualBox VboxManage Interface (Version: 4.2.18r87498)", true},
        {"14.3.0r1\n", "Detected: VirtualBox VboxManage Interface (Version: 14.3.0r1)", false},
        {"4.2.60\n", "Detected: VirtualBox VboxManage Interface (Version: 4.2.60)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        fake.on("--version", c.answer, 0, 1);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(detect_hypervisor(d).has_value());
        std::optional<END> end = check_virtualbox_version(d);
        bool deferred = end.has_value();
        if (end) {
            EXPECT_EQ(end->kind, END::DEFER);
            EXPECT_EQ(end->text, reason::INCOMPATIBLE_VERSION);
            EXPECT_TRUE(end->is_notice);
        }
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(deferred, c.deferred);
        EXPECT_NE(log.find(c.detected), std::string::npos) << log;
        EXPECT_EQ(log.find("Incompatible version of VirtualBox detected.") != std::string::npos,
                  c.deferred)
            << log;
    }
}

// The comparison is strict, so a run time of exactly 3600 is still within the limit. A job
// duration of 0 means no limit, however long the task has run. The elapsed time is taken from the
// checkpoint record and not from d.elapsed_time.
TEST_F(DriverStartupTest, TimeLimitReachedOnlyBeyondTheRunTime) {
    const struct {
        double job_duration, elapsed;
        bool reached;
    } cases[] = {{3600, 3600.5, true}, {3600, 3600, false}, {0, 1e9, false}};
    for (const auto& c : cases) {
        vm.job.job_duration = c.job_duration;
        d.checkpoint.elapsed_time = c.elapsed;
        EXPECT_EQ(is_time_limit_already_reached(d), c.reached) << c.job_duration << " " << c.elapsed;
    }
}

// The one stored CPU time fills the starting, the current and the last-checkpoint value, so that
// all three begin equal after a restart.
TEST_F(DriverStartupTest, CheckpointStateGivesTimesAndHostPorts) {
    write_all("vbox_checkpoint.xml",
               "<vbox_checkpoint>\n<elapsed_time>1000.5</elapsed_time>\n<cpu_time>200</cpu_time>\n"
               "<webapi_port>8080</webapi_port>\n<remote_desktop_port>5901</remote_desktop_port>\n"
               "</vbox_checkpoint>\n");
    // A port set beforehand shows that the one in the checkpoint replaces it.
    vm.job.pf_host_port = 1;
    read_checkpoint_state(d);
    EXPECT_DOUBLE_EQ(d.elapsed_time, 1000.5);
    EXPECT_DOUBLE_EQ(d.starting_cpu_time, 200);
    EXPECT_DOUBLE_EQ(d.current_cpu_time, 200);
    EXPECT_DOUBLE_EQ(d.last_checkpoint_cpu_time, 200);
    EXPECT_EQ(vm.job.pf_host_port, 8080);
    EXPECT_EQ(vm.remote_desktop_port, 5901);
}

// The first call makes the directory and fills it; the second must copy only c.txt again. A file
// the guest has edited keeps its text, and a name taken by a link counts as present even if the
// link leads nowhere.
TEST_F(DriverStartupTest, SharedDirectoryCopiesOnlyWhatIsNotThere) {
    vm.job.enable_shared_directory = true;
    vm.job.copy_to_shared = {"a.txt", "b.txt", "c.txt", "missing.txt"};
    write_all("a.txt", "new a");
    write_all("b.txt", "new b");
    write_all("c.txt", "new c");
    // With the directory gone, the call below has to create it itself.
    rmdir("shared");
    testing::internal::CaptureStderr();
    prepare_shared_directory(d);
    // The first run's messages are dropped here, so that the log checked below holds only those of
    // the second run.
    testing::internal::GetCapturedStderr();
    // A second run: one copy edited in place, one replaced by a dangling link.
    write_all("shared/a.txt", "guest a");
    unlink("shared/b.txt");
    // The link's target is relative to the directory the link is in, so it names outside.txt in
    // the slot. A copy that wrote through the link would create that file.
    ASSERT_EQ(symlink("../outside.txt", "shared/b.txt"), 0);
    unlink("shared/c.txt");
    testing::internal::CaptureStderr();
    prepare_shared_directory(d);
    std::string log = testing::internal::GetCapturedStderr();
    std::string text;
    ASSERT_EQ(read_file_string("shared/a.txt", text), 0);
    EXPECT_EQ(text, "guest a");
    EXPECT_FALSE(exists("outside.txt"));
    ASSERT_EQ(read_file_string("shared/c.txt", text), 0);
    EXPECT_EQ(text, "new c");
    EXPECT_NE(log.find("Successfully copied 'c.txt' to the shared directory."), std::string::npos);
    // The skipped file is named in neither a success nor a failure message.
    EXPECT_EQ(log.find("'a.txt'"), std::string::npos);
    EXPECT_NE(log.find("Failed to copy 'missing.txt' to the shared directory."), std::string::npos);
}

// The error is only logged: if the call ended the task, the exception would fail this test.
TEST_F(DriverStartupTest, SharedNameTakenByAFile) {
    vm.job.enable_shared_directory = true;
    rmdir("shared");
    write_all("shared", "");
    testing::internal::CaptureStderr();
    prepare_shared_directory(d);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("ERROR: 'shared' exists but is not a directory."), std::string::npos);
}

// A run that finds the outcome an interrupted run recorded finishes that
// run's clean-up and ends as it was to end, without building a VM.
TEST_F(DriverStartupTest, RecordedOutcomeFinishesTheCleanUpAndEndsWithIt) {
    set_vm_state("running");  // the interrupted clean-up had not yet powered it off
    vm.disk_image_name = "vm_image.vdi";
    FINAL_OUTCOME recorded;
    recorded.status = 1;
    recorded.has_message = recorded.is_notice = true;
    recorded.message = "Done.\n";
    ASSERT_TRUE(record_final_outcome(recorded));
    testing::internal::CaptureStderr();
    std::optional<END> end = recorded_outcome(d);
    ASSERT_TRUE(end.has_value()) << "the task did not end";
    EXPECT_EQ(end->kind, END::FINISH);
    EXPECT_TRUE(end->remove_vm);
    EXPECT_TRUE(end->outcome_on_record);
    TASK_ENDED e = carry_out(*end);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(e.how, "finish_message");
    EXPECT_EQ(e.value, 1);
    EXPECT_EQ(e.text, "Done.\n");
    EXPECT_TRUE(e.is_notice);
    EXPECT_NE(log.find("NOTE: An earlier run of this task ended with status 1 and was interrupted while "
                       "it removed the VM. Finishing the clean-up."),
              std::string::npos)
        << log;
    EXPECT_EQ(fake.count("\" poweroff"), 1);
    EXPECT_EQ(fake.count("unregistervm \"kovra_test\" --delete"), 1);
    EXPECT_EQ(fake.count("closemedium disk \"" + slot_dir + "/vm_image.vdi\" --delete"), 1);
    EXPECT_EQ(fake.count("createvm"), 0);
    EXPECT_EQ(fake.count("startvm"), 0);
}

TEST_F(DriverStartupTest, WithoutARecordStartUpGoesOn) {
    EXPECT_FALSE(recorded_outcome(d).has_value());
    EXPECT_TRUE(fake.commands.empty());
}

TEST_F(DriverStartupTest, OnlineWaitEndsOnceTheVmRuns) {
    set_vm_state("restoring");
    fake.rules[0].times = -1;
    int polls = 0;
    fake.rules[0].effect = [this, &polls] {
        if (++polls == 3) set_vm_state("running");
    };
    EXPECT_FALSE(wait_until_online(d).has_value());
    EXPECT_TRUE(vm.online);
    EXPECT_EQ(fake.sleeps.size(), 2u);
}

TEST_F(DriverStartupTest, VmNotOnlineWithinFiveMinutesIsDeferred) {
    set_vm_state("poweroff");
    double start = fake.clock;
    std::optional<END> e = wait_until_online(d);
    EXPECT_GT(fake.clock - start, 300);
    EXPECT_LT(fake.clock - start, 303);
    ASSERT_TRUE(e.has_value()) << "no deferral";
    EXPECT_EQ(e->kind, END::DEFER);
    EXPECT_EQ(e->delay, 86400);
    EXPECT_EQ(e->text, "VM Hypervisor failed to enter an online state in a timely fashion.");
    // Powered off and its logs dumped before the deferral.
    EXPECT_EQ(e->stop, END::POWER_OFF);
    EXPECT_EQ(e->dump, END::DUMP_LOGS);
}

// The file is read back into a new object, so the values can only come from what was written. The
// stored CPU time is the starting one, 3, and both port files are written as well.
TEST_F(DriverStartupTest, FirstCheckpointStoresThePortsInUse) {
    vm.job.pf_host_port = 8123;
    vm.remote_desktop_port = 5999;
    d.elapsed_time = 10;
    d.starting_cpu_time = 3;
    write_first_checkpoint(d);
    VBOX_CHECKPOINT cp;
    ASSERT_EQ(cp.parse(), 0);
    EXPECT_DOUBLE_EQ(cp.elapsed_time, 10);
    EXPECT_DOUBLE_EQ(cp.cpu_time, 3);
    EXPECT_EQ(cp.webapi_port, 8123);
    EXPECT_EQ(cp.remote_desktop_port, 5999);
    EXPECT_TRUE(exists("vbox_webapi.xml"));
    EXPECT_TRUE(exists("vbox_remote_desktop.xml"));
}

}  // namespace
