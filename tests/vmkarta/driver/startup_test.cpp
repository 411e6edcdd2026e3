// Start-up decisions of the driver: the checkpoint offset, the version gate,
// the time limit, the shared directory, the checkpoint state, the online wait.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "driver/end.h"
#include "driver/startup.h"
#include "driver_fake_client.h"
#include "job/outcome_record.h"
#include "str_util.h"

namespace {

// The results fit the value as a fraction of 2147483647, times 100000, cut to a whole number and
// taken modulo 600. The largest value gives 100000, which leaves 400; half of it gives 49999,
// which leaves 199. 12884901 falls just short of 600 and stays 599, while 12884902 just passes it
// and wraps to 0.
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

// Adds nothing to the slot fixture. It gives these tests a suite name of their own and is the type
// that the steps in STARTUP_ENDS receive.
class DriverStartupTest : public DriverSlotTest {};

// Tasks whose disk images differ in age draw offsets spread over the ten
// minutes, each one logged: where the C runtime's rand() gives only 15 bits,
// one draw taken as a fraction of 2147483647 would leave every offset at 0 or 1.
TEST_F(DriverStartupTest, CheckpointOffsetsOfTasksSpreadOverTheTenMinutes) {
    std::ofstream("vm_image.vdi") << "x";
    std::error_code ec;
    auto base = std::filesystem::last_write_time("vm_image.vdi", ec);
    ASSERT_FALSE(ec);
    int highest = 0;
    for (int task = 1; task <= 16; task++) {
        // Only the image's modification time differs between the simulated tasks, so any spread in
        // the offsets has to come from it.
        std::filesystem::last_write_time("vm_image.vdi", base - std::chrono::seconds(task * 7919), ec);
        ASSERT_FALSE(ec);
        testing::internal::CaptureStderr();
        choose_checkpoint_offset(d);
        std::string log = testing::internal::GetCapturedStderr();
        int offset = int(d.checkpoint_offset);
        EXPECT_GE(offset, 0);
        EXPECT_LT(offset, 600);
        EXPECT_NE(log.find("Feature: Checkpoint interval offset (" + std::to_string(offset) +
                           " seconds)"),
                  std::string::npos)
            << log;
        highest = std::max(highest, offset);
    }
    // A loose bound on purpose: it rules out offsets stuck at 0 or 1 without fixing which values
    // are drawn.
    EXPECT_GT(highest, 10);
}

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
        // The answer serves one call only, so the next case's call meets its own answer and not
        // this one.
        fake.on("--version", c.answer, 0, 1);
        testing::internal::CaptureStderr();
        // Has to come before the gate, which judges the version that detection stored. Detection
        // itself ends nothing, even for a release that the gate then defers.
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
        // Checked both ways: the line must be there when the task is deferred and absent when it
        // runs. 14.3.0 contains the text 4.3.0 and still has to pass.
        EXPECT_EQ(log.find("Incompatible version of VirtualBox detected.") != std::string::npos,
                  c.deferred)
            << log;
    }
}

// One start-up step with the end it should hand back. Where ends is false, the fields after it are
// fillers that the test does not reach.
struct STARTUP_END_CASE {
    const char* name;
    std::function<std::optional<END>(DriverStartupTest&)> step;  // arranges, then runs the step
    bool ends;
    END::KIND kind;
    int value;           // the deferral's delay or the finish status
    const char* reason;  // a deferral's reason
    bool is_notice;
};

const STARTUP_END_CASE STARTUP_ENDS[] = {
    {"HypervisorMissing",
     [](DriverStartupTest& t) {
         // The command cannot be started at all, which differs from one that runs and answers with
         // an error.
         t.fake.on_start_failure("--version", RUN_NOT_FOUND);
         return detect_hypervisor(t.d);
     },
     true, END::DEFER, 86400, "Detection of VM Hypervisor failed.", false},
    {"HypervisorFound",
     [](DriverStartupTest& t) {
         t.fake.on("--version", "5.2.44r139111\n");
         return detect_hypervisor(t.d);
     },
     false, END::FINISH, 0, nullptr, false},
    {"WindowInASandbox",
     [](DriverStartupTest& t) {
         // Neither setting is wrong alone; the step defers only when the window is asked for
         // inside a sandbox.
         t.d.aid.using_sandbox = 1;
         t.d.aid.vbox_window = 1;
         return check_vm_window(t.d);
     },
     true, END::DEFER, 86400, "Incompatible configuration detected.", false},
    {"WindowWithoutASandbox",
     [](DriverStartupTest& t) {
         t.d.aid.vbox_window = 1;
         return check_vm_window(t.d);
     },
     false, END::FINISH, 0, nullptr, false},
    {"VersionKnownNotToWork",
     [](DriverStartupTest& t) {
         // Set directly, so the gate is tested without running detection first.
         t.vm.virtualbox = capabilities_from_version_answer("4.2.18");
         return check_virtualbox_version(t.d);
     },
     true, END::DEFER, 86400, "Incompatible version of VirtualBox detected; please upgrade.", true},
    {"VersionThatWorks",
     [](DriverStartupTest& t) {
         t.vm.virtualbox = capabilities_from_version_answer("5.2.44r139111");
         return check_virtualbox_version(t.d);
     },
     false, END::FINISH, 0, nullptr, false},
    {"KernelDriverMissing",
     [](DriverStartupTest& t) {
         // The step judges by the text of the answer: this warning defers the task, while an
         // ordinary host listing lets it go on.
         t.fake.on("list hostinfo", "WARNING: The vboxdrv kernel module is not loaded.\n");
         return check_hypervisor_ready(t.d);
     },
     true, END::DEFER, 86400, "Please update/recompile VirtualBox kernel drivers.", false},
    {"HypervisorReady",
     [](DriverStartupTest& t) {
         t.fake.on("list hostinfo", "Processor count: 4\n");
         return check_hypervisor_ready(t.d);
     },
     false, END::FINISH, 0, nullptr, false},
    {"JobMissing", [](DriverStartupTest& t) { return read_job_description(t.d); }, true,
     END::FINISH, -108, nullptr, false},
    {"JobMalformed",
     [](DriverStartupTest& t) {
         // The memory element is never closed, so the parse fails. A bad job file finishes the
         // task instead of deferring it.
         write_all("vbox_job.xml", "<vbox_job><memory_size_mb>64</vbox_job>\n");
         return read_job_description(t.d);
     },
     true, END::FINISH, -112, nullptr, false},
    // The command line's memory stands in for the job's.
    {"JobWithoutMemoryGivenItOnTheCommandLine",
     [](DriverStartupTest& t) {
         // The file gives no memory size, and the option set next is what keeps this job from
         // being refused.
         write_all("vbox_job.xml", "<vbox_job><os_name>Linux26</os_name></vbox_job>\n");
         t.d.options.memory_size_mb = 512;
         return read_job_description(t.d);
     },
     false, END::FINISH, 0, nullptr, false},
    {"JobWithZeroMemory",
     [](DriverStartupTest& t) {
         // Zero is refused with the same status as a malformed file.
         write_all("vbox_job.xml", "<vbox_job><memory_size_mb>0</memory_size_mb></vbox_job>\n");
         return read_job_description(t.d);
     },
     true, END::FINISH, -112, nullptr, false},
    {"JobRead",
     [](DriverStartupTest& t) {
         write_all("vbox_job.xml", "<vbox_job><memory_size_mb>64</memory_size_mb></vbox_job>\n");
         return read_job_description(t.d);
     },
     false, END::FINISH, 0, nullptr, false},
};

class StartupEnds : public DriverStartupTest, public testing::WithParamInterface<STARTUP_END_CASE> {};

// Googletest builds a new fixture for each case, so what one step arranges does not carry over to
// the next.
TEST_P(StartupEnds, StepThatCanEndHandsBackItsEnd) {
    const STARTUP_END_CASE& c = GetParam();
    testing::internal::CaptureStderr();
    std::optional<END> e = c.step(*this);
    // Ends the capture and drops the text. Googletest allows one stderr capture at a time, so an
    // open one would break the next.
    testing::internal::GetCapturedStderr();
    // Fatal, because everything after the early return reads the end.
    ASSERT_EQ(e.has_value(), c.ends);
    if (!e) return;
    EXPECT_EQ(e->kind, c.kind);
    // One table column serves two fields: the delay for a deferral, the exit status for a finish.
    EXPECT_EQ(c.kind == END::DEFER ? e->delay : e->status, c.value);
    // Text is expected exactly where the case names a reason; the finishing cases carry none.
    EXPECT_EQ(e->has_text, c.reason != nullptr);
    if (c.reason) {
        EXPECT_EQ(e->text, c.reason);
    }
    EXPECT_EQ(e->is_notice, c.is_notice);
    // Nothing of VirtualBox's is touched: no VM runs yet.
    EXPECT_EQ(e->stop, END::LEAVE_VM);
    EXPECT_FALSE(e->remove_vm);
    EXPECT_EQ(e->dump, END::NO_LOG_DUMP);
}

// Googletest accepts only letters, digits and underscores in these names, so the case names must
// have no spaces and must differ from each other.
INSTANTIATE_TEST_SUITE_P(Steps, StartupEnds, testing::ValuesIn(STARTUP_ENDS),
                         [](const testing::TestParamInfo<STARTUP_END_CASE>& info) {
                             return std::string(info.param.name);
                         });

// The limit must be passed, not just reached: 3600 of 3600 goes on, 3600.5 ends. A run time of
// zero means no limit, whatever the elapsed time. The time compared is the checkpoint's, not the
// driver's running count.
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

TEST_F(DriverStartupTest, CheckpointStateGivesTimesAndHostPorts) {
    write_all("vbox_checkpoint.xml",
               "<vbox_checkpoint>\n<elapsed_time>1000.5</elapsed_time>\n<cpu_time>200</cpu_time>\n"
               "<webapi_port>8080</webapi_port>\n<remote_desktop_port>5901</remote_desktop_port>\n"
               "</vbox_checkpoint>\n");
    // A value unlike the one in the file, so that the check below shows the checkpoint's port
    // replacing the job's.
    vm.job.pf_host_port = 1;
    read_checkpoint_state(d);
    EXPECT_DOUBLE_EQ(d.elapsed_time, 1000.5);
    // The one CPU time in the file seeds three fields: the start of this run, the current value
    // and the value at the last checkpoint.
    EXPECT_DOUBLE_EQ(d.starting_cpu_time, 200);
    EXPECT_DOUBLE_EQ(d.current_cpu_time, 200);
    EXPECT_DOUBLE_EQ(d.last_checkpoint_cpu_time, 200);
    EXPECT_EQ(vm.job.pf_host_port, 8080);
    EXPECT_EQ(vm.remote_desktop_port, 5901);
}

TEST_F(DriverStartupTest, SharedDirectoryCopiesOnlyWhatIsNotThere) {
    vm.job.enable_shared_directory = true;
    vm.job.copy_to_shared = {"a.txt", "b.txt", "c.txt", "missing.txt"};
    write_all("a.txt", "new a");
    write_all("b.txt", "new b");
    write_all("c.txt", "new c");
    // Removed so that the first call has to create the directory itself.
    rmdir("shared");
    testing::internal::CaptureStderr();
    prepare_shared_directory(d);
    testing::internal::GetCapturedStderr();
    // A second run: one copy edited in place, one replaced by a dangling link.
    write_all("shared/a.txt", "guest a");
    // The name is taken by a link whose target does not exist. A check that followed the link
    // would see nothing there, and the copy would be written through it to outside.txt, out of the
    // shared directory.
    unlink("shared/b.txt");
#ifndef _WIN32
    // Wine makes no symbolic link (CreateSymbolicLinkW says it did).
    ASSERT_EQ(symlink("../outside.txt", "shared/b.txt"), 0);
#else
    // The copy is there, as the guest left it.
    write_all("shared/b.txt", "guest b");
#endif
    // Only this name is really free at the second call, so this is the only file copied again.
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
    EXPECT_EQ(log.find("'a.txt'"), std::string::npos);
    // A source that cannot be copied is logged; the function hands back no end for it.
    EXPECT_NE(log.find("Failed to copy 'missing.txt' to the shared directory."), std::string::npos);
}

TEST_F(DriverStartupTest, SharedNameTakenByAFile) {
    vm.job.enable_shared_directory = true;
    // The directory has to go first, since a file cannot take its name while it exists.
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
    // A running state makes the clean-up send its power-off, which the count below relies on.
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
    // The end does not remove anything by itself: the flag tells carry_out to do it, so the
    // commands counted below appear only after that call.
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
    // Neither created nor started: the old run's result is final, and the guest must not run
    // again.
    EXPECT_EQ(fake.count("createvm"), 0);
    EXPECT_EQ(fake.count("startvm"), 0);
}

// The record is the task's own only when it names this task or no task (a
// record of the release before, which kept no name); another task's, left
// by a client that reused the slot, is removed and the task starts.
TEST_F(DriverStartupTest, RecordOfAnotherTaskIsRemovedAndIgnored) {
    strcpy(d.aid.result_name, "task_b_0");
    struct Case {
        const char* recorded_task;
        bool ends;
    } cases[] = {
        {"task_b_0", true},
        {"", true},
        {"task_a_0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recorded_task);
        // The check for an untouched VirtualBox looks at all recorded commands, so those of
        // earlier cases must go.
        fake.commands.clear();
        FINAL_OUTCOME recorded;
        recorded.task = c.recorded_task;
        ASSERT_TRUE(record_final_outcome(recorded));
        testing::internal::CaptureStderr();
        std::optional<END> end = recorded_outcome(d);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(end.has_value(), c.ends);
        // A record that counts as the task's own stays on disk after it is read; only a foreign
        // one is deleted here.
        EXPECT_EQ(access(OUTCOME_RECORD_FILE, F_OK) == 0, c.ends) << "removed only when another task's";
        bool noted = log.find("NOTE: The slot holds the outcome record of another task ('task_a_0'). "
                              "Removing it; this task starts as it would without it.") != std::string::npos;
        EXPECT_EQ(noted, !c.ends) << log;
        if (!c.ends) {
            EXPECT_TRUE(fake.commands.empty()) << "nothing of VirtualBox is touched";
        }
    }
}

// A checkpoint whose snapshot is missing (an earlier run recorded it while
// the snapshot command was being killed) restores nothing: the guest starts
// from its beginning, and so does its run time; a restored one goes on.
TEST_F(DriverStartupTest, StartWithoutTheCheckpointsSnapshotCountsFromZero) {
    vm.disk_image_name = "vm_image.vdi";
    mkdir("kovra_test", 0777);
    mkdir("kovra_test/Logs", 0777);
    write_all("kovra_test/Logs/VBox.log", "Process ID: 4242\n");
    struct Case {
        const char* name;
        std::string restore_answer;
        int restore_exit;
        double elapsed_after;
    } cases[] = {
        {"restored", "Restoring snapshot 'kovra_100'\n", 0, 100},
        {"no snapshot", "VBoxManage: error: This machine does not have any snapshots\n", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins with the VM off and its disk attached. The answer is written out whole
        // because the disk line has to be in it besides the state.
        fake.rules[0].output = "name=\"kovra_test\"\nVMState=\"poweroff\"\n\"Hard Disk Controller-0-0\"=\"" +
                               slot_dir + "/vm_image.vdi\"\n";
        fake.on("restorecurrent", c.restore_answer, c.restore_exit, 1);
        // Cleared so that the result depends on this case's restore answer alone.
        vm.snapshot_missing = false;
        d.checkpoint.elapsed_time = d.elapsed_time = 100;
        d.checkpoint.cpu_time = d.starting_cpu_time = 40;
        testing::internal::CaptureStderr();
        // A failed restore does not end the task; the VM is started all the same.
        EXPECT_FALSE(start_vm(d).has_value());
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(d.elapsed_time, c.elapsed_after);
        // The last checkpoint's time has to follow the elapsed time down to 0. Left at 100, it
        // would put off the next checkpoint by those 100 seconds.
        EXPECT_EQ(d.last_checkpoint_elapsed_time, c.elapsed_after);
        EXPECT_EQ(d.starting_cpu_time, 40) << "the CPU time used stays spent";
    }
}

// With no record on disk the check returns without asking VirtualBox anything.
TEST_F(DriverStartupTest, WithoutARecordStartUpGoesOn) {
    EXPECT_FALSE(recorded_outcome(d).has_value());
    EXPECT_TRUE(fake.commands.empty());
}

TEST_F(DriverStartupTest, OnlineWaitEndsOnceTheVmRuns) {
    set_vm_state("restoring");
    // Lifts the limit on how often the rule answers, since the wait asks for the state again and
    // again.
    fake.rules[0].times = -1;
    int polls = 0;
    fake.rules[0].effect = [this, &polls] {
        if (++polls == 3) set_vm_state("running");
    };
    EXPECT_FALSE(wait_until_online(d).has_value());
    EXPECT_TRUE(vm.online);
    // Three polls with a sleep between each two: the wait does not sleep again once it has seen
    // the VM running.
    EXPECT_EQ(fake.sleeps.size(), 2u);
}

TEST_F(DriverStartupTest, VmNotOnlineWithinFiveMinutesIsDeferred) {
    set_vm_state("poweroff");
    double start = fake.clock;
    std::optional<END> e = wait_until_online(d);
    // The wait gives up after 300 seconds. The last poll may overshoot that a little, hence the
    // window of 3 seconds.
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

// The ports go into the checkpoint so that a later start can read them back with
// read_checkpoint_state and keep using the same ones.
TEST_F(DriverStartupTest, FirstCheckpointStoresThePortsInUse) {
    vm.job.pf_host_port = 8123;
    vm.remote_desktop_port = 5999;
    d.elapsed_time = 10;
    d.starting_cpu_time = 3;
    write_first_checkpoint(d);
    VBOX_CHECKPOINT cp;
    ASSERT_EQ(cp.parse(), 0);
    EXPECT_DOUBLE_EQ(cp.elapsed_time, 10);
    // Taken from the CPU time the run started with, so the first checkpoint does not lose what
    // earlier runs have spent.
    EXPECT_DOUBLE_EQ(cp.cpu_time, 3);
    EXPECT_EQ(cp.webapi_port, 8123);
    EXPECT_EQ(cp.remote_desktop_port, 5999);
    EXPECT_TRUE(exists("vbox_webapi.xml"));
    EXPECT_TRUE(exists("vbox_remote_desktop.xml"));
}

}  // namespace
