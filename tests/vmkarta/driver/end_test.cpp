// How a task ends: end_task carries an END out in its order (the VM's process
// reported, the VM stopped, the outcome recorded before the VM is removed,
// the checkpoint, the note and the log dump before the client's end); the
// closing sentence each decision point words; and, through the real client
// calls and the real runtime in a child process whose standard error goes to
// a file, that sentence is the last line of the task's log.
#include <signal.h>
#include <sys/stat.h>
#ifdef _WIN32
#include "windows_process.h"
#else
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics.h"
#include "driver/client.h"
#include "driver/end.h"
#include "driver/ends.h"
#include "driver/startup.h"
#include "driver/triggers.h"
#include "driver_fake_client.h"
#include "job/checkpoint.h"
#include "job/outcome_record.h"
#include "kovra_api.h"
#include "runtime_seams.h"
#include "windows_posix.h"

namespace {

// The reason text that END::unmanageable hands to the client. The test of a refused deferral
// compares it byte for byte, so a change of wording has to be made in both places.
const char* const UNMANAGEABLE = "VM job unmanageable, restarting later.";
const char* const CLEAN_UP = "VM environment needed to be cleaned up.";
// The code as a signed 32-bit number: 0x80004005 is 2147500037, and less 2^32 that is -2147467259.
// The sentences below show both forms, the signed one as the status and the hexadecimal one as the
// error.
const int E_FAIL_CODE = -2147467259;  // 0x80004005
// Expected twice: from carry_out with the fake client, and as the last log line when the real
// runtime fails to write the deferral. Both paths must word it alike.
const char* const UNRECORDED =
    "The task will be retried when the client starts it again: its request to be retried later "
    "could not be written.";

// A live process to stand for the VM's, whose priority an end may reset.
#ifdef _WIN32
class VM_PROCESS {
public:
    VM_PROCESS() {
        WINDOWS_START start;
        // ping serves as a sleep here: sixty echo requests about a second apart keep the process
        // alive for about a minute, and its output is thrown away.
        start.argv = {"cmd.exe", "/c", "ping -n 60 127.0.0.1 >NUL"};
        if (windows_start(start, child) == 0) pid = int(child.pid);
    }
    ~VM_PROCESS() {
        windows_terminate(child, 1);
        windows_close(child);
    }
    // Stays -1 when the start fails, which the test's ASSERT_GT(process.pid, 0) turns into a
    // failure before any end acts on the number.
    int pid = -1;

private:
    WINDOWS_CHILD child;
};
#else
class VM_PROCESS {
public:
    VM_PROCESS() {
        // fork gives 0 in the child and -1 on failure. The failure is left in pid for the test's
        // ASSERT_GT to catch.
        pid = fork();
        if (pid == 0) {
            // The child sleeps until the destructor's signal. Should pause return, _exit leaves
            // without running the exit handlers or flushing the buffers that fork copied from the
            // test program.
            pause();
            _exit(0);
        }
    }
    ~VM_PROCESS() {
        // The guard matters beyond tidiness: after a failed fork pid is -1, and kill(-1, SIGKILL)
        // would signal every process this user is allowed to signal.
        if (pid > 0) {
            kill(pid, SIGKILL);
            // Collects the killed child, which would otherwise stay a zombie until the test
            // program ends.
            waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid;
};
#endif

// The position of `text` in `log`, failing the test when it is not there.
size_t position(const std::string& log, const std::string& text) {
    size_t at = log.find(text);
    // An EXPECT and not an ASSERT, because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns one. A missing text therefore gives npos, the largest
    // size_t, and a later EXPECT_LT may still hold, but the test has already failed here.
    EXPECT_NE(at, std::string::npos) << "no '" << text << "' in:\n" << log;
    return at;
}

class EndTaskTest : public DriverSlotTest {};

// One end that does everything an end can do, to see the order of the parts.
TEST_F(EndTaskTest, CarriesTheEndOutInOrder) {
    VM_PROCESS process;
    ASSERT_GT(process.pid, 0);
    vm.vm_pid = process.pid;
    vm.online = true;
    d.elapsed_time = 500;
    // 99 and 7 differ so that the checkpoint shows which of the two was written last: the snapshot
    // records the current CPU time, the rewrite after the removal the starting one.
    d.current_cpu_time = 99;
    d.starting_cpu_time = 7;
    // The factory gives a finish with a status, a message and a sentence. The fields set after it
    // switch on the other parts one by one, so that a single end passes through all of them.
    END e = END::finish_with_message(1, "Done.\n", true, "The sentence.");
    e.report_vm_process = true;
    e.stop = END::SNAPSHOT_AND_POWER_OFF;
    e.remove_vm = true;
    e.rewrite_checkpoint = true;
    e.note = "The note.";
    e.dump = END::DUMP_LOGS;

    std::vector<std::string> events;
    // Only the first sleep can count as the pause, since the hook acts while no event is recorded.
    // If another step came first, "pause" would never be added and the comparison of the events
    // would fail.
    fake.on_sleep = [&](double seconds) {
        if (events.empty()) {
            EXPECT_DOUBLE_EQ(seconds, 5);
            EXPECT_EQ(client.aux_reports.size(), 1u) << "the process id is reported before the pause";
            events.push_back("pause");
        }
    };
    fake.on("snapshot \"kovra_test\" take", "").effect = [&] { events.push_back("snapshot"); };
    // The fixture already has a power-off rule with an effect of its own. It is wrapped and not
    // replaced, so that the fake VM still reacts to the command as the other tests have it.
    for (FAKE_VBOXMANAGE_RUNNER::RULE& r : fake.rules) {
        if (r.pattern != "\" poweroff") continue;
        // The capture copies the old effect before the assignment replaces it. Calling r.effect
        // from inside the lambda would call the lambda itself, without end.
        r.effect = [&, off = r.effect] {  // the fixture's power-off, recorded
            events.push_back("poweroff");
            off();
        };
    }
    std::optional<FINAL_OUTCOME> recorded;
    // Reading the record inside the command's effect fixes the moment. A record written only after
    // the removal would also be found at the end of the test, but here it leaves `recorded` empty.
    fake.on("storagectl \"kovra_test\" --name \"Hard Disk Controller\" --remove", "").effect = [&] {
        events.push_back("removal");
        FINAL_OUTCOME o;
        if (read_final_outcome(o)) recorded = o;
    };
    testing::internal::CaptureStderr();
    TASK_ENDED ended = carry_out(e);
    std::string log = testing::internal::GetCapturedStderr();

    // Comparing the whole vector checks the order and also that each step came exactly once; a
    // second power-off, for example, would make it five entries long.
    EXPECT_EQ(events, (std::vector<std::string>{"pause", "snapshot", "poweroff", "removal"}));
    ASSERT_EQ(client.aux_reports.size(), 1u);
    EXPECT_EQ(client.aux_reports[0].other_pid, process.pid);
    // The outcome is in the slot before the first removal command.
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(recorded->status, 1);
    EXPECT_TRUE(recorded->has_message);
    EXPECT_EQ(recorded->message, "Done.\n");
    EXPECT_TRUE(recorded->is_notice);
    EXPECT_EQ(recorded->sentence, e.sentence);
    EXPECT_GT(fake.count("unregistervm \"kovra_test\" --delete"), 0);
    // The snapshot recorded this run's CPU time; the rewrite after the
    // removal put back the run's start.
    VBOX_CHECKPOINT cp;
    ASSERT_EQ(cp.parse(), 0);
    EXPECT_DOUBLE_EQ(cp.elapsed_time, 500);
    // Only the CPU time goes back to the run's start, while the elapsed time of 500 stays. A 99
    // here would mean that the rewrite did not run or ran before the snapshot's checkpoint.
    EXPECT_DOUBLE_EQ(cp.cpu_time, 7);
    // One and not two: the checkpoint of the snapshot is reported to the client, the rewrite after
    // the removal is not.
    EXPECT_EQ(client.checkpoints_completed, 1);
    // The power-off, then the note, then the dump, each before the end.
    size_t off = position(log, "Powering off VM.");
    size_t note = position(log, "The note.\n");
    size_t dump = position(log, "Hypervisor System Log:");
    EXPECT_LT(off, note);
    EXPECT_LT(note, dump);
    EXPECT_EQ(ended.how, "finish_message");
    EXPECT_EQ(ended.value, 1);
    EXPECT_EQ(ended.text, "Done.\n");
    EXPECT_TRUE(ended.is_notice);
    EXPECT_EQ(ended.sentence, "The sentence.");
}

// The counterpart of the order above, where END::DUMP_LOGS puts the logs after the power-off. This
// end writes them first and then powers off, and it finishes the task with status 205 while the VM
// stays registered.
TEST_F(EndTaskTest, LogsDumpedBeforeTheStopWhenAsked) {
    vm.online = true;
    END e = END::guest_out_of_memory();
    testing::internal::CaptureStderr();
    TASK_ENDED ended = carry_out(e);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_LT(position(log, "Hypervisor System Log:"), position(log, "Powering off VM."));
    EXPECT_EQ(ended.how, "finish");
    EXPECT_EQ(ended.value, 205);
    EXPECT_EQ(fake.count("unregistervm"), 0);
}

struct STOP_CASE {
    END::VM_STOP stop;
    // Parts of command lines. Each part in `run` must be found in exactly one command of the case,
    // each part in `not_run` in none.
    std::vector<const char*> run;
    std::vector<const char*> not_run;
    int checkpoints;  // checkpoints recorded
};

// The table shows that a checkpoint goes with a snapshot: both stops that take one record one
// checkpoint, and a plain power-off or a VM left alone records none. No stop by itself unregisters
// the VM.
TEST_F(EndTaskTest, EachStopDoesWhatItSays) {
    const STOP_CASE cases[] = {
        {END::LEAVE_VM, {}, {"poweroff", "savestate", "take", "unregistervm"}, 0},
        {END::POWER_OFF, {"\"kovra_test\" poweroff"}, {"savestate", "take", "unregistervm"}, 0},
        {END::SAVE_STATE, {"take kovra_1234", "savestate"}, {"poweroff", "unregistervm"}, 1},
        {END::SNAPSHOT_AND_POWER_OFF, {"take kovra_1234", "\"kovra_test\" poweroff"},
         {"savestate", "unregistervm"}, 1},
    };
    for (const STOP_CASE& c : cases) {
        SCOPED_TRACE(int(c.stop));
        // The four cases share one fixture, so the commands, the checkpoint count, the checkpoint
        // file and the VM's state are reset for each. Otherwise the power-off of one case would
        // leave the next without a running VM, and old commands would be counted again.
        fake.commands.clear();
        client.checkpoints_completed = 0;
        // In a round with no file left behind this fails without harm. After a case that saved, it
        // keeps the old checkpoint from passing for the new case's.
        unlink("vbox_checkpoint.xml");
        set_vm_state("running");
        vm.online = true;
        // The snapshot's name takes the whole seconds of this value, so 1234.5 gives the
        // kovra_1234 in the table, while the checkpoint keeps the fraction.
        d.elapsed_time = 1234.5;
        d.current_cpu_time = 99;
        // The null text is what makes has_text false below. The delay of 60 must come back
        // unchanged as the value of the temporary exit, whichever stop is put into the end
        // afterwards.
        END e = END::defer(60, nullptr, false, "Later.");
        e.stop = c.stop;
        testing::internal::CaptureStderr();
        TASK_ENDED ended = carry_out(e);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(ended.how, "temporary_exit");
        EXPECT_EQ(ended.value, 60);
        EXPECT_FALSE(ended.has_text);
        for (const char* cmd : c.run) EXPECT_EQ(fake.count(cmd), 1) << cmd;
        for (const char* cmd : c.not_run) EXPECT_EQ(fake.count(cmd), 0) << cmd;
        EXPECT_EQ(client.checkpoints_completed, c.checkpoints);
        if (c.checkpoints) {
            VBOX_CHECKPOINT cp;
            ASSERT_EQ(cp.parse(), 0);
            EXPECT_DOUBLE_EQ(cp.elapsed_time, 1234.5);
            EXPECT_DOUBLE_EQ(cp.cpu_time, 99);
        } else {
            EXPECT_FALSE(exists("vbox_checkpoint.xml"));
        }
    }
}

// The checkpoint depends on the snapshot, not on the save: when the snapshot fails, savestate
// still runs, so the VM's state is kept, but nothing is reported to the client and no file is
// written. With a snapshot that works, the SAVE_STATE case above records one checkpoint.
TEST_F(EndTaskTest, FailedSnapshotOnQuitStillSavesAndRecordsNoCheckpoint) {
    vm.online = true;
    fail_command("take", "VBoxManage: error: Details: code (0x80004005)\n");
    testing::internal::CaptureStderr();
    TASK_ENDED ended = carry_out(END::client_stop(true, client.requests()));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ended.how, "temporary_exit");
    EXPECT_GT(fake.count("savestate"), 0);
    EXPECT_EQ(client.checkpoints_completed, 0);
    EXPECT_FALSE(exists("vbox_checkpoint.xml"));
}

// The outcome an earlier run recorded is what the slot keeps: the clean-up
// writes no record of its own.
TEST_F(EndTaskTest, RecordedOutcomeIsNotWrittenAgain) {
    // The outcome exists only in memory; the test never writes it to the slot. A record file found
    // at the end could therefore come only from carry_out.
    FINAL_OUTCOME o;
    o.status = 3;
    END e = END::recorded_outcome(o, vm);
    ASSERT_TRUE(e.remove_vm);
    // Checked first because the last expectation would otherwise prove little. An end that removes
    // the VM normally records its outcome beforehand, and this flag is what tells carry_out that
    // the record is already there.
    ASSERT_TRUE(e.outcome_on_record);
    TASK_ENDED ended = carry_out(e);
    EXPECT_EQ(ended.value, 3);
    EXPECT_GT(fake.count("unregistervm"), 0);
    EXPECT_FALSE(exists(OUTCOME_RECORD_FILE));
}

TEST_F(EndTaskTest, DeferralTheClientCannotRecordEndsWithStatusZero) {
    // Makes the fake client refuse the deferral with this code, which the log must then name. The
    // task falls back to an exit without a result and with status 0. The refused request is kept
    // apart in unrecorded_deferrals, so its text can be checked although the task ended another
    // way.
    client.deferral_result = -108;
    testing::internal::CaptureStderr();
    TASK_ENDED ended = carry_out(END::unmanageable(client.requests()));
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(client.unrecorded_deferrals.size(), 1u);
    EXPECT_EQ(client.unrecorded_deferrals[0].text, UNMANAGEABLE);
    EXPECT_EQ(ended.how, "exit_without_result");
    EXPECT_EQ(ended.value, 0);
    EXPECT_EQ(ended.sentence, UNRECORDED);
    EXPECT_NE(log.find("ERROR: The request to run the task again later could not be recorded: "
                       "fopen() failed (-108). Ending the task without it."),
              std::string::npos)
        << log;
}

TEST_F(EndTaskTest, RuntimeThatDidNotStartEndsWithoutAVm) {
    // This end comes before there is a VM, so carrying it out must not reach through the null
    // pointer or run a VBoxManage command; the empty command list checks the latter. The `true`
    // passed below selects the words about a slot held by another task.
    d.vm = nullptr;
    testing::internal::CaptureStderr();
    TASK_ENDED ended = carry_out(END::runtime_not_started(-108, true));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ended.how, "exit_without_result");
    EXPECT_EQ(ended.value, 0);
    EXPECT_TRUE(fake.commands.empty());
    EXPECT_NE(log.find("ERROR: Another task holds this slot, and the request to run this task "
                       "again later could not be recorded: fopen() failed (-108). Ending the task "
                       "without it."),
              std::string::npos)
        << log;
}

// --- The sentences the decision points word -------------------------------------

struct SENTENCE_CASE {
    // Becomes the last part of the gtest name, so it must be unique in its table and made of ASCII
    // letters, digits and underscores only.
    const char* name;
    // A std::function and not a plain function pointer, because failed_start, failed_command and
    // recorded return lambdas that capture their arguments. An empty result means that the
    // decision point found no reason to end.
    std::function<std::optional<END>(DriverSlotTest&)> decide;  // arranges and decides
    const char* sentence;
};

// The classification of a failed start with `retval`, the VM log showing `log`.
std::function<std::optional<END>(DriverSlotTest&)> failed_start(int retval, const char* log) {
    // Captured by value because the lambda runs long after this call has returned: the table is
    // built before the tests start, the decision is made inside one. The log is a pointer, so
    // callers must pass text that lives as long, such as a literal.
    return [retval, log](DriverSlotTest& t) -> std::optional<END> {
        t.vm.vm_log = log;
        // The client's requests are read when the lambda runs, so a row may first set a stop in
        // t.client.asked and then call the result on t.
        return classify_start_failure(retval, t.vm, t.client.requests());
    };
}

// The classification of a start that failed with `retval` after the command
// that failed with `failed_code` printed `output` (its failure logged).
std::function<std::optional<END>(DriverSlotTest&)> failed_command(int retval, int failed_code,
                                                                  const char* output) {
    return [=](DriverSlotTest& t) -> std::optional<END> {
        // The output counts as the reason only if this code is also the one that ended the start.
        // With 0x80BB0004 in both places the missing file is named; with 0x80BB0001 here but
        // 0x80004005 as retval, the sentence gives the bare code.
        t.vm.failure_code = failed_code;
        t.vm.failure_output = output;
        return classify_start_failure(retval, t.vm, t.client.requests());
    };
}

// An earlier run's record of `status`, the guest's completion file there or not.
std::function<std::optional<END>(DriverSlotTest&)> recorded(int status, bool completion_file,
                                                            double job_duration,
                                                            const char* sentence = "") {
    return [=](DriverSlotTest& t) -> std::optional<END> {
        FINAL_OUTCOME o;
        o.status = status;
        o.sentence = sentence;
        // Writes the record as an interrupted run would have left it; recorded_outcome then reads
        // it back from the slot. A failed write is reported here and not as a wrong sentence
        // later.
        EXPECT_TRUE(record_final_outcome(o));
        t.vm.job.job_duration = job_duration;
        t.vm.job.completion_trigger_file = "done.txt";
        // The file's presence changes the words for the same status. Status 0 with the file reads
        // as the guest's own report; without it, a job_duration of 3600 reads as run time that is
        // over, and 0 leaves just "The task finished (status 0)."
        if (completion_file) write_all("shared/done.txt", std::to_string(status) + "\n");
        t.set_vm_state("poweroff");
        testing::internal::CaptureStderr();
        std::optional<END> end = recorded_outcome(t.d);
        testing::internal::GetCapturedStderr();
        return end;
    };
}

// Each row runs in a fixture of its own, so it may change the VM, the fake's rules and the slot's
// files without putting them back. The sentences are written out in full, so any change of wording
// in the driver shows up here.
const SENTENCE_CASE SENTENCES[] = {
    {"no_virtualbox",
     [](DriverSlotTest& t) {
         t.fake.on_start_failure("--version", RUN_NOT_FOUND);
         return detect_hypervisor(t.d);
     },
     "The task will be retried in 1 day: VirtualBox was not found, or it did not tell its version."},
    {"sandbox_with_window",
     [](DriverSlotTest& t) {
         t.d.aid.using_sandbox = 1;
         t.d.aid.vbox_window = 1;
         return check_vm_window(t.d);
     },
     "The task will be retried in 1 day: a client that runs as a service cannot show the VM's window."},
    {"old_virtualbox",
     [](DriverSlotTest& t) {
         t.vm.virtualbox = capabilities_from_version_answer("4.3.0");
         return check_virtualbox_version(t.d);
     },
     "The task will be retried in 1 day: this VirtualBox version does not work with vmkarta; please "
     "upgrade VirtualBox."},
    {"virtualbox_not_ready",
     [](DriverSlotTest& t) {
         t.fake.on("list hostinfo", "WARNING: The vboxdrv kernel module is not loaded.\n");
         return check_hypervisor_ready(t.d);
     },
     "The task will be retried in 1 day: VirtualBox's kernel driver is missing or does not match the "
     "running kernel; as root, \"/sbin/vboxconfig\" usually mends it (with Secure Boot, its modules must "
     "be signed first)."},
    {"virtualbox_without_character_device",
     [](DriverSlotTest& t) {
         // Host information follows the warning here, where the row above has the warning alone.
         // Both give the same end, so an otherwise good answer does not make VirtualBox count as
         // ready.
         t.fake.on("list hostinfo", "WARNING: The character device /dev/vboxdrv does not exist.\n"
                                    "Host Information:\n\nProcessor count: 4\n");
         return check_hypervisor_ready(t.d);
     },
     "The task will be retried in 1 day: VirtualBox's kernel driver is missing or does not match the "
     "running kernel; as root, \"/sbin/vboxconfig\" usually mends it (with Secure Boot, its modules must "
     "be signed first)."},
    {"kernel_driver_at_start", failed_start(E_FAIL_CODE, "VERR_VM_DRIVER_VERSION_MISMATCH (-1912)"),
     "The task will be retried in 1 day: VirtualBox's kernel driver is missing or does not match the "
     "running kernel; as root, \"/sbin/vboxconfig\" usually mends it (with Secure Boot, its modules must "
     "be signed first)."},
    {"job_malformed",
     [](DriverSlotTest& t) {
         // The memory element is never closed, so the file is not well-formed XML. The rows after
         // it are well-formed but hold a memory value that cannot be used, and their sentences
         // name the value instead of pointing to --check.
         write_all("vbox_job.xml", "<vbox_job><memory_size_mb>64</vbox_job>\n");
         return read_job_description(t.d);
     },
     "The task failed (status -112): vbox_job.xml is malformed; \"vmkarta --check\" in the slot shows "
     "where."},
    // The check refuses the same memory in the same words.
    {"job_memory_with_a_unit",
     [](DriverSlotTest& t) {
         write_all("vbox_job.xml", "<vbox_job><memory_size_mb>2 GB</memory_size_mb></vbox_job>\n");
         return read_job_description(t.d);
     },
     "The task failed (status -112): vbox_job.xml cannot be used: <memory_size_mb> \"2 GB\" is not "
     "a whole number of MB: give the VM's memory as a whole number of MB, e.g. "
     "<memory_size_mb>2048</memory_size_mb>."},
    {"job_memory_missing",
     [](DriverSlotTest& t) {
         write_all("vbox_job.xml", "<vbox_job><os_name>Linux26</os_name></vbox_job>\n");
         return read_job_description(t.d);
     },
     "The task failed (status -112): vbox_job.xml cannot be used: no <memory_size_mb> gives the "
     "VM's memory: give the VM's memory as a whole number of MB, e.g. "
     "<memory_size_mb>2048</memory_size_mb>."},
    {"job_memory_negative",
     [](DriverSlotTest& t) {
         write_all("vbox_job.xml", "<vbox_job><memory_size_mb>-64</memory_size_mb></vbox_job>\n");
         return read_job_description(t.d);
     },
     "The task failed (status -112): vbox_job.xml cannot be used: <memory_size_mb> -64 is "
     "negative: give the VM's memory as a whole number of MB, e.g. "
     "<memory_size_mb>2048</memory_size_mb>."},
    {"job_in_utf16",
     [](DriverSlotTest& t) {
         // The length of 6 is needed because the text contains zero bytes; without it the string
         // would end after "<". Each character is followed by a zero byte, which is UTF-16 with
         // the low byte first, and there is no byte order mark to announce it.
         write_all("vbox_job.xml", std::string("<\0v\0b\0", 6));
         return read_job_description(t.d);
     },
     "The task failed (status -112): vbox_job.xml cannot be used: the file is written in "
     "UTF-16 (little-endian), which vmkarta does not read: save it as UTF-8."},
    {"job_missing", [](DriverSlotTest& t) { return read_job_description(t.d); },
     "The task failed (status -108): vbox_job.xml is missing or cannot be read."},
    {"session_locked", failed_start(-2135228409, ""),
     "The task will be retried in 1 day: VirtualBox still held this task's VM from before."},
    {"client_stopped_before_the_start",
     [](DriverSlotTest& t) {
         // This row and the next fail with the same code, -1000. Only the client's request tells
         // them apart, so it has to be set before the classification reads it.
         t.client.asked.quit = true;
         return failed_start(-1000, "")(t);
     },
     "The task will be retried in 1 day: the client asked it to stop."},
    {"client_lost_before_the_start",
     [](DriverSlotTest& t) {
         t.client.asked.no_heartbeat = true;
         return failed_start(-1000, "")(t);
     },
     "The task will be retried in 1 day: the client stopped answering."},
    {"no_acceleration_for_64_bit", failed_start(-178, ""),
     "The task will be retried in 1 day: VirtualBox has no hardware virtualisation on this computer, "
     "which the VM's 64-bit system needs."},
    {"service_crashed", failed_start(-2147023174, ""),
     "The task failed (status -148): VirtualBox's service stopped answering while restoring the VM."},
    {"acceleration_off_in_bios", failed_start(E_FAIL_CODE, "VERR_VMX_MSR_LOCKED_OR_DISABLED"),
     "The task failed (status -148): hardware virtualisation is switched off in this computer's "
     "firmware; switch on Intel VT-x or AMD-V (SVM) in its BIOS or UEFI set-up, then restart the "
     "computer."},
    // VirtualBox's reason in words, the code after it; the status stays the code.
    {"missing_disk_image",
     failed_command(int(0x80BB0004u), int(0x80BB0004u),
                    "VBoxManage: error: Could not find file for the medium '/slot/vm_image.vdi' "
                    "(VERR_FILE_NOT_FOUND)\n"
                    "VBoxManage: error: Details: code VBOX_E_FILE_ERROR (0x80bb0004)\n"),
     "The task failed (status -2135228412): VirtualBox could not create or start the VM: the file "
     "/slot/vm_image.vdi is missing (VERR_FILE_NOT_FOUND, error 0x80BB0004)."},
    {"unknown_os_type",
     failed_command(int(0x80BB0001u), int(0x80BB0001u),
                    "VBoxManage: error: Guest OS type 'Linux99' is invalid\n"),
     "The task failed (status -2135228415): VirtualBox could not create or start the VM: VirtualBox "
     "does not know the OS type \"Linux99\" (error 0x80BB0001)."},
    // Words of another command than the one that ended the start are not its reason.
    {"reason_of_another_failure",
     failed_command(E_FAIL_CODE, int(0x80BB0001u),
                    "VBoxManage: error: Guest OS type 'Linux99' is invalid\n"),
     "The task failed (status -2147467259): VirtualBox could not create or start the VM (error "
     "0x80004005)."},
    {"acceleration_missing", failed_start(E_FAIL_CODE, "VERR_VMX_NO_VMX"),
     "The task failed (status -2147467259): the VM needs hardware virtualisation, which this processor "
     "lacks."},
    {"acceleration_taken", failed_start(E_FAIL_CODE, "VERR_VMX_IN_VMX_ROOT_MODE"),
     "The task will be retried in 1 day: another hypervisor, KVM, holds the processor's virtualisation "
     "features (VT-x/AMD-V); stopping its VMs and unloading its modules (as root, \"modprobe -r "
     "kvm_intel\" or \"modprobe -r kvm_amd\") frees them."},
    {"acceleration_taken_by_hyper_v",
     failed_start(E_FAIL_CODE, "VERR_NEM_MISSING_KERNEL_API_2 (VERR_NEM_MISSING_KERNEL_API_2).\n"
                               "VT-x is not available (VERR_VMX_NO_VMX).\n"),
     "The task will be retried in 1 day: Windows' Hyper-V holds the processor's virtualisation features "
     "(VT-x/AMD-V), as it does while WSL2, Memory Integrity (Core Isolation), the Virtual Machine "
     "Platform or Windows Sandbox is on; turning them off (or, as administrator, \"bcdedit /set "
     "hypervisorlaunchtype off\") and restarting the computer frees them."},
    {"host_memory_at_start", failed_start(E_FAIL_CODE, "VERR_NO_MEMORY"),
     "The task will be retried in 1 day: this computer had too little free memory for the VM."},
    {"start_refused", failed_start(E_FAIL_CODE, "Power up failed"),
     "The task failed (status -2147467259): VirtualBox could not create or start the VM (error "
     "0x80004005)."},
    {"register_only",
     [](DriverSlotTest& t) {
         // The flag decides the words: with it set, the failure -108 is put down to the stop after
         // registration and not to VirtualBox failing to create or start the VM.
         t.vm.register_only = true;
         return failed_start(-108, "")(t);
     },
     "The task failed (status -108): --register_only stops once the VM is registered."},
    {"never_online",
     [](DriverSlotTest& t) {
         // The VM stays powered off, so the wait can only end by reaching its limit, which the
         // sentence gives as 5 minutes.
         t.set_vm_state("poweroff");
         testing::internal::CaptureStderr();
         std::optional<END> end = wait_until_online(t.d);
         testing::internal::GetCapturedStderr();
         return end;
     },
     "The task will be retried in 1 day: the VM did not start running within 5 minutes."},
    // The next run after an interrupted clean-up, from a record that keeps no
    // sentence (an earlier version's): worded from its status and the slot.
    {"recorded_guest_done", recorded(0, true, 0),
     "The task finished (status 0): the guest reported that its work is done."},
    {"recorded_guest_failed", recorded(1, true, 0),
     "The task failed (status 1): the guest reported that its work failed."},
    {"recorded_run_time_over", recorded(0, false, 3600),
     "The task finished (status 0): its run time of 3600 seconds is over."},
    {"recorded_finish", recorded(0, false, 0), "The task finished (status 0)."},
    // The words the interrupted run recorded win over what the slot shows now.
    {"recorded_sentence", recorded(0, false, 3600, "The task finished (status 0): the guest shut the VM down."),
     "The task finished (status 0): the guest shut the VM down."},
    {"recorded_failure_without_sentence", recorded(-2135228412, false, 0),
     "The task failed (status -2135228412): VirtualBox could not create or start the VM (error "
     "0x80BB0004)."},
};

class SentenceTable : public DriverSlotTest, public testing::WithParamInterface<SENTENCE_CASE> {};

// Runs one row: the row gets this fixture to arrange, and returns the end it decided. Nothing is
// carried out, so only the wording is tested here; the table of last lines further down follows
// such sentences into the log.
TEST_P(SentenceTable, DecisionPointWordsItsEnd) {
    const SENTENCE_CASE& c = GetParam();
    std::optional<END> end = c.decide(*this);
    // An ASSERT, since the next line reads through the optional and must not do so when it is
    // empty.
    ASSERT_TRUE(end.has_value()) << "no end decided";
    EXPECT_EQ(end->sentence, c.sentence);
}

INSTANTIATE_TEST_SUITE_P(Ends, SentenceTable, testing::ValuesIn(SENTENCES),
                         [](const testing::TestParamInfo<SENTENCE_CASE>& info) {
                             // Names each test after its row, as in
                             // Ends/SentenceTable.DecisionPointWordsItsEnd/no_virtualbox, so that
                             // a failure points to the row and not to an index.
                             return std::string(info.param.name);
                         });

// --- The last line of the log -----------------------------------------------------

struct LAST_LINE_CASE {
    const char* name;
    // Must not return. It runs in the child process, where a return leads to the exit status 97,
    // which no row expects.
    std::function<void(DriverSlotTest&)> end;  // ends the process
    int exit_status;
    const char* last_line;                     // after the stamp and process id
};

// Turns a function that makes an END into a row's action. The parameter is a plain function
// pointer, so the lambdas given to it cannot capture anything; what they need they take from the
// fixture, and they are called only in the child.
auto carried_out = [](END (*make)(DriverSlotTest&)) {
    return [make](DriverSlotTest& t) { end_task(t.d, make(t)); };
};

// The exit status -112 as the parent reads it: POSIX keeps its low 8 bits,
// Windows the whole code.
#ifdef _WIN32
const int EXITED_MINUS_112 = -112;
#else
// -112 modulo 256: 256 - 112 = 144.
const int EXITED_MINUS_112 = 144;
#endif

const LAST_LINE_CASE LAST_LINES[] = {
    {"finish", carried_out([](DriverSlotTest&) { return END::job_unreadable(-112); }), EXITED_MINUS_112,
     "The task failed (status -112): vbox_job.xml is malformed; \"vmkarta --check\" in the slot shows "
     "where."},
    {"finish_of_a_job_naming_an_impossible_file",
     carried_out([](DriverSlotTest&) {
         // The second argument replaces the advice to run --check: the sentence becomes "cannot be
         // used:" with this text and a full stop after it, so the text itself must not end in one.
         return END::job_unreadable(-112, "the file name in <completion_trigger_file> has a part "
                                          "longer than 255 bytes, which no file system allows");
     }),
     EXITED_MINUS_112,
     "The task failed (status -112): vbox_job.xml cannot be used: the file name in "
     "<completion_trigger_file> has a part longer than 255 bytes, which no file system allows."},
    {"finish_with_message",
     carried_out([](DriverSlotTest&) {
         // The value alone makes this a failure; is_notice does not change the sentence. The
         // guest's message goes to the client, and the last line of the log must still be the
         // sentence and not "No input."
         GUEST_EXIT done;
         done.value = 1;
         done.is_notice = true;
         done.message = "No input.\n";
         return END::guest_completed(done);
     }),
     1, "The task failed (status 1): the guest reported that its work failed."},
    {"deferral",
     carried_out([](DriverSlotTest& t) {
         return END::retry_later(reason::HYPERVISOR_NOT_DETECTED, false, t.client.requests());
     }),
     0, "The task will be retried in 1 day: VirtualBox was not found, or it did not tell its version."},
    {"time_limit_already_reached",
     [](DriverSlotTest& t) {
         // The end here is only a line in the log, so the row leaves the process itself, with the
         // same status, 197, that the sentence names.
         t.vm.job.job_duration = 3600;
         write_time_limit_sentence(t.d);
         _exit(197);
     },
     197, "The task failed (exit status 197): earlier runs already used its run time of 3600 seconds."},
    // The job check says the same of a negative run time.
    {"negative_run_time",
     [](DriverSlotTest& t) {
         // A negative run time ends with the same status as one that is used up, but its sentence
         // must name the value as the mistake and not speak of earlier runs.
         t.vm.job.job_duration = -1;
         write_time_limit_sentence(t.d);
         _exit(197);
     },
     197, "The task failed (exit status 197): its run time of -1 seconds is negative, so it ends before "
          "its VM starts."},
    // Ends of the runtime's own, a deferral that could not be recorded, and a
    // runtime that could not start.
    {"slot_lock_held",
     [](DriverSlotTest&) { kovra_temporary_exit(600, "Waiting to acquire lock", false); }, 0,
     "The task will be retried in 10 minutes: another copy of the task holds this slot."},
    {"deferral_not_recorded",
     [](DriverSlotTest& t) {
         // The directory stands where the runtime wants to write its temporary file, so the real
         // deferral fails and end_task has to take its fallback, which ends with status 0.
         mkdir("kovra_temporary_exit.tmp", 0755);
         end_task(t.d, END::unmanageable(t.client.requests()));
     },
     0, UNRECORDED},
    {"slot_held_and_deferral_not_recorded",
     [](DriverSlotTest& t) {
         // As above, no VM exists yet. The second argument of runtime_not_started picks the
         // sentence: true here speaks of a slot held by another copy, false in the next row of a
         // client runtime that could not start.
         t.d.vm = nullptr;
         end_task(t.d, END::runtime_not_started(-108, true));
     },
     0,
     "The task will be retried when the client starts it again: another copy of the task holds this "
     "slot, and its request to be retried later could not be written."},
    {"runtime_not_started",
     [](DriverSlotTest& t) {
         t.d.vm = nullptr;
         end_task(t.d, END::runtime_not_started(11, false));
     },
     0, "The task will be retried when the client starts it again: the client runtime could not start."},
    {"crash",
     [](DriverSlotTest&) {
         // With the handlers installed, the signal leads to a last note and a normal exit with
         // 193. Without them the child would die of the signal, and ExitedWithCode does not accept
         // that.
         kovra_install_signal_handlers();
#ifdef _WIN32
         // A crash is an exception there, not a signal.
         *static_cast<volatile int*>(nullptr) = 0;
#else
         raise(SIGSEGV);
#endif
     },
     193, "The task failed: vmkarta ended on a fatal signal (see the lines above)."},
};

class LastLineTable : public DriverSlotTest, public testing::WithParamInterface<LAST_LINE_CASE> {};

TEST_P(LastLineTable, LastLineOfTheLogSaysHowTheTaskEnded) {
    const LAST_LINE_CASE& c = GetParam();
    // Where fork exists, the fast style forks right at EXPECT_EXIT, so the child has this
    // fixture's slot, `d` and `c` just as they stand.
    testing::FLAGS_gtest_death_test_style = "fast";
    // Where the child writes its log. Windows has no fork: there the child is
    // this program started again, which runs this test up to here in a slot
    // of its own, and keeps the path its parent put in its environment.
    const std::string log_path = in_slot("log.txt");
    // The final 0 leaves a value that is already set alone. That is how the restarted child on
    // Windows keeps its parent's path instead of putting its own slot's path there.
    setenv("VMKARTA_TEST_END_LOG", log_path.c_str(), 0);
    // The child sends its standard error to the file, takes the waits out of the runtime and swaps
    // the fake client for the real one, all without touching the parent. Status 98 means that the
    // log could not be opened and 97 that the row's action returned. The pattern is empty because
    // the output goes to the file, which leaves gtest nothing to match.
    EXPECT_EXIT(
        {
            const char* path = getenv("VMKARTA_TEST_END_LOG");
            // Binary: the lines as the driver writes them (in text mode
            // Windows' C runtime would put a CR before each LF).
            if (!path || !freopen(path, "wb", stderr)) _exit(98);
            KOVRA_RUNTIME_SEAMS seams = kovra_runtime_seams();
            seams.finish_pause = 0;
            seams.result_file_retry_wait = 0;
            set_kovra_runtime_seams(seams);
            install_end_notes();
            KOVRA_DRIVER_CLIENT real;
            d.client = &real;
            c.end(*this);
            _exit(97);
        },
        testing::ExitedWithCode(c.exit_status), "");
    // Needed because of the 0 above: the next row runs in this same process, and a path left in
    // the environment would send its log to this row's slot.
    unsetenv("VMKARTA_TEST_END_LOG");
    std::string log = read_all(log_path);
    ASSERT_FALSE(log.empty());
    // The last line must be complete. A log that stops without a line end would mean that
    // something was written after the sentence or that the sentence was cut short.
    ASSERT_EQ(log.back(), '\n') << log;
    std::string last = log.substr(0, log.size() - 1);
    // When the log has a single line, rfind gives npos, and npos + 1 wraps round to 0, so the
    // whole text is taken.
    last = last.substr(last.rfind('\n') + 1);
    // "YYYY-mm-dd HH:MM:SS (pid): " before the sentence; the crash note has
    // only the program and the process id.
    size_t colon = last.find("): ");
    // The first match is the one wanted. Many sentences contain the same three characters, as in
    // "The task failed (status 1): the guest", and a search from the end would cut the line there.
    ASSERT_NE(colon, std::string::npos) << last;
    EXPECT_EQ(last.substr(colon + 3), c.last_line) << "whole log:\n" << log;
}

INSTANTIATE_TEST_SUITE_P(Ends, LastLineTable, testing::ValuesIn(LAST_LINES),
                         [](const testing::TestParamInfo<LAST_LINE_CASE>& info) {
                             return std::string(info.param.name);
                         });

// The largest unit that divides the delay without a rest is used: 172800 is 2 times 86400 and
// gives "2 days", while 90 is no whole number of minutes and stays "90 seconds". An amount of one
// takes the singular.
TEST(EndSentence, DelaysInWholeUnits) {
    struct {
        int seconds;
        const char* text;
    } table[] = {{86400, "1 day"}, {172800, "2 days"}, {3600, "1 hour"}, {7200, "2 hours"},
                 {600, "10 minutes"}, {60, "1 minute"}, {90, "90 seconds"}, {1, "1 second"}};
    for (const auto& t : table) EXPECT_EQ(delay_text(t.seconds), t.text);
    // A delay of 0 is worded as "without delay" and not as a number of seconds. With neither a
    // reason text nor a request from the client, the sentence names the guest as the one who
    // asked.
    EXPECT_EQ(deferral_sentence(0, nullptr, false, CLIENT_REQUESTS()),
              "The task will be retried without delay: the guest asked for it.");
}

}  // namespace
