// Where the task's ends are decided: which request or guest file ends a
// monitoring pass, and the END the pass hands back (finish or deferral, the
// status or delay, what the client is told, the closing sentence, what is to
// be done to the VM); and what a failed VM start means.
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/checkpoint.h"
#include "driver/ends.h"
#include "driver/loop.h"
#include "driver_fake_client.h"
#include "job/checkpoint.h"

#ifdef _WIN32
#include "windows_process.h"
#endif

namespace {

const char* const UNMANAGEABLE = "VM job unmanageable, restarting later.";
const char* const CLEAN_UP = "VM environment needed to be cleaned up.";
const char* const NO_TEXT = nullptr;

// The VM commands that only carrying out an end runs.
const char* const POWEROFF = "\"kovra_test\" poweroff";
const char* const UNREGISTER = "unregistervm";
const char* const SNAPSHOT = "snapshot \"kovra_test\" take";
const char* const SAVESTATE = "savestate";

class DriverEndsTest : public DriverSlotTest {
public:
    // Runs one pass and returns the end it decided on (fails when none).
    END ended_pass() {
        std::optional<END> end = run_pass(d);
        if (!end) {
            ADD_FAILURE() << "the pass did not end the task";
            return END();
        }
        return *end;
    }
};

struct END_CASE {
    const char* name;
    std::function<void(DriverEndsTest&)> arrange;
    END::KIND kind;
    int value;                        // status or delay
    const char* text;                 // message or reason; null: none
    bool is_notice;
    END::VM_STOP stop;
    bool remove_vm;
    END::LOG_DUMP dump;
    const char* sentence;
    std::vector<const char*> run;     // command fragments the pass itself must have run
    std::vector<const char*> not_run; // command fragments it must not have run
};

void completion_file(DriverEndsTest& t, const char* content) {
    t.vm.job.completion_trigger_file = "done";
    write_all("shared/done", content);
}

void temporary_exit_file(DriverEndsTest& t, const char* content) {
    t.vm.job.temporary_exit_trigger_file = "later";
    write_all("shared/later", content);
}

const char* const RETRY_UNMANAGEABLE =
    "The task will be retried in 1 day: VirtualBox stopped answering or refused an operation on the "
    "VM.";
const char* const RETRY_ON_QUIT = "The task will be retried in 1 day: the client asked it to stop.";
const char* const RETRY_ON_LOST_CLIENT =
    "The task will be retried in 1 day: the client stopped answering.";
const char* const GUEST_DONE = "The task finished (status 0): the guest reported that its work is done.";
const char* const GUEST_FAILED = "The task failed (status 1): the guest reported that its work failed.";
const char* const STOPPED_EARLY =
    "The task failed (status 194): the VM stopped or crashed before the guest reported its result.";

const char* const VM_STOPPED_OUTSIDE_REASON =
    "VM stopped unexpectedly, restarting from the last checkpoint.";
const char* const RETRY_AFTER_KILL =
    "The task will be retried in 5 minutes: the VM's process was ended from outside; the task goes "
    "on from its last checkpoint.";

const END_CASE END_CASES[] = {
    {"VirtualBoxSilent", [](DriverEndsTest& t) { t.silence_vm_state(); t.vm.online = true; },
     END::DEFER, 86400, UNMANAGEABLE, false, END::POWER_OFF, false, END::NO_LOG_DUMP,
     RETRY_UNMANAGEABLE, {}, {}},
    {"QuitPowersOffAndKeepsVm", [](DriverEndsTest& t) { t.client.asked.quit = true; },
     END::DEFER, 86400, NO_TEXT, false, END::POWER_OFF, false, END::NO_LOG_DUMP, RETRY_ON_QUIT, {}, {}},
    {"LostClientSavesStateWhenJobAsks",
     [](DriverEndsTest& t) { t.client.asked.no_heartbeat = true; t.vm.job.enable_vm_savestate_usage = true; },
     END::DEFER, 86400, NO_TEXT, false, END::SAVE_STATE, false, END::NO_LOG_DUMP, RETRY_ON_LOST_CLIENT,
     {}, {}},
    // Saving writes the VM's memory (512 MB: 663.2 MB needed with the margin).
    {"LostClientPowersOffWithoutRoomToSave",
     [](DriverEndsTest& t) {
         t.client.asked.no_heartbeat = true;
         t.vm.job.enable_vm_savestate_usage = true;
         t.vm.job.memory_size_mb = 512;
         t.room.free = 663 * 1048576.0;
     },
     END::DEFER, 86400, NO_TEXT, false, END::POWER_OFF, false, END::NO_LOG_DUMP, RETRY_ON_LOST_CLIENT,
     {}, {}},
    {"QuitSavesWithJustEnoughRoom",
     [](DriverEndsTest& t) {
         t.client.asked.quit = true;
         t.vm.job.enable_vm_savestate_usage = true;
         t.vm.job.memory_size_mb = 512;
         t.room.free = 664 * 1048576.0;
     },
     END::DEFER, 86400, NO_TEXT, false, END::SAVE_STATE, false, END::NO_LOG_DUMP, RETRY_ON_QUIT, {}, {}},
    {"QuitWhileTheClientIsLostSaysQuit",
     [](DriverEndsTest& t) { t.client.asked.quit = true; t.client.asked.no_heartbeat = true; },
     END::DEFER, 86400, NO_TEXT, false, END::POWER_OFF, false, END::NO_LOG_DUMP, RETRY_ON_QUIT, {}, {}},
    {"QuitIsObeyedBeforeAbort",
     [](DriverEndsTest& t) { t.client.asked.quit = true; t.client.asked.abort = true; },
     END::DEFER, 86400, NO_TEXT, false, END::POWER_OFF, false, END::NO_LOG_DUMP, RETRY_ON_QUIT, {}, {}},
    {"AbortRemovesVm", [](DriverEndsTest& t) { t.client.asked.abort = true; },
     END::FINISH, 194, NO_TEXT, false, END::LEAVE_VM, true, END::DUMP_LOGS,
     "The task failed (status 194): the client aborted it.", {}, {}},
    {"CompletionWithNotice", [](DriverEndsTest& t) { completion_file(t, "3\n1\nDone.\n"); },
     END::FINISH, 1, "Done.\n", true, END::LEAVE_VM, true, END::NO_LOG_DUMP, GUEST_FAILED, {}, {}},
    {"CompletionWithZero", [](DriverEndsTest& t) { completion_file(t, "0\n"); },
     END::FINISH, 0, NO_TEXT, false, END::LEAVE_VM, true, END::NO_LOG_DUMP, GUEST_DONE, {}, {}},
    {"EmptyCompletionFile", [](DriverEndsTest& t) { completion_file(t, ""); },
     END::FINISH, 0, NO_TEXT, false, END::LEAVE_VM, true, END::NO_LOG_DUMP, GUEST_DONE, {}, {}},
    {"CompletionWinsOverTemporaryExit",
     [](DriverEndsTest& t) { completion_file(t, "0\n"); temporary_exit_file(t, "60\n"); },
     END::FINISH, 0, NO_TEXT, false, END::LEAVE_VM, true, END::NO_LOG_DUMP, GUEST_DONE, {}, {}},
    {"CompletionWhileSuspended",
     [](DriverEndsTest& t) { t.client.asked.suspended = true; completion_file(t, "1\n"); },
     END::FINISH, 1, NO_TEXT, false, END::LEAVE_VM, true, END::NO_LOG_DUMP, GUEST_FAILED, {},
     {"\" pause"}},
#ifndef _WIN32
    // Wine makes no symbolic link (CreateSymbolicLinkW says it did).
    {"CompletionLinkIsNotAFile",
     [](DriverEndsTest& t) {
         t.vm.job.completion_trigger_file = "done";
         write_all("elsewhere", "1\n");
         ASSERT_EQ(symlink("../elsewhere", "shared/done"), 0);
         t.set_vm_state("poweroff");
     },
     END::FINISH, 0, NO_TEXT, false, END::LEAVE_VM, true, END::DUMP_LOGS_WITHOUT_STARTUP,
     "The task finished (status 0).", {}, {}},
#endif
    {"TemporaryExitWithoutNotice", [](DriverEndsTest& t) { temporary_exit_file(t, "60\n0\n"); },
     END::DEFER, 60, NO_TEXT, false, END::SNAPSHOT_AND_POWER_OFF, false, END::NO_LOG_DUMP,
     "The task will be retried in 1 minute: the guest asked for it.", {}, {}},
    {"TemporaryExitWithNotice",
     [](DriverEndsTest& t) { temporary_exit_file(t, "120\n1\nBack in two minutes.\n"); },
     END::DEFER, 120, "Back in two minutes.\n", true, END::SNAPSHOT_AND_POWER_OFF, false,
     END::NO_LOG_DUMP,
     "The task will be retried in 2 minutes: the guest asked for it: Back in two minutes.", {}, {}},
    {"GuestOutOfMemory",
     [](DriverEndsTest&) {
         mkdir("kovra_test", 0777);
         mkdir("kovra_test/Logs", 0777);
         write_all("kovra_test/Logs/VBox.log", "Guest Log: EXIT_OUT_OF_MEMORY\n");
     },
     END::FINISH, 205, NO_TEXT, false, END::POWER_OFF, false, END::DUMP_BEFORE_STOP,
     "The task failed (status 205): the guest ran out of memory.", {}, {}},
    {"HostOutOfMemory",
     [](DriverEndsTest& t) { t.set_vm_state("poweroff"); t.vm.vm_log = "VERR_NO_MEMORY"; },
     END::DEFER, 86400, "VM Hypervisor was unable to allocate enough memory.", false, END::POWER_OFF,
     false, END::NO_LOG_DUMP, "The task will be retried in 1 day: VirtualBox ran out of memory for the VM.",
     {}, {}},
    {"StoppedBeforeRunTime",
     [](DriverEndsTest& t) { t.set_vm_state("poweroff"); t.vm.job.job_duration = 3600; t.d.elapsed_time = 100; },
     END::FINISH, 194, NO_TEXT, false, END::LEAVE_VM, true, END::DUMP_LOGS, STOPPED_EARLY, {}, {}},
    {"CrashedWithoutRunTime", [](DriverEndsTest& t) { t.set_vm_state("aborted"); },
     END::FINISH, 194, NO_TEXT, false, END::LEAVE_VM, true, END::DUMP_LOGS, STOPPED_EARLY, {}, {}},
    // Stops behind vmkarta's back on a task with a checkpoint: the VM is
    // left as it is and the task comes back within minutes.
    {"AbortedAfterACheckpointDefersMinutes",
     [](DriverEndsTest& t) { t.set_vm_state("aborted"); t.d.checkpoint.cpu_time = 50; },
     END::DEFER, 300, VM_STOPPED_OUTSIDE_REASON, false, END::LEAVE_VM, false, END::NO_LOG_DUMP,
     RETRY_AFTER_KILL, {}, {}},
    {"AbortedSavedAfterACheckpointDefersMinutes",
     [](DriverEndsTest& t) { t.set_vm_state("aborted-saved"); t.d.checkpoint.cpu_time = 50; },
     END::DEFER, 300, VM_STOPPED_OUTSIDE_REASON, false, END::LEAVE_VM, false, END::NO_LOG_DUMP,
     RETRY_AFTER_KILL, {}, {}},
    {"ThirdAbortInARowEndsAsBefore",
     [](DriverEndsTest& t) {
         t.set_vm_state("aborted");
         t.d.checkpoint.cpu_time = 50;
         t.d.checkpoint.unplanned_restarts = 2;
     },
     END::FINISH, 194, NO_TEXT, false, END::LEAVE_VM, true, END::DUMP_LOGS, STOPPED_EARLY, {}, {}},
    {"AbortedWithoutSnapshotsEndsAsBefore",
     [](DriverEndsTest& t) {
         t.set_vm_state("aborted");
         t.d.checkpoint.cpu_time = 50;
         t.vm.job.disable_automatic_checkpoints = true;
     },
     END::FINISH, 194, NO_TEXT, false, END::LEAVE_VM, true, END::DUMP_LOGS, STOPPED_EARLY, {}, {}},
    {"GuruMeditationEndsAsBefore",
     [](DriverEndsTest& t) { t.set_vm_state("gurumeditation"); t.d.checkpoint.cpu_time = 50; },
     END::FINISH, 194, NO_TEXT, false, END::LEAVE_VM, true, END::DUMP_LOGS, STOPPED_EARLY, {}, {}},
    // Without a run time a saved VM used to read as a guest that shut down.
    {"SavedFromOutsideDefersMinutes", [](DriverEndsTest& t) { t.set_vm_state("saved"); },
     END::DEFER, 300, "VM was saved by another program, resuming it.", false, END::LEAVE_VM, false,
     END::NO_LOG_DUMP,
     "The task will be retried in 5 minutes: another program saved the VM's state; the task goes "
     "on from there.",
     {}, {}},
    {"StoppedWithoutRunTime",
     [](DriverEndsTest& t) { t.vm.vm_started = true; t.set_vm_state("poweroff"); },
     END::FINISH, 0, NO_TEXT, false, END::LEAVE_VM, true, END::DUMP_LOGS_WITHOUT_STARTUP,
     "The task finished (status 0): the guest shut the VM down.", {}, {}},
    {"StoppedAfterRunTime",
     [](DriverEndsTest& t) { t.set_vm_state("poweroff"); t.vm.job.job_duration = 60; t.d.elapsed_time = 60; },
     END::FINISH, 0, NO_TEXT, false, END::LEAVE_VM, true, END::DUMP_LOGS_WITHOUT_STARTUP,
     "The task finished (status 0): its run time of 60 seconds is over.", {}, {}},
    {"PauseRefused",
     [](DriverEndsTest& t) {
         t.client.asked.suspended = true;
         t.fail_command("\" pause", "VBoxManage: error: Details: code (0x80bb0007)\n");
     },
     END::DEFER, 86400, UNMANAGEABLE, false, END::POWER_OFF, false, END::NO_LOG_DUMP,
     RETRY_UNMANAGEABLE, {"\" pause"}, {}},
    {"ResumeRefused",
     [](DriverEndsTest& t) {
         t.set_vm_state("paused");
         t.fail_command("\" resume", "VBoxManage: error: Details: code (0x80bb0007)\n");
     },
     END::DEFER, 86400, UNMANAGEABLE, false, END::POWER_OFF, false, END::NO_LOG_DUMP,
     RETRY_UNMANAGEABLE, {"\" resume"}, {}},
    {"PauseHangs",
     [](DriverEndsTest& t) {
         t.client.asked.suspended = true;
         t.fake.rules.insert(t.fake.rules.begin() + 1, FAKE_VBOXMANAGE_RUNNER::RULE());
         t.fake.rules[1].pattern = "\" pause";
         t.fake.rules[1].start_error = RUN_TIMED_OUT;
     },
     END::DEFER, 86400, UNMANAGEABLE, false, END::POWER_OFF, false, END::NO_LOG_DUMP,
     RETRY_UNMANAGEABLE, {"\" pause"}, {}},
    {"ResumeHangs",
     [](DriverEndsTest& t) {
         t.set_vm_state("paused");
         t.fake.rules.insert(t.fake.rules.begin() + 1, FAKE_VBOXMANAGE_RUNNER::RULE());
         t.fake.rules[1].pattern = "\" resume";
         t.fake.rules[1].start_error = RUN_TIMED_OUT;
     },
     END::DEFER, 86400, UNMANAGEABLE, false, END::POWER_OFF, false, END::NO_LOG_DUMP,
     RETRY_UNMANAGEABLE, {"\" resume"}, {}},
    // The pass's state query was ended for the client's request: that
    // request, not VirtualBox gone silent.
    {"StateQueryEndedForQuit",
     [](DriverEndsTest& t) { t.client.asked.quit = true; t.fake.rules[0].start_error = RUN_CLIENT_STOP; },
     END::DEFER, 86400, NO_TEXT, false, END::POWER_OFF, false, END::NO_LOG_DUMP, RETRY_ON_QUIT, {}, {}},
    {"StateQueryEndedForAbort",
     [](DriverEndsTest& t) { t.client.asked.abort = true; t.fake.rules[0].start_error = RUN_CLIENT_STOP; },
     END::FINISH, 194, NO_TEXT, false, END::LEAVE_VM, true, END::DUMP_LOGS,
     "The task failed (status 194): the client aborted it.", {}, {}},
    // A preference change's command ended for a quit that came meanwhile.
    {"CommandLaterInThePassEndedForQuit",
     [](DriverEndsTest& t) {
         t.client.asked.reread_task_data = true;
         t.fake.on_start_failure("modifyvm", RUN_CLIENT_STOP).effect = [&t] { t.client.asked.quit = true; };
         t.fake.on_start_failure("controlvm", RUN_CLIENT_STOP).effect = [&t] { t.client.asked.quit = true; };
     },
     END::DEFER, 86400, NO_TEXT, false, END::POWER_OFF, false, END::NO_LOG_DUMP, RETRY_ON_QUIT, {}, {}},
    {"RunTimeOver",
     [](DriverEndsTest& t) { t.vm.job.job_duration = 3600; t.d.elapsed_time = 3600.5; },
     END::FINISH, 0, NO_TEXT, false, END::LEAVE_VM, true, END::NO_LOG_DUMP,
     "The task finished (status 0): its run time of 3600 seconds is over.", {}, {}},
};

class DriverEnds : public DriverEndsTest, public testing::WithParamInterface<END_CASE> {};

TEST_P(DriverEnds, PassHandsBackTheEndTheCauseRequires) {
    const END_CASE& c = GetParam();
    c.arrange(*this);
    if (HasFatalFailure()) return;
    END e = ended_pass();
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(c.kind == END::DEFER ? e.delay : e.status, c.value);
    EXPECT_EQ(e.has_text, c.text != nullptr);
    if (c.text) {
        EXPECT_EQ(e.text, c.text);
    }
    EXPECT_EQ(e.is_notice, c.is_notice);
    EXPECT_EQ(e.stop, c.stop);
    EXPECT_EQ(e.remove_vm, c.remove_vm);
    EXPECT_FALSE(e.outcome_on_record);
    EXPECT_EQ(e.dump, c.dump);
    EXPECT_EQ(e.sentence, c.sentence);
    for (const char* cmd : c.run) EXPECT_GT(fake.count(cmd), 0) << cmd;
    for (const char* cmd : c.not_run) EXPECT_EQ(fake.count(cmd), 0) << cmd;
    // Deciding leaves the VM as it is: only carrying the end out stops or removes it.
    for (const char* cmd : {POWEROFF, UNREGISTER, SNAPSHOT, SAVESTATE}) {
        EXPECT_EQ(fake.count(cmd), 0) << cmd;
    }
}

INSTANTIATE_TEST_SUITE_P(Causes, DriverEnds, testing::ValuesIn(END_CASES),
                         [](const testing::TestParamInfo<END_CASE>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(DriverEndsTest, AnUneventfulPassEndsNothing) {
    vm.job.completion_trigger_file = "done";
    vm.job.temporary_exit_trigger_file = "later";
    vm.job.job_duration = 3600;
    d.elapsed_time = 100;
    EXPECT_FALSE(run_pass(d).has_value());
    EXPECT_DOUBLE_EQ(d.elapsed_time, 101);
}

TEST_F(DriverEndsTest, TemporaryExitFileIsDeletedAndTheFileIsLogged) {
    temporary_exit_file(*this, "3600\n0\n");
    testing::internal::CaptureStderr();
    END e = ended_pass();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(e.delay, 3600);
    EXPECT_FALSE(exists("shared/later"));
    EXPECT_NE(log.find("VM Temporary Exit File Detected."), std::string::npos) << log;
}

TEST_F(DriverEndsTest, PowerOffForWantOfRoomIsSaid) {
    client.asked.quit = true;
    vm.job.enable_vm_savestate_usage = true;
    vm.job.memory_size_mb = 1000;
    room.free = 500 * 1048576.0;
    testing::internal::CaptureStderr();
    END e = ended_pass();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(e.stop, END::POWER_OFF);
    EXPECT_NE(log.find("NOTE: Not enough disk space to save the VM: 500 MB free, 1200 MB needed. "
                       "Powering it off instead; the next run starts from the last checkpoint."),
              std::string::npos)
        << log;
    // The file system asked about is the one of the VM's folder.
    ASSERT_FALSE(room.paths.empty());
    EXPECT_EQ(room.paths[0], slot_dir + "/kovra_test");
}

TEST_F(DriverEndsTest, RunTimeOverWritesOutputInCernFormatBeforeTheEnd) {
    vm.job.job_duration = 100;
    vm.job.enable_cern_dataformat = true;
    d.elapsed_time = 101;
    ended_pass();
    EXPECT_EQ(read_all("output"), "Work Unit completed!\n");
}

// The stops behind vmkarta's back are counted in the checkpoint state, so
// that the count outlives the process; a new checkpoint clears it. A saved VM
// is marked to resume its saved state, with the run's times up to now.
TEST_F(DriverEndsTest, StopsBehindTheDriversBackAreRecordedInTheCheckpointState) {
    d.checkpoint.cpu_time = 50;
    d.checkpoint.elapsed_time = 40;
    d.checkpoint.unplanned_restarts = 1;
    set_vm_state("aborted");
    END e = ended_pass();
    EXPECT_EQ(e.kind, END::DEFER);
    // What the next run reads, into a fresh record each time.
    auto read_back = [] {
        VBOX_CHECKPOINT c;
        EXPECT_EQ(c.parse(), 0);
        return c;
    };
    VBOX_CHECKPOINT on_disk = read_back();
    EXPECT_EQ(on_disk.unplanned_restarts, 2);
    EXPECT_FALSE(on_disk.resume_saved_state);
    EXPECT_EQ(on_disk.elapsed_time, 40);  // the restart goes on from the snapshot's time

    set_vm_state("running");
    ASSERT_EQ(record_snapshot(d), 0);
    on_disk = read_back();
    EXPECT_EQ(on_disk.unplanned_restarts, 0);

    d.elapsed_time = 70;
    d.current_cpu_time = 60;
    set_vm_state("saved");
    e = ended_pass();
    EXPECT_EQ(e.delay, 300);
    on_disk = read_back();
    EXPECT_TRUE(on_disk.resume_saved_state);
    EXPECT_EQ(on_disk.elapsed_time, 70);
    EXPECT_EQ(on_disk.cpu_time, 60);
}

// A VM that stopped early with an exit code of its own ends the task with
// that code, although the log dump asks for it too and the process can be
// reaped only once.
#ifdef _WIN32
TEST_F(DriverEndsTest, PrematureShutdownPassesTheVmProcessExitCodeOn) {
    // The VM process is no child of the driver here: its code is read while
    // a handle (the test's) keeps the ended process known.
    WINDOWS_START start;
    start.argv = {"cmd.exe", "/c", "exit 3"};
    WINDOWS_CHILD child;
    ASSERT_EQ(windows_start(start, child), 0u);
    ASSERT_TRUE(windows_wait(child, 30));
    vm.vm_pid = int(child.pid);
    set_vm_state("poweroff");
    vm.job.job_duration = 3600;
    d.elapsed_time = 100;
    END e = ended_pass();
    EXPECT_EQ(e.kind, END::FINISH);
    EXPECT_EQ(e.status, 3);
    EXPECT_EQ(e.sentence, "The task failed (status 3): the VM stopped early (its process ended with 3).");
    testing::internal::CaptureStderr();
    TASK_ENDED ended = carry_out(e);
    std::string log = testing::internal::GetCapturedStderr();
    windows_close(child);
    EXPECT_EQ(ended.value, 3);
    EXPECT_NE(log.find("VM Exit Code: 3 (0x3)"), std::string::npos) << log;
}
#else
TEST_F(DriverEndsTest, PrematureShutdownPassesTheVmProcessExitCodeOn) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(3);
    // Until the child is a zombie, a look without waiting finds nothing to reap.
    siginfo_t info;
    ASSERT_EQ(waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT), 0);
    vm.vm_pid = int(child);
    set_vm_state("poweroff");
    vm.job.job_duration = 3600;
    d.elapsed_time = 100;
    END e = ended_pass();
    EXPECT_EQ(e.kind, END::FINISH);
    EXPECT_EQ(e.status, 3);
    EXPECT_EQ(e.sentence, "The task failed (status 3): the VM stopped early (its process ended with 3).");
    testing::internal::CaptureStderr();
    TASK_ENDED ended = carry_out(e);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ended.value, 3);
    EXPECT_NE(log.find("VM Exit Code: 768 (0x300)"), std::string::npos) << log;
}
#endif

// A checkpoint's snapshot ended for a quit that came while it was taken:
// the quit is carried out, not the deferral of an unmanageable VM, and no
// checkpoint is reported.
TEST_F(DriverEndsTest, SnapshotEndedForQuitEndsAsTheQuit) {
    client.checkpoint_due = true;
    d.checkpoint_offset = 0;
    vm.job.minimum_checkpoint_interval = 0;
    d.elapsed_time = 100;
    fake.on_start_failure("snapshot", RUN_CLIENT_STOP).effect = [this] { client.asked.quit = true; };
    testing::internal::CaptureStderr();
    std::optional<END> end = checkpoint_if_due(d);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->kind, END::DEFER);
    EXPECT_FALSE(end->has_text);
    EXPECT_EQ(end->sentence, RETRY_ON_QUIT);
    EXPECT_EQ(client.checkpoints_completed, 0);
}

}  // namespace

#ifdef _WIN32
TEST(PrematureShutdownStatus, IsTheVmProcessExitCodeNeverASuccess) {
    // Windows gives an exit code, not a wait status.
    struct {
        unsigned long raw;
        int want;
    } cases[] = {
        {0, 194},            // nothing known of the VM process
        {1, 1},
        {3, 3},
        {255, 255},
        {256, 194},          // no task status carries it
        {0xC0000005u, 194},  // stopped by an access violation
    };
    for (auto& c : cases) EXPECT_EQ(premature_shutdown_status(c.raw), c.want) << c.raw;
}
#else
TEST(PrematureShutdownStatus, IsTheVmProcessExitCodeNeverASuccess) {
    struct {
        unsigned long raw;
        int want;
    } cases[] = {
        {0, 194},          // nothing known of the VM process
        {1u << 8, 1},      // exited with 1: the raw status 256 would read as 0
        {3u << 8, 3},
        {255u << 8, 255},
        {9, 128 + 9},      // killed by SIGKILL
        {11 | 0x80, 128 + 11},  // killed by SIGSEGV with a core dump
    };
    for (auto& c : cases) EXPECT_EQ(premature_shutdown_status(c.raw), c.want) << c.raw;
}
#endif

// --- A failed start ------------------------------------------------------------

namespace {

struct CLASS_CASE {
    int retval;
    const char* vm_log;
    bool deferred;
    const char* reason;   // for a deferral
    int status;           // for a fatal start
    bool remove_vm, dump_logs;
    const char* note;     // start of the note; "" none
};

// A slot of its own: the classification reads the VM log written during the start.
class ClassifyStartFailure : public VboxSlotTest {};

TEST_F(ClassifyStartFailure, ByCodeThenByTheVmLog) {
    const CLASS_CASE cases[] = {
        {-2135228409, "", true, CLEAN_UP, 0, false, false, "   NOTE: VM session lock error encountered.\n"},
        {-149, "", true, CLEAN_UP, 0, false, false, "   NOTE: VM was already running.\n"},
        {-178, "", true, "Please upgrade KOVRA to the latest version.", 0, false, false, ""},
        {-1000, "", true, CLEAN_UP, 0, false, false, "    KOVRA will be notified"},
        // A command killed or refused without a code: deferred, whatever the log says.
        {VBOXMANAGE_FAILED, "VERR_SVM_DISABLED", true, CLEAN_UP, 0, false, false, "    KOVRA will be notified"},
        {-2147023174, "", false, "", -148, false, false, "    VboxSvc crashed while attempting"},
        // The code rows win over what the log says.
        {-149, "VERR_SVM_DISABLED", true, CLEAN_UP, 0, false, false, "   NOTE: VM was already running.\n"},
        {-2147467259, "VERR_VMX_MSR_LOCKED_OR_DISABLED", false, "", -148, true, false,
         "   NOTE: KOVRA has detected that your computer's processor supports"},
        {-182, "VERR_SVM_NO_SVM VERR_NO_MEMORY", false, "", -182, true, false,
         "   NOTE: VirtualBox has reported an improperly configured"},
        {-2147467259, "VERR_VMX_IN_VMX_ROOT_MODE VERR_NO_MEMORY", true,
         "Forign VM Hypervisor locked hardware acceleration features.", 0, false, false,
         "   NOTE: VirtualBox hypervisor reports that another hypervisor"},
        {-2147467259, "VERR_NO_MEMORY", true,
         "VM Hypervisor was unable to allocate enough memory to start VM.", 0, false, false,
         "   NOTE: VirtualBox has failed to allocate enough memory"},
        // The kernel driver first, then Hyper-V before the processor checks.
        {-2147467259, "VERR_VM_DRIVER_NOT_INSTALLED VERR_VMX_IN_VMX_ROOT_MODE", true,
         "Please update/recompile VirtualBox kernel drivers.", 0, false, false,
         "   NOTE: VirtualBox's kernel driver is not loaded"},
        {-2147467259, "VERR_NEM_INIT_FAILED VERR_VMX_NO_VMX VERR_VMX_MSR_VMX_DISABLED", true,
         "Forign VM Hypervisor locked hardware acceleration features.", 0, false, false,
         "   NOTE: VirtualBox reports that Windows' Hyper-V holds"},
        {-2147467259, "VERR_NO_LOW_MEMORY", true,
         "VM Hypervisor was unable to allocate enough memory to start VM.", 0, false, false,
         "   NOTE: VirtualBox has failed to allocate enough memory"},
        {-108, "", false, "", -108, true, true, ""},
        {-2147467259, "all is well", false, "", -2147467259, true, true, ""},
    };
    for (const CLASS_CASE& c : cases) {
        vboxmanage::VBOX_VM vm{surroundings};
        vm.vm_log = c.vm_log;
        END e = classify_start_failure(c.retval, vm, CLIENT_REQUESTS());
        SCOPED_TRACE(std::to_string(c.retval) + " " + c.vm_log);
        EXPECT_EQ(e.kind, c.deferred ? END::DEFER : END::FINISH);
        // A deferred start reports the VM's process and waits; a fatal one
        // keeps the checkpoint's times.
        EXPECT_EQ(e.report_vm_process, c.deferred);
        EXPECT_EQ(e.rewrite_checkpoint, !c.deferred);
        EXPECT_EQ(e.stop, END::LEAVE_VM);
        if (c.deferred) {
            EXPECT_EQ(e.delay, 86400);
            EXPECT_EQ(e.text, c.reason);
            EXPECT_FALSE(e.is_notice);
            EXPECT_FALSE(e.remove_vm);
            EXPECT_EQ(e.dump, END::NO_LOG_DUMP);
        } else {
            EXPECT_EQ(e.status, c.status);
            EXPECT_FALSE(e.has_text);
            EXPECT_EQ(e.remove_vm, c.remove_vm);
            EXPECT_EQ(e.dump, c.dump_logs ? END::DUMP_LOGS : END::NO_LOG_DUMP);
        }
        // The note is logged on a line of its own.
        EXPECT_EQ(e.note.empty(), *c.note == 0);
        if (*c.note) {
            EXPECT_EQ(e.note.compare(0, strlen(c.note) + 1, std::string("\n") + c.note), 0) << e.note;
            EXPECT_EQ(e.note.back(), '\n');
        }
    }
}

// A start given up because a command was cut short for the client ends as
// the request: an abort as the abort (the VM removed), a quit or a lost
// client as one that came before the start, the VM kept.
TEST_F(ClassifyStartFailure, StartCutShortForTheClientEndsAsTheRequest) {
    struct {
        const char* name;
        bool quit, no_heartbeat, abort;
        END::KIND kind;
        bool remove_vm;
        const char* sentence;
    } cases[] = {
        {"abort", false, false, true, END::FINISH, true, "The task failed (status 194): the client aborted it."},
        {"quit", true, false, false, END::DEFER, false, RETRY_ON_QUIT},
        {"lost client", false, true, false, END::DEFER, false, RETRY_ON_LOST_CLIENT},
        {"quit before abort", true, false, true, END::DEFER, false, RETRY_ON_QUIT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vboxmanage::VBOX_VM vm{surroundings};
        vm.vm_base_name = vm.vm_name = "kovra_test";
        fake.rules.clear();
        fake.on_start_failure("showvminfo", RUN_CLIENT_STOP);
        testing::internal::CaptureStderr();
        int retval = vm.run(false, no_stop_requested);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(retval, VM_RUN_DEFERRED);
        CLIENT_REQUESTS asked;
        asked.quit = c.quit;
        asked.no_heartbeat = c.no_heartbeat;
        asked.abort = c.abort;
        END e = classify_start_failure(retval, vm, asked);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.remove_vm, c.remove_vm);
        EXPECT_EQ(e.sentence, c.sentence);
        if (c.kind == END::DEFER) {
            EXPECT_EQ(e.text, CLEAN_UP);
        }
    }
}

// A start given up because VirtualBox left a command unanswered says that,
// not that VirtualBox still held the VM; one given up for the client's quit
// keeps its own words.
TEST_F(ClassifyStartFailure, UnansweredCommandIsNamedInTheSentence) {
    vboxmanage::VBOX_VM vm{surroundings};
    vm.vm_base_name = vm.vm_name = "kovra_test";
    CLIENT_REQUESTS quit;
    quit.quit = true;
    END asked_to_stop = classify_start_failure(VM_RUN_DEFERRED, vm, quit);
    EXPECT_EQ(asked_to_stop.sentence, "The task will be retried in 1 day: the client asked it to stop.");

    fake.on_start_failure("showvminfo", RUN_TIMED_OUT);
    testing::internal::CaptureStderr();
    int retval = vm.run(false, no_stop_requested);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(retval, VM_RUN_DEFERRED);
    END e = classify_start_failure(retval, vm, CLIENT_REQUESTS());
    EXPECT_EQ(e.kind, END::DEFER);
    EXPECT_EQ(e.text, reason::ENVIRONMENT_CLEAN_UP);
    EXPECT_EQ(e.sentence,
              "The task will be retried in 1 day: VirtualBox did not answer a command within its "
              "time limit.");
}

TEST_F(ClassifyStartFailure, CommandWithoutAResultIsNamedInTheSentence) {
    vboxmanage::VBOX_VM vm{surroundings};
    END e = classify_start_failure(VBOXMANAGE_FAILED, vm, CLIENT_REQUESTS());
    EXPECT_EQ(e.sentence, "The task will be retried in 1 day: a VirtualBox command ended without a result.");
}

TEST_F(ClassifyStartFailure, AccelerationNoteNamesTheErrorCode) {
    vboxmanage::VBOX_VM vm{surroundings};
    vm.vm_log = "VERR_SVM_DISABLED";
    std::string note = classify_start_failure(-1, vm, CLIENT_REQUESTS()).note;
    EXPECT_NE(note.find("    Intel calls it 'VT-x'\n    AMD calls it 'AMD-V'\n"), std::string::npos);
    EXPECT_NE(note.find("    More information can be found here: http"), std::string::npos);
    EXPECT_NE(note.find("\n    Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED\n"), std::string::npos);
}

class FailedStartTest : public DriverSlotTest {};

TEST_F(FailedStartTest, DeferredStartKeepsTheVmAndReportsItsProcess) {
    vm.vm_pid = 4321;
    vm.online = true;
    d.elapsed_time = 1000.5;
    d.starting_cpu_time = 250.25;
    testing::internal::CaptureStderr();
    TASK_ENDED e = carry_out(classify_start_failure(-149, vm, client.requests()));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(e.how, "temporary_exit");
    EXPECT_EQ(e.value, 86400);
    EXPECT_EQ(e.text, CLEAN_UP);
    EXPECT_FALSE(e.is_notice);
    ASSERT_EQ(client.aux_reports.size(), 1u);
    EXPECT_EQ(client.aux_reports[0].other_pid, 4321);
    EXPECT_DOUBLE_EQ(client.aux_reports[0].cpu_time, 250.25);
    EXPECT_DOUBLE_EQ(client.aux_reports[0].checkpoint_cpu_time, 250.25);
    ASSERT_EQ(fake.sleeps.size(), 1u);
    EXPECT_DOUBLE_EQ(fake.sleeps[0], 5);
    EXPECT_TRUE(fake.commands.empty());
    EXPECT_NE(log.find("): \n   NOTE: VM was already running.\n"), std::string::npos) << log;
}

TEST_F(FailedStartTest, DeferredStartWithoutProcessReportsNothing) {
    TASK_ENDED e = carry_out(classify_start_failure(-1000, vm, client.requests()));
    EXPECT_EQ(e.how, "temporary_exit");
    EXPECT_TRUE(client.aux_reports.empty());
}

TEST_F(FailedStartTest, FatalStartRemovesTheVmAndKeepsTheTimes) {
    d.checkpoint.webapi_port = 8080;
    d.elapsed_time = 1000.5;
    d.starting_cpu_time = 250.25;
    testing::internal::CaptureStderr();
    TASK_ENDED e = carry_out(classify_start_failure(-108, vm, client.requests()));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(e.how, "finish");
    EXPECT_EQ(e.value, -108);
    EXPECT_EQ(fake.count("unregistervm"), 1);
    EXPECT_NE(log.find("VM Execution Log:"), std::string::npos);
    VBOX_CHECKPOINT cp;
    ASSERT_EQ(cp.parse(), 0);
    EXPECT_DOUBLE_EQ(cp.elapsed_time, 1000.5);
    EXPECT_DOUBLE_EQ(cp.cpu_time, 250.25);
    EXPECT_EQ(cp.webapi_port, 8080);
}

TEST_F(FailedStartTest, ServiceCrashLeavesTheVmAlone) {
    testing::internal::CaptureStderr();
    TASK_ENDED e = carry_out(classify_start_failure(-2147023174, vm, client.requests()));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(e.how, "finish");
    EXPECT_EQ(e.value, -148);
    EXPECT_TRUE(fake.commands.empty());
    EXPECT_EQ(log.find("VM Execution Log:"), std::string::npos);
    EXPECT_TRUE(exists("vbox_checkpoint.xml"));
}

// A VM that failed to start was never polled online: the failure must be
// found in the log VirtualBox wrote, or a host out of memory ends the task.
TEST_F(FailedStartTest, LogWrittenDuringTheFailedStartIsRead) {
    ASSERT_TRUE(vm.vm_log.empty());
    ASSERT_EQ(mkdir("kovra_test", 0755), 0);
    ASSERT_EQ(mkdir("kovra_test/Logs", 0755), 0);
    write_all("kovra_test/Logs/VBox.log",
               "00:00:00.1 Power up failed (vrc=VERR_NO_MEMORY, rc=E_FAIL (0X80004005))\n");
    END e = classify_start_failure(-2147467259, vm, client.requests());
    EXPECT_EQ(e.kind, END::DEFER);
    EXPECT_EQ(e.text, "VM Hypervisor was unable to allocate enough memory to start VM.");
}

}  // namespace
