// How one monitoring pass ends the task: which request or guest file wins,
// what is done to the VM first, and the status or deferral the client gets.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver_ends.h"
#include "driver_fake_client.h"
#include "driver_loop.h"
#include "outcome_record.h"
#include "vboxcheckpoint.h"

namespace {

const char* const UNMANAGEABLE = "VM job unmanageable, restarting later.";
// Means that the client got no text at all, which is not the same as an empty text: the table test
// compares it with has_text.
const char* const NO_TEXT = nullptr;

class DriverEndsTest : public DriverSlotTest {
public:
    // Runs one pass and returns how it ended the task (fails when it did not).
    TASK_ENDED ended_pass() {
        // The fake client ends the task by throwing, so a pass that ends the task leaves run_pass
        // here and a pass that lets it go on returns normally.
        try {
            run_pass(d);
        } catch (const TASK_ENDED& e) {
            return e;
        }
        ADD_FAILURE() << "the pass did not end the task";
        return TASK_ENDED();
    }
};

// One cause and its full effect: what the client is told, and which commands VirtualBox must and
// must not have received. The second list matters most for the deferrals, where removing the VM
// would lose the work.
struct END_CASE {
    const char* name;
    std::function<void(DriverEndsTest&)> arrange;
    const char* how;
    int value;                        // status or delay
    const char* text;                 // message or reason; null: none
    bool is_notice;
    std::vector<const char*> run;     // command fragments that must have been run
    std::vector<const char*> not_run; // command fragments that must not have been
};

// Both steps are needed: the job must name the trigger file, and the file must lie in the shared
// folder under that name. The content can be empty, which ends the task with status 0.
void completion_file(DriverEndsTest& t, const char* content) {
    t.vm.job.completion_trigger_file = "done";
    write_all("shared/done", content);
}

// The lines are the delay in seconds, a flag for a notice and the text. "600\n1\nBack later\n"
// defers for 600 seconds and shows the text; with the flag 0 no text is passed on.
void temporary_exit_file(DriverEndsTest& t, const char* content) {
    t.vm.job.temporary_exit_trigger_file = "later";
    write_all("shared/later", content);
}

// These are pieces looked for inside the commands that were run, not whole commands.
const char* const POWEROFF = "\"kovra_test\" poweroff";
const char* const UNREGISTER = "unregistervm";
const char* const SNAPSHOT = "snapshot \"kovra_test\" take";
const char* const SAVESTATE = "savestate";

// Rows that set two causes fix which one wins: quit before abort, and completion before a
// temporary exit. The rows for a stopped VM depend on the run time: stopped at 100 of 3600 seconds
// is a failure with 194, stopped at 60 of 60 is a success, and without a run time a power-off is a
// success but an "aborted" state is not.
const END_CASE END_CASES[] = {
    {"VirtualBoxSilent", [](DriverEndsTest& t) { t.silence_vm_state(); t.vm.online = true; },
     "temporary_exit", 86400, UNMANAGEABLE, false, {POWEROFF}, {UNREGISTER}},
    {"QuitPowersOffAndKeepsVm", [](DriverEndsTest&) { kovra_status.quit_request = 1; },
     "temporary_exit", 86400, NO_TEXT, false, {POWEROFF}, {UNREGISTER, SNAPSHOT, SAVESTATE}},
    {"LostClientSavesStateWhenJobAsks",
     [](DriverEndsTest& t) { kovra_status.no_heartbeat = 1; t.vm.job.enable_vm_savestate_usage = true; },
     "temporary_exit", 86400, NO_TEXT, false, {SNAPSHOT, SAVESTATE}, {POWEROFF, UNREGISTER}},
    // Saving writes the VM's memory (512 MB: 663.2 MB needed with the margin).
    {"LostClientPowersOffWithoutRoomToSave",
     [](DriverEndsTest& t) {
         // With 663 MB free the 663.2 MB needed are just missed, so the VM is powered off although
         // the job asks for a saved state. The free room is given in bytes, hence the factor
         // 1048576.
         kovra_status.no_heartbeat = 1;
         t.vm.job.enable_vm_savestate_usage = true;
         t.vm.job.memory_size_mb = 512;
         t.room.free = 663 * 1048576.0;
     },
     "temporary_exit", 86400, NO_TEXT, false, {POWEROFF}, {SNAPSHOT, SAVESTATE, UNREGISTER}},
    {"QuitSavesWithJustEnoughRoom",
     [](DriverEndsTest& t) {
         // The other side of the limit: 664 MB cover the 663.2 MB, so the snapshot is taken and
         // the state saved.
         kovra_status.quit_request = 1;
         t.vm.job.enable_vm_savestate_usage = true;
         t.vm.job.memory_size_mb = 512;
         t.room.free = 664 * 1048576.0;
     },
     "temporary_exit", 86400, NO_TEXT, false, {SNAPSHOT, SAVESTATE}, {POWEROFF, UNREGISTER}},
    {"QuitIsObeyedBeforeAbort",
     [](DriverEndsTest&) { kovra_status.quit_request = 1; kovra_status.abort_request = 1; },
     "temporary_exit", 86400, NO_TEXT, false, {POWEROFF}, {UNREGISTER}},
    {"AbortRemovesVm", [](DriverEndsTest&) { kovra_status.abort_request = 1; },
     "finish", 194, NO_TEXT, false, {POWEROFF, UNREGISTER}, {}},
    {"CompletionWithNotice", [](DriverEndsTest& t) { completion_file(t, "3\n1\nDone.\n"); },
     "finish_message", 1, "Done.\n", true, {UNREGISTER}, {SNAPSHOT}},
    {"CompletionWithZero", [](DriverEndsTest& t) { completion_file(t, "0\n"); },
     "finish", 0, NO_TEXT, false, {UNREGISTER}, {}},
    {"EmptyCompletionFile", [](DriverEndsTest& t) { completion_file(t, ""); },
     "finish", 0, NO_TEXT, false, {UNREGISTER}, {}},
    {"CompletionWinsOverTemporaryExit",
     [](DriverEndsTest& t) { completion_file(t, "0\n"); temporary_exit_file(t, "60\n"); },
     "finish", 0, NO_TEXT, false, {UNREGISTER}, {SNAPSHOT}},
    {"CompletionWhileSuspended",
     [](DriverEndsTest& t) { kovra_status.suspended = 1; completion_file(t, "1\n"); },
     "finish", 1, NO_TEXT, false, {UNREGISTER}, {"\" pause"}},
    {"CompletionLinkIsNotAFile",
     [](DriverEndsTest& t) {
         // The link leads to a file that says 1. Had it been followed, the status would be 1; the
         // expected 0 comes from the powered-off VM instead.
         t.vm.job.completion_trigger_file = "done";
         write_all("elsewhere", "1\n");
         // The target is relative to the folder of the link, so "../elsewhere" is the file written
         // above, beside shared.
         ASSERT_EQ(symlink("../elsewhere", "shared/done"), 0);
         // An ignored link ends nothing, so the pass needs another cause to end the task.
         t.set_vm_state("poweroff");
     },
     "finish", 0, NO_TEXT, false, {UNREGISTER}, {}},
    {"TemporaryExitWithoutNotice", [](DriverEndsTest& t) { temporary_exit_file(t, "3600\n0\n"); },
     "temporary_exit", 3600, NO_TEXT, false, {SNAPSHOT, POWEROFF}, {UNREGISTER}},
    {"TemporaryExitWithNotice",
     [](DriverEndsTest& t) { temporary_exit_file(t, "600\n1\nBack later\n"); },
     "temporary_exit", 600, "Back later\n", true, {SNAPSHOT, POWEROFF}, {UNREGISTER}},
    {"GuestOutOfMemory",
     [](DriverEndsTest&) {
         // The marker is put in the log file on disk and not in vm_log, so the pass has to read it
         // itself. The VM is still running at that point, which is why a power-off is expected.
         mkdir("kovra_test", 0777);
         mkdir("kovra_test/Logs", 0777);
         write_all("kovra_test/Logs/VBox.log", "Guest Log: EXIT_OUT_OF_MEMORY\n");
     },
     "finish", 205, NO_TEXT, false, {POWEROFF}, {UNREGISTER}},
    {"HostOutOfMemory",
     [](DriverEndsTest& t) { t.set_vm_state("poweroff"); t.vm.vm_log = "VERR_NO_MEMORY"; },
     "temporary_exit", 86400, "VM Hypervisor was unable to allocate enough memory.", false, {},
     {UNREGISTER}},
    {"StoppedBeforeRunTime",
     [](DriverEndsTest& t) { t.set_vm_state("poweroff"); t.vm.job.job_duration = 3600; t.d.elapsed_time = 100; },
     "finish", 194, NO_TEXT, false, {UNREGISTER}, {}},
    {"CrashedWithoutRunTime", [](DriverEndsTest& t) { t.set_vm_state("aborted"); },
     "finish", 194, NO_TEXT, false, {UNREGISTER}, {}},
    {"StoppedWithoutRunTime", [](DriverEndsTest& t) { t.set_vm_state("poweroff"); },
     "finish", 0, NO_TEXT, false, {UNREGISTER}, {}},
    {"StoppedAfterRunTime",
     [](DriverEndsTest& t) { t.set_vm_state("poweroff"); t.vm.job.job_duration = 60; t.d.elapsed_time = 60; },
     "finish", 0, NO_TEXT, false, {UNREGISTER}, {}},
    {"PauseRefused",
     [](DriverEndsTest& t) {
         // A suspended task with a running VM makes the pass ask for a pause. Its refusal counts
         // as an unmanageable VM: power off, keep it and try again in a day.
         kovra_status.suspended = 1;
         t.fail_command("\" pause", "VBoxManage: error: Details: code (0x80bb0007)\n");
     },
     "temporary_exit", 86400, UNMANAGEABLE, false, {"\" pause", POWEROFF}, {UNREGISTER}},
    {"ResumeRefused",
     [](DriverEndsTest& t) {
         // The reverse case: the VM is paused while the client does not suspend the task, so the
         // pass tries to resume it.
         t.set_vm_state("paused");
         t.fail_command("\" resume", "VBoxManage: error: Details: code (0x80bb0007)\n");
     },
     "temporary_exit", 86400, UNMANAGEABLE, false, {"\" resume", POWEROFF}, {UNREGISTER}},
    {"RunTimeOver",
     [](DriverEndsTest& t) { t.vm.job.job_duration = 100; t.d.elapsed_time = 100.5; },
     "finish", 0, NO_TEXT, false, {UNREGISTER}, {}},
};

class DriverEnds : public DriverEndsTest, public testing::WithParamInterface<END_CASE> {
protected:
    // Stays empty when no removal was seen or when no outcome could be read at that moment.
    std::optional<FINAL_OUTCOME> record_at_removal;  // the slot's record when the clean-up began

    void SetUp() override {
        DriverEndsTest::SetUp();
        // The effect runs when the driver detaches the disk controller, which makes it a look at
        // the slot in the middle of the clean-up. A check after the pass could not tell whether
        // the record was written before the removal or after it.
        fake.on("storagectl \"kovra_test\" --name \"Hard Disk Controller\" --remove", "").effect = [this] {
            FINAL_OUTCOME o;
            // The first record read is kept, so a later removal command cannot replace it with a
            // newer one.
            if (!record_at_removal && read_final_outcome(o)) record_at_removal = o;
        };
    }
};

TEST_P(DriverEnds, PassEndsTheTaskAsTheCauseRequires) {
    const END_CASE& c = GetParam();
    c.arrange(*this);
    // A failed ASSERT inside arrange leaves just that function. Without this check the pass would
    // run on a half-prepared slot and report misleading failures.
    if (HasFatalFailure()) return;
    TASK_ENDED e = ended_pass();
    EXPECT_EQ(e.how, c.how);
    EXPECT_EQ(e.value, c.value);
    EXPECT_EQ(e.has_text, c.text != nullptr);
    // A std::string must not be compared with a null pointer, so the text is compared just for
    // rows that have one.
    if (c.text) {
        EXPECT_EQ(e.text, c.text);
    }
    EXPECT_EQ(e.is_notice, c.is_notice);
    for (const char* cmd : c.run) EXPECT_GT(fake.count(cmd), 0) << cmd;
    for (const char* cmd : c.not_run) EXPECT_EQ(fake.count(cmd), 0) << cmd;
    // An end that removes the VM and its media has recorded how the task
    // ended before the first removal command ran.
    if (fake.count(UNREGISTER) > 0) {
        // Fatal, because the lines below read the optional's content. The record must agree with
        // what the client was told, in status and in text.
        ASSERT_TRUE(record_at_removal.has_value()) << "no outcome recorded before the clean-up";
        EXPECT_EQ(record_at_removal->status, e.value);
        EXPECT_EQ(record_at_removal->has_message, e.has_text);
        if (e.has_text) {
            EXPECT_EQ(record_at_removal->message, e.text);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Causes, DriverEnds, testing::ValuesIn(END_CASES),
                         [](const testing::TestParamInfo<END_CASE>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(DriverEndsTest, TemporaryExitFileIsDeletedAndSnapshotRecorded) {
    temporary_exit_file(*this, "3600\n0\n");
    // The elapsed and the CPU time differ, so an exchange of the two would show in the checkpoint
    // file.
    d.elapsed_time = 1234.5;
    d.current_cpu_time = 99;
    ended_pass();
    // A file left behind would be found again by the next run and defer the task once more.
    EXPECT_FALSE(exists("shared/later"));
    EXPECT_EQ(client.checkpoints_completed, 1);
    VBOX_CHECKPOINT cp;
    ASSERT_EQ(cp.parse(), 0);
    EXPECT_DOUBLE_EQ(cp.elapsed_time, 1234.5);
    EXPECT_DOUBLE_EQ(cp.cpu_time, 99);
}

// 500 MB free against 1200 MB needed for a VM of 1000 MB. Both this figure and the 663.2 MB for
// 512 MB fit the memory size plus a tenth plus 100 MB.
TEST_F(DriverEndsTest, PowerOffForWantOfRoomIsSaid) {
    kovra_status.quit_request = 1;
    vm.job.enable_vm_savestate_usage = true;
    vm.job.memory_size_mb = 1000;
    room.free = 500 * 1048576.0;
    testing::internal::CaptureStderr();
    ended_pass();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("NOTE: Not enough disk space to save the VM: 500 MB free, 1200 MB needed. "
                       "Powering it off instead; the next run starts from the last checkpoint."),
              std::string::npos)
        << log;
    // Powering off takes no snapshot, so there is no checkpoint to report to the client.
    EXPECT_EQ(client.checkpoints_completed, 0);
    // The file system asked about is the one of the VM's folder.
    ASSERT_FALSE(room.paths.empty());
    EXPECT_EQ(room.paths[0], slot_dir + "/kovra_test");
}

// A refused snapshot does not stop the quit: the state is still saved and the task deferred. But
// without a snapshot neither the client nor the checkpoint file may claim a new checkpoint.
TEST_F(DriverEndsTest, FailedSnapshotOnQuitRecordsNoCheckpoint) {
    kovra_status.quit_request = 1;
    vm.job.enable_vm_savestate_usage = true;
    fail_command("take", "VBoxManage: error: Details: code (0x80004005)\n");
    TASK_ENDED e = ended_pass();
    EXPECT_EQ(e.how, "temporary_exit");
    EXPECT_GT(fake.count(SAVESTATE), 0);
    EXPECT_EQ(client.checkpoints_completed, 0);
    EXPECT_FALSE(exists("vbox_checkpoint.xml"));
}

TEST_F(DriverEndsTest, RunTimeOverWritesOutputInCernFormat) {
    vm.job.job_duration = 100;
    vm.job.enable_cern_dataformat = true;
    // One second past the run time, so this pass ends the task because the time is over.
    d.elapsed_time = 101;
    ended_pass();
    FILE* f = fopen("output", "r");
    ASSERT_NE(f, nullptr);
    char buf[64] = {};
    size_t n = fread(buf, 1, sizeof(buf) - 1, f);
    fclose(f);
    // The string is built from the number of bytes read, so extra bytes after the text, even
    // zeros, would make the comparison fail.
    EXPECT_EQ(std::string(buf, n), "Work Unit completed!\n");
}

// A VM that stopped early with an exit code of its own ends the task with
// that code, although the log dump asks for it too and the process can be
// reaped only once.
TEST_F(DriverEndsTest, PrematureShutdownPassesTheVmProcessExitCodeOn) {
    // A real child stands in for the VM's process, because its exit status has to be fetched from
    // the system.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit leaves at once, without running the exit handlers and buffers inherited from the test
    // program.
    if (child == 0) _exit(3);
    // Until the child is a zombie, a look without waiting finds nothing to reap.
    siginfo_t info;
    // WNOWAIT waits for the child's end but leaves it to be reaped, so the driver can still
    // collect its status.
    ASSERT_EQ(waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT), 0);
    vm.vm_pid = int(child);
    set_vm_state("poweroff");
    // Stopping at 100 of 3600 seconds makes the shutdown premature. Without a code from the
    // process this would end with 194.
    vm.job.job_duration = 3600;
    d.elapsed_time = 100;
    testing::internal::CaptureStderr();
    TASK_ENDED e = ended_pass();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(e.how, "finish");
    EXPECT_EQ(e.value, 3);
    // The log shows the raw wait status, which holds the exit code in its second byte: 3 shifted
    // left by 8 is 768. The task's status is the decoded 3.
    EXPECT_NE(log.find("VM Exit Code: 768 (0x300)"), std::string::npos) << log;
}

}  // namespace

// Takes raw wait statuses. An exit code is used as it is and a signal gives 128 plus its number: 9
// becomes 137. For 11 with the core dump bit 0x80 that bit is dropped first, which gives 139. A
// raw 0 would look like a success, so it is replaced by 194.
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
