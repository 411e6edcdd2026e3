// The command runner (result codes, retries and their waits, error lines,
// trace and replay files), value quoting through the real shell, and the VM
// control object's start sequence, final clean-up and front-end launch, all
// against the fake runner unless the shell itself is the subject.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_paths.h"
#include "fake_vboxmanage_runner.h"
#include "test_files.h"
#include "kovra_api.h"
#include "runtime_state.h"
#include "vbox_vboxmanage.h"
#include "write_failures.h"

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::Not;

namespace {

// The casts wrap the unsigned codes to the negative ints that the command runner returns:
// 0x80BB0007 becomes -2135228409, the number the error line test expects in the log, and
// 0x80004005 becomes -2147467259, the exit code the trace test expects.
const int LOCKED = int(0x80BB0007u);
const int NO_SERVICE = int(0x80080005u);
const int E_FAIL = int(0x80004005u);

}  // namespace

// --- Quoting ---------------------------------------------------------------

TEST(VbmQuote, EscapesExactlyTheShellsActiveCharacters) {
    // Only the backslash, the double quote, the dollar sign and the backtick gain a backslash.
    // Single quotes, semicolons, pipes and wildcards mean nothing to a shell inside double quotes
    // and must pass unchanged. In the directory row the last backslash has to be doubled, or it
    // would escape the closing quote.
    struct Case {
        std::string value, escaped;
    } cases[] = {
        {"", ""},
        {"kovra_0123456789abcdef", "kovra_0123456789abcdef"},
        {"a \"b\"", "a \\\"b\\\""},
        {"C:\\dir\\", "C:\\\\dir\\\\"},
        {"$HOME ${x}", "\\$HOME \\${x}"},
        {"`id`", "\\`id\\`"},
        {"it's; rm -rf / | & < > * ?", "it's; rm -rf / | & < > * ?"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vbm_escape(c.value), c.escaped) << c.value;
        // Quoting is escaping plus the surrounding quotes, so an empty value still gives "" and
        // keeps its place as an argument.
        EXPECT_EQ(vbm_quote(c.value), "\"" + c.escaped + "\"") << c.value;
    }
}

class ShellQuoting : public VboxSlotTest {};

// Hostile names reach the shell as one literal argument and run nothing.
TEST_F(ShellQuoting, HostileValuesAreOneLiteralArgumentAndRunNothing) {
    // Each value tries another way out of the quotes: closing them, command substitution in both
    // spellings, a backslash already in front of an active character, a last backslash that could
    // swallow the closing quote, parameter and arithmetic expansion, and a newline that could end
    // the command.
    const std::string values[] = {
        "a\"; touch pwned; \"",
        "$(touch pwned)",
        "`touch pwned`",
        "\\\"; touch pwned; #",
        "x\\$(touch pwned)",
        "trailing backslash \\",
        "${PWD}/$((1+1))",
        "new\nline; touch pwned",
    };
    SHELL_VBOXMANAGE_RUNNER shell;
    for (const std::string& v : values) {
        std::string output;
        // Starts at a value no row expects, so a runner that leaves the status unset fails the
        // check for 0.
        int status = 99;
        // The fixed word "end" shows where the value stops. Were a value split into a and b,
        // printf would use its format again and print "a|bend|" instead of the value, a bar and
        // "end".
        ASSERT_EQ(shell.execute("printf '%s|%s' " + vbm_quote(v) + " end", output, status), 0);
        EXPECT_EQ(status, 0) << v;
        EXPECT_EQ(output, v + "|end") << v;
        // The name is relative, so this looks in the working directory, which the shell inherits
        // and where an injected touch would leave its file.
        EXPECT_FALSE(exists("pwned")) << v;
    }
}

TEST_F(ShellQuoting, ShellRunnerMergesStandardErrorInOrderAndReportsTheExitStatus) {
    SHELL_VBOXMANAGE_RUNNER shell;
    // The old text must survive in front of the new: execute() appends to the output and leaves
    // clearing it to the caller.
    std::string output = "stale";
    int status = 0;
    // Two results are kept apart here: the return value 0 says that the shell could be started,
    // while the command's own exit status, 3, comes back through the last parameter.
    ASSERT_EQ(shell.execute("sh -c 'echo one; echo two >&2; echo three; exit 3'", output, status), 0);
    EXPECT_EQ(output, "staleone\ntwo\nthree\n");
    EXPECT_EQ(status, 3);

    // Longer than one read piece.
    output.clear();
    // The format pads a single 0 to 700 digits with no newline, so a piece that is lost or doubled
    // where two reads meet changes the result.
    ASSERT_EQ(shell.execute("printf '%0700d' 0", output, status), 0);
    EXPECT_EQ(output, std::string(700, '0'));
}

// --- One attempt ------------------------------------------------------------

class CommandRunner : public VboxSlotTest {
protected:
    vboxmanage::VBOX_VM vm;
};

TEST_F(CommandRunner, AttemptCodeComesFromPrintedResultOrShellFailure) {
    // The rows fix the order in which a code is chosen. The server-unavailable text wins over
    // everything, then the first "(0x" group counts even if a later one looks more telling, and
    // only without a group do exit statuses 126 and 127 become -148. Any other status without a
    // group gives 0, as with the syntax error that exits with 2.
    struct Case {
        const char* name;
        std::string output;
        int exit_status;
        int code;
    } cases[] = {
        {"silent success", "", 0, 0},
        {"printed code", "VBoxManage: error: locked\nresult code VBOX_E_INVALID_OBJECT_STATE (0x80BB0007)\n", 1,
         LOCKED},
        {"failure status without a code", "VBoxManage: error: Syntax error\n", 2, 0},
        {"first group counts", "(0x1) and then (0x80004005)", 1, 1},
        {"group without closing parenthesis", "details (0x80004005", 1, E_FAIL},
        {"group that is not a number", "(0xZZ) (0x80004005)", 1, 0},
        {"zero code", "(0x0)", 0, 0},
        {"service crash wins over a code", "RPC_S_SERVER_UNAVAILABLE (0x80004005)", 1, int(0x800706BAu)},
        {"tool not installed", "sh: 1: VBoxManage: not found\n", 127, -148},
        {"tool not executable", "sh: 1: VBoxManage: Permission denied\n", 126, -148},
        {"killed", "", -1, 0},
    };
    for (const Case& c : cases) {
        // A rule for "" matches every command and has no use limit by default, so the previous
        // row's rule would go on answering if it stayed.
        fake.rules.clear();
        fake.on("", c.output, c.exit_status);
        std::string command = "VBoxManage -q list vms";
        std::string output = "previous";
        // A single attempt replaces the text in `output`, unlike the runner's execute(), which
        // appends; "previous" must be gone afterwards. The command is also left as given, since
        // the "VBoxManage -q " prefix is added by vbm_popen().
        EXPECT_EQ(vm.vbm_popen_raw(command, output), c.code) << c.name;
        EXPECT_EQ(output, c.output) << c.name;
        EXPECT_EQ(command, "VBoxManage -q list vms") << c.name;
    }
}

TEST_F(CommandRunner, ShellThatCannotStartGivesFopenFailureAndLogsIt) {
    // The fake reports that the shell itself could not be started, with EMFILE as the system
    // error. That is a different path from a command that runs and fails, and it has its own code,
    // -108.
    fake.on_start_failure("", EMFILE);
    std::string command = "VBoxManage -q list vms", output;
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.vbm_popen_raw(command, output), -108);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("vbm_popen popen failed! (" + std::to_string(EMFILE) + ").\n"));
}

// A missing VBoxManage must not pass for a successful command: the real shell
// says "not found" without any "(0x" group.
TEST_F(CommandRunner, MissingToolThroughTheRealShellIsExecFailure) {
    // Sets PATH to a directory without VBoxManage in front of each line, so the tool is missing
    // even on a machine that has it installed. The shell then exits with 127, which becomes -148.
    class EMPTY_PATH_SHELL : public SHELL_VBOXMANAGE_RUNNER {
    public:
        std::string dir;
        int execute(const std::string& line, std::string& output, int& status) override {
            return SHELL_VBOXMANAGE_RUNNER::execute("PATH='" + dir + "'; " + line, output, status);
        }
    } shell;
    shell.dir = slot_dir;
    set_vboxmanage_runner(&shell);
    std::string command = "VBoxManage -q --version ", output;
    EXPECT_EQ(vm.vbm_popen_raw(command, output), -148);
    EXPECT_THAT(output, HasSubstr("VBoxManage"));
    // The runner is a global pointer and `shell` is local to this test, so the fake has to go back
    // before the test returns. The checks above are EXPECTs, which do not leave the function, so
    // this line is reached when one of them fails.
    set_vboxmanage_runner(&fake);
}

// --- Retries ----------------------------------------------------------------

TEST_F(CommandRunner, RetriesAndWaitsFollowTheFailureKind) {
    struct Reply {
        std::string output;
        int exit_status;
    };
    const Reply lock = {"(0x80BB0007)", 1}, service = {"(0x80080005)", 1}, other = {"(0x80004005)", 1},
                missing = {"sh: 1: VBoxManage: not found", 127}, ok = {"done", 0};
    // At most six attempts are made, hence at most five waits. A lock or a service failure is
    // retried whatever `retry_failures` says; other codes are retried only when it is set. The
    // wait starts at 1 second and doubles on each lock or service failure from the second attempt
    // on. The mixed row shows it: other 1, lock 2, other 2, lock 4, other 4, and the sixth attempt
    // ends the series.
    struct Case {
        const char* name;
        std::vector<Reply> replies;  // the last one repeats
        bool retry_failures;
        int result;
        size_t runs;
        std::vector<double> waits;
    } cases[] = {
        {"locked six times", {lock}, false, LOCKED, 6, {1, 2, 4, 8, 16}},
        {"service down six times", {service}, false, NO_SERVICE, 6, {1, 2, 4, 8, 16}},
        {"other code, no retry", {other}, false, E_FAIL, 1, {}},
        {"other code, retry", {other}, true, E_FAIL, 6, {1, 1, 1, 1, 1}},
        {"missing tool, retry", {missing}, true, -148, 6, {1, 1, 1, 1, 1}},
        {"missing tool, no retry", {missing}, false, -148, 1, {}},
        {"lock clears", {lock, lock, ok}, false, 0, 3, {1, 2}},
        {"mixed codes double only on transient attempts",
         {other, lock, other, lock, other, lock},
         true,
         LOCKED,
         6,
         {1, 2, 2, 4, 4}},
        {"success first", {ok}, false, 0, 1, {}},
    };
    for (const Case& c : cases) {
        // The rules and both records live in the fixture and would carry over from row to row, so
        // the counts below would include earlier rows.
        fake.rules.clear();
        fake.commands.clear();
        fake.sleeps.clear();
        for (size_t i = 0; i < c.replies.size(); i++) {
            bool last = i + 1 == c.replies.size();
            // Rules are used up in the order they were added: each reply but the last answers
            // once, and the last, with -1, answers without limit. For "lock clears" that means two
            // locks and then success for good.
            fake.on("", c.replies[i].output, c.replies[i].exit_status, last ? -1 : 1);
        }
        std::string command = "list vms", output;
        EXPECT_EQ(vm.vbm_popen(command, output, "probe", false, c.retry_failures), c.result) << c.name;
        EXPECT_EQ(fake.commands.size(), c.runs) << c.name;
        EXPECT_EQ(fake.sleeps, c.waits) << c.name;
        // vbm_popen() writes the prefix into the caller's string. It must be there once, even
        // after six attempts.
        EXPECT_EQ(command, "VBoxManage -q list vms") << c.name;
    }
}

TEST_F(CommandRunner, ErrorLineCarriesCommandOutputAndEachNoteOnce) {
    // Attempts 1 and 2 find the VM locked, 3 and 4 find the service down, 5 and 6 find it locked
    // again. Both kinds are retried without being asked for, so all six attempts run and the last
    // one decides the code.
    fake.on("", "VBoxManage: error: busy (0x80BB0007)\n", 1, 2);
    fake.on("", "VBoxManage: error: gone (0x80080005)\n", 1, 2);
    fake.on("", "VBoxManage: error: busy (0x80BB0007)\n", 1);
    std::string command = "controlvm \"kovra_x\" pause", output;
    testing::internal::CaptureStderr();
    int code = vm.vbm_popen(command, output, "pause VM", true, false);
    std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(code, LOCKED);
    const std::string notes =
        "\nNotes:\n\n"
        "Another VirtualBox management application has locked the session for\n"
        "this VM. KOVRA cannot properly monitor this VM\n"
        "and so this job will be aborted.\n\n"
        "Unable to communicate with VirtualBox.  VirtualBox may need to\n"
        "be reinstalled.\n\n";
    // Only the last attempt's text is kept, followed by one note for each kind of failure in the
    // order they first appeared, although the lock was met four times.
    EXPECT_EQ(output, "VBoxManage: error: busy (0x80BB0007)\n" + notes);
    EXPECT_THAT(log, HasSubstr("): Error in pause VM for VM: -2135228409\nCommand:\n"
                               "VBoxManage -q controlvm \"kovra_x\" pause\nOutput:\n"
                               "VBoxManage: error: busy (0x80BB0007)\n" +
                               notes + "\n"));
    // The first and the last match are at the same place, so six failed attempts gave a single
    // error line.
    EXPECT_EQ(log.find("Error in"), log.rfind("Error in"));
}

TEST_F(CommandRunner, WithoutErrorLoggingNothingIsLoggedAndOutputHasNoNotes) {
    fake.on("", "(0x80BB0007)", 1);
    std::string command = "list vms", output;
    testing::internal::CaptureStderr();
    // Retries are on and the lock persists, so all the attempts fail; with error logging off they
    // must leave neither a log line nor a note in the output.
    EXPECT_EQ(vm.vbm_popen(command, output, "probe", false, true), LOCKED);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(output, "(0x80BB0007)");
}

// --- Trace and replay files -------------------------------------------------

TEST_F(CommandRunner, TraceAndReplayRecordEachTracedAttempt) {
    fake.on("--version", "5.1.2\n");
    fake.on("showvminfo", "(0x80004005)\n", 1);
    // Both of the trace heads compared below are built from this one time. That works because
    // neither command before the second head has to wait: the first succeeds and the untraced one
    // is not retried.
    const double start = fake.clock;
    std::string c1 = "--version ", c2 = "showvminfo \"kovra_x\" --machinereadable ", c3 = "list vms", out;
    EXPECT_EQ(vm.vbm_popen(c1, out, "version check", true, true), 0);
    EXPECT_EQ(vm.vbm_popen(c2, out, "VM state", false, false, false), E_FAIL);  // not traced
    testing::internal::CaptureStderr();
    // No rule matches "list vms" yet, and the fake then lets the command succeed.
    EXPECT_EQ(vm.vbm_popen(c3, out, "probe", true, false), 0);
    testing::internal::GetCapturedStderr();
    fake.on("list vms", "(0x80004005)\n", 1);
    // The call above put the prefix into `c3`; used again as it is, the string would get a second
    // one.
    c3 = "list vms";
    EXPECT_EQ(vm.vbm_popen(c3, out, "probe", false, true), E_FAIL);

    // Every attempt is recorded, not every call: one line for the version, one for the successful
    // listing and six for the failing one that is retried, eight in all. The untraced showvminfo
    // is missing.
    EXPECT_EQ(read_all("vbox_replay.txt"),
              "VBoxManage -q --version \n"
              "VBoxManage -q list vms\n"
              "VBoxManage -q list vms\n"
              "VBoxManage -q list vms\n"
              "VBoxManage -q list vms\n"
              "VBoxManage -q list vms\n"
              "VBoxManage -q list vms\n"
              "VBoxManage -q list vms\n");

    time_t t = time_t(start);
    struct tm parts;
    localtime_r(&t, &parts);
    char stamp[64];
    strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &parts);
    // The runner works inside the test's own process, so the process id in each trace head is the
    // test's.
    std::string head = std::string(stamp) + " (" + std::to_string(getpid()) + "): ";
    std::string trace = read_all("vbox_trace.txt");
    // Cuts the trace right before the second entry's "Command:" line, which leaves the whole first
    // entry and the head of the second. Comparing them exactly proves that the untraced command
    // left nothing in between.
    EXPECT_EQ(trace.substr(0, trace.find("VBoxManage -q list vms") - strlen("\nCommand: ")),
              head + "\nCommand: VBoxManage -q --version \nExit Code: 0\nOutput:\n5.1.2\n\n" + head);
    // The trace gives the code read from the output, not the shell's exit status, which was 1.
    EXPECT_THAT(trace, HasSubstr("\nCommand: VBoxManage -q list vms\nExit Code: -2147467259\nOutput:\n"
                                 "(0x80004005)\n\n"));
    EXPECT_THAT(trace, Not(HasSubstr("showvminfo")));
}

// The command goes on without its trace, and a trace that stays unwritable
// (a full disk) is said once, not for every command.
TEST_F(CommandRunner, UnopenableTraceFileChangesNothing) {
    is_write_after_failure("vbox_trace.txt");  // nothing remembered from before
    // A directory that already has the trace file's name cannot be opened for writing, which gives
    // a steady failure with errno 21.
    ASSERT_EQ(mkdir("vbox_trace.txt", 0755), 0);
    fake.on("", "(0x80004005)", 1);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 2; i++) {
        std::string command = "list vms", output;
        EXPECT_EQ(vm.vbm_popen(command, output, "probe", false, false), E_FAIL);
    }
    std::string log = testing::internal::GetCapturedStderr();
    // The replay file is written independently of the trace, so both commands are still recorded
    // in it.
    EXPECT_EQ(read_all("vbox_replay.txt"), "VBoxManage -q list vms\nVBoxManage -q list vms\n");
    const std::string line = "ERROR: Cannot write vbox_trace.txt: Is a directory (errno 21).";
    // This has to be an ASSERT: if nothing were found, npos + 1 would wrap to 0 and the search
    // below would simply start again from the beginning.
    ASSERT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << log;
}

// --- Start sequence ---------------------------------------------------------

class StartSequence : public VboxSlotTest {
protected:
    vboxmanage::VBOX_VM vm;
    // These lines are compared character by character with what the fake recorded, so the blank at
    // the end of showvminfo matters, as does its absence from startvm.
    std::string showvminfo = "VBoxManage -q showvminfo \"kovra_x\" --machinereadable ";
    std::string startvm = "VBoxManage -q startvm \"kovra_x\" --type headless";

    void SetUp() override {
        VboxSlotTest::SetUp();
        // The status flags are global and outlive the fixture. They are cleared here and again in
        // TearDown, because a test that sets them may stop at a failed ASSERT before it can reset
        // them.
        kovra_status.no_heartbeat = 0;
        kovra_status.quit_request = 0;
        vm.vm_base_name = "kovra_x";
        vm.disk_image_name = "disk.vdi";
        vm.os_name = "Linux26";
        vm.virtualbox_version = "VirtualBox VboxManage Interface (Version: 5.2.44)";
        // The VM front end writes its process id into the VM log once started.
        ASSERT_EQ(mkdir("kovra_x", 0755), 0);
        ASSERT_EQ(mkdir("kovra_x/Logs", 0755), 0);
    }
    void TearDown() override {
        kovra_status.no_heartbeat = 0;
        kovra_status.quit_request = 0;
        VboxSlotTest::TearDown();
    }
    // The rule answers without limit. A test that wants a different first answer must add its own
    // limited rule before calling this, since earlier rules are used first.
    void registered_in_state(const std::string& state) {
        fake.on("showvminfo", "name=\"kovra_x\"\nVMState=\"" + state + "\"\n");
    }
    void start_writes_pid() {
        // The log is written only when startvm is run, so a process id of 4242 shows that it was
        // read after the start and not from a file lying there before.
        fake.on("startvm", "").effect = [] { write_all("kovra_x/Logs/VBox.log", "Process ID: 4242\n"); };
    }
    // The recorded command lines that begin with one of `words` after "VBoxManage -q ".
    std::vector<std::string> commands_of(std::initializer_list<const char*> words) {
        std::vector<std::string> out;
        for (const std::string& c : fake.commands) {
            for (const char* w : words) {
                // rfind() with position 0 tests for a prefix only. A command is added once for
                // each word that matches, so no word in the list should be the beginning of
                // another.
                if (c.rfind(std::string("VBoxManage -q ") + w, 0) == 0) out.push_back(c);
            }
        }
        return out;
    }
};

TEST_F(StartSequence, RegisteredStoppedVmIsStarted) {
    registered_in_state("poweroff");
    start_writes_pid();
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.run(false), 0);
    testing::internal::GetCapturedStderr();
    // The first query asks whether the VM is registered, the second polls its state; only then
    // does the start follow.
    EXPECT_THAT(fake.commands, ElementsAre(showvminfo, showvminfo, startvm));
    EXPECT_EQ(vm.vm_name, "kovra_x");
    EXPECT_EQ(vm.vm_pid, 4242);
    EXPECT_TRUE(vm.vm_started);
}

TEST_F(StartSequence, SettingsFileLeftInTheSlotIsRegisteredAgain) {
    // The error answers just one query. After that the rule below takes over, as if registering
    // the VM had worked.
    fake.on("showvminfo", "VBoxManage: error: Could not find a registered machine named 'kovra_x'\n"
                          "VBOX_E_OBJECT_NOT_FOUND (0x80BB0001)\n", 1, 1);
    registered_in_state("saved");
    start_writes_pid();
    // This file makes the difference between registering and creating: with it the VM is
    // registered from its absolute path, without it the next test sees a createvm.
    write_all("kovra_x/kovra_x.vbox", "<VirtualBox/>\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.run(false), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_THAT(fake.commands,
                ElementsAre(showvminfo, "VBoxManage -q registervm \"" + slot_dir + "/kovra_x/kovra_x.vbox\" ",
                            showvminfo, startvm));
}

TEST_F(StartSequence, UnknownVmIsCreatedAfterItsStaleHolderIsRemoved) {
    fake.on("showvminfo", "VBOX_E_OBJECT_NOT_FOUND (0x80BB0001)\n", 1, 1);
    registered_in_state("poweroff");
    // The disk image is still attached to an earlier VM.
    fake.on("showhdinfo", "UUID: 1111\nIn use by VMs: old (UUID: 2222-old)\n");
    fake.on("snapshot", "This machine does not have any snapshots\n");
    start_writes_pid();
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.run(false), 0);
    testing::internal::GetCapturedStderr();

    std::string disk = "\"" + slot_dir + "/disk.vdi\" ";
    // Only the steps whose order matters are picked out. The old VM goes before the medium is
    // closed, and it is named by the UUID in parentheses, 2222-old, not by the disk's own 1111.
    // Here closemedium has no --delete, because the new VM still needs the image.
    EXPECT_THAT(commands_of({"showvminfo", "showhdinfo", "unregistervm", "closemedium", "createvm", "startvm"}),
                ElementsAre(showvminfo, "VBoxManage -q showhdinfo " + disk, "VBoxManage -q showhdinfo " + disk,
                            "VBoxManage -q unregistervm \"2222-old\" --delete ",
                            "VBoxManage -q closemedium disk " + disk,
                            "VBoxManage -q createvm --name \"kovra_x\" --basefolder \"" + slot_dir +
                                "\" --ostype \"" + vm.os_name + "\" --register",
                            showvminfo, startvm));
}

TEST_F(StartSequence, OutcomesBeforeTheStart) {
    // All rows begin with the registration query. A timed-out query ends the run at once, while a
    // lost heartbeat or a quit request ends it after one more query, all three with -1000. A plain
    // E_FAIL from the query does not stop the start, but the same code from the snapshot restore
    // does, and run() returns it.
    struct Case {
        const char* name;
        std::string registration;  // output of the first showvminfo
        bool register_only, restore, no_heartbeat, quit;
        std::string restore_output;
        int result;
        std::vector<std::string> expected;  // command lines after the first query
    } cases[] = {
        {"query timed out", "(0xFFFFFF4A)", false, false, false, false, "", -1000, {}},
        {"register only", "name=\"kovra_x\"\n", true, false, false, false, "", -108, {}},
        {"lost heartbeat", "name=\"kovra_x\"\n", false, false, true, false, "", -1000, {showvminfo}},
        {"quit requested", "name=\"kovra_x\"\n", false, false, false, true, "", -1000, {showvminfo}},
        {"restore then start",
         "name=\"kovra_x\"\n",
         false,
         true,
         false,
         false,
         "",
         0,
         {showvminfo, "VBoxManage -q snapshot \"kovra_x\" restorecurrent ", startvm}},
        {"failed restore is returned",
         "name=\"kovra_x\"\n",
         false,
         true,
         false,
         false,
         "(0x80004005)",
         E_FAIL,
         {showvminfo, "VBoxManage -q snapshot \"kovra_x\" restorecurrent "}},
        {"failed registration query counts as registered",
         "(0x80004005)",
         false,
         false,
         false,
         false,
         "",
         0,
         {showvminfo, startvm}},
    };
    for (const Case& c : cases) {
        fake.rules.clear();
        fake.commands.clear();
        // The row's text answers the first query only; later ones find the VM powered off. The
        // exit status can stay 0 in the failing rows, as the code is read from the text.
        fake.on("showvminfo", c.registration, 0, 1);
        registered_in_state("poweroff");
        fake.on("restorecurrent", c.restore_output);
        start_writes_pid();
        // The same VM object serves all rows, so each option is assigned in every row, including
        // when it is false.
        vm.register_only = c.register_only;
        kovra_status.no_heartbeat = c.no_heartbeat;
        kovra_status.quit_request = c.quit;
        testing::internal::CaptureStderr();
        EXPECT_EQ(vm.run(c.restore), c.result) << c.name;
        testing::internal::GetCapturedStderr();
        std::vector<std::string> expected = {showvminfo};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(fake.commands, expected) << c.name;
    }
}

TEST_F(StartSequence, RunningVmIsPoweredOffFirstAndStuckOneFails) {
    // Registration query and first poll find it running; after the power-off
    // request the next query finds it off.
    fake.on("showvminfo", "name=\"kovra_x\"\nVMState=\"running\"\n", 0, 2);
    registered_in_state("poweroff");
    start_writes_pid();
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.run(false), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_THAT(commands_of({"controlvm", "startvm"}),
                ElementsAre("VBoxManage -q controlvm \"kovra_x\" poweroff", startvm));

    // It never leaves the running state and its process is unknown, so it
    // cannot be killed either: the start gives up with -149.
    fake.rules.clear();
    fake.commands.clear();
    registered_in_state("running");
    // The first half left 4242 here, a made-up number that could belong to an unrelated process on
    // this machine.
    vm.vm_pid = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.run(false), -149);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(fake.count("startvm"), 0);
    // However often the state is polled afterwards, the power-off is requested just once.
    EXPECT_EQ(fake.count("controlvm \"kovra_x\" poweroff"), 1);
}

// --- Final clean-up ---------------------------------------------------------

TEST_F(StartSequence, CleanupDeregistersDeletingMediaThenWaitsFiveSeconds) {
    // No run() comes before this, so the name it would have set is given by hand.
    vm.vm_name = "kovra_x";
    fake.on("snapshot", "This machine does not have any snapshots\n");
    testing::internal::CaptureStderr();
    vm.cleanup();
    testing::internal::GetCapturedStderr();
    // The controller is removed and the VM unregistered before the image is closed. Unlike the
    // closemedium in the start sequence, this one has --delete and so removes the disk file as
    // well.
    EXPECT_THAT(fake.commands,
                ElementsAre("VBoxManage -q snapshot \"kovra_x\" list ",
                            "VBoxManage -q bandwidthctl \"kovra_x\" remove \"kovra_x_net\" ",
                            "VBoxManage -q storagectl \"kovra_x\" --name \"Hard Disk Controller\" --remove ",
                            "VBoxManage -q unregistervm \"kovra_x\" --delete ",
                            "VBoxManage -q closemedium disk \"" + slot_dir + "/disk.vdi\" --delete "));
    // Calling back() on an empty vector is undefined, so the test must stop here if no wait was
    // recorded.
    ASSERT_FALSE(fake.sleeps.empty());
    EXPECT_EQ(fake.sleeps.back(), 5.0);
}

// --- Slot directory and front-end launch -----------------------------------

TEST_F(StartSequence, SlotDirectoryIsTheWorkingDirectoryUpTo255Characters) {
    // The old text shows that the result is overwritten in both cases: with the path on success
    // and with "" on failure.
    std::string dir = "stale";
    EXPECT_TRUE(vm.get_slot_directory(dir));
    EXPECT_EQ(dir, slot_dir);

    std::string deep = slot_dir;
    // The path is built one level at a time, since a single name of that length would exceed the
    // usual file name limit. The loop ends at the first path longer than 255 characters.
    while (deep.size() <= 255) {
        ASSERT_EQ(mkdir((deep + "/dddddddddddddddddddddddddddddddddddddddd").c_str(), 0755), 0);
        deep += "/dddddddddddddddddddddddddddddddddddddddd";
    }
    ASSERT_EQ(chdir(deep.c_str()), 0);
    EXPECT_FALSE(vm.get_slot_directory(dir));
    EXPECT_EQ(dir, "");
    // Returns to the slot, so that whatever runs after the test does not start from the deep
    // directory.
    ASSERT_EQ(chdir(slot_dir.c_str()), 0);
}

TEST_F(StartSequence, FrontEndLaunchPassesItsArgumentListAndTracesIt) {
    // In the headless row "--vrde config" reaches the program as one argument, on a single line,
    // although in the replay and trace files it looks like two words.
    struct Case {
        bool headless;
        const char* program;
        std::string args;  // one per line, as the program received them
    } cases[] = {
        {true, "VboxHeadless.exe", "--startvm\nkovra_x\n--vrde config\n"},
        {false, "VirtualBox.exe", "--startvm\nkovra_x\n--no-startvm-errormsgbox\n"},
    };
    for (const Case& c : cases) {
        std::string script = std::string("#!/bin/sh\nprintf '%s\\n' \"$@\" > ") + c.program + ".args\n";
        write_all(c.program, script);
        // write_all() creates a plain file, which cannot be executed without this.
        ASSERT_EQ(chmod(c.program, 0755), 0);
        vm.vm_name = "kovra_x";
        vm.headless = c.headless;
        vm.vm_pid = 0;
        ASSERT_EQ(vm.launch_vboxvm(), 0);
        // A process id of 0 would make the waitpid() below wait for any child in the process
        // group, so the test stops here unless a real id was set.
        ASSERT_GT(vm.vm_pid, 0);
        int status = 0;
        // Waiting does two jobs: the argument file is complete before it is read, and the child is
        // reaped.
        ASSERT_EQ(waitpid(vm.vm_pid, &status, 0), vm.vm_pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.program;
        EXPECT_EQ(read_all(std::string(c.program) + ".args"), c.args);
    }
    EXPECT_EQ(read_all("vbox_replay.txt"),
              "VboxHeadless.exe --startvm kovra_x --vrde config\n"
              "VirtualBox.exe --startvm kovra_x --no-startvm-errormsgbox\n");
    EXPECT_THAT(read_all("vbox_trace.txt"),
                HasSubstr("\nCommand: VboxHeadless.exe --startvm kovra_x --vrde config\nExit Code: 0\nOutput:\n\n"));
    // The front end is started directly and not through the command runner, so the fake sees
    // nothing.
    EXPECT_TRUE(fake.commands.empty());

    // Without the program the child exits with the system error number.
    unlink("VboxHeadless.exe");
    vm.headless = true;
    // The launch still returns 0, because the child process exists before the program is found to
    // be missing. The failure shows only in the child's exit status.
    ASSERT_EQ(vm.launch_vboxvm(), 0);
    int status = 0;
    ASSERT_EQ(waitpid(vm.vm_pid, &status, 0), vm.vm_pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), ENOENT);
    EXPECT_EQ(vm.launch_vboxsvc(), -148);
}

// --- Against the VBoxManage stand-in ---------------------------------------

namespace {

// The real shell and clock, with every wait cut to a few milliseconds so that
// the start, power-off and clean-up waits cost no seconds.
class QUICK_SHELL_RUNNER : public SHELL_VBOXMANAGE_RUNNER {
public:
    // A wait of 5 seconds shrinks to 20 milliseconds; waits already below that stay as they are.
    void sleep(double seconds) override { SHELL_VBOXMANAGE_RUNNER::sleep(seconds > 0.02 ? 0.02 : seconds); }
};

}  // namespace

class StandInRun : public VboxSlotTest {};

// A whole start and clean-up through the real shell; the disk image's name is
// hostile, so every composer's quoting is exercised on the way.
TEST_F(StandInRun, RunCreatesAndStartsTheVmAndCleanupRemovesIt) {
    std::string bin = simulator_bin_dir();
    // This comes before any change to the environment, so a skipped test leaves nothing to
    // restore.
    if (access((bin + "/VBoxManage").c_str(), X_OK) != 0) GTEST_SKIP() << "no VBoxManage stand-in in " << bin;
    // Copied into a string because the setenv() below may invalidate the pointer getenv()
    // returned.
    std::string old_path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (bin + ":" + old_path).c_str(), 1);
    setenv("VBOX_USER_HOME", (slot_dir + "/vboxhome").c_str(), 1);
    QUICK_SHELL_RUNNER shell;
    // Declared after `shell` and therefore destroyed before it, so the runner in use is released
    // while the object still exists.
    SCOPED_VBOXMANAGE_RUNNER use(&shell);
    {
        // The inner block frees the mutex before the VM code runs; a std::mutex cannot be locked
        // twice by the same thread.
        std::lock_guard<std::mutex> guard(kovra_runtime::aid_mutex);
        kovra_runtime::aid.using_sandbox = false;
        kovra_runtime::aid.major_version = 7;
        kovra_runtime::aid.minor_version = 4;
        kovra_runtime::aid.release = 0;
        snprintf(kovra_runtime::aid.host_info.p_features, sizeof(kovra_runtime::aid.host_info.p_features),
                 "fpu vmx sse2");
    }
    const std::string disk = "disk \"$(touch pwned)\" `touch pwned` \\ end.vdi";
    write_all(disk, "not a bootable program\n");

    vboxmanage::VBOX_VM vm;
    vm.vm_base_name = "kovra_standin";
    vm.os_name = "Linux26";
    vm.memory_size_mb = 256;
    vm.cpu_count = "1";
    vm.disk_image_name = disk;
    testing::internal::CaptureStderr();
    ASSERT_EQ(vm.initialize(), 0);
    // From here to the clean-up results are only stored. A failed check cannot then skip the
    // clean-up or the restoring of the environment, and the captured log is at hand for the
    // messages.
    int started = vm.run(false);
    bool registered_while_running = vm.is_registered() == 0;
    int pid = vm.vm_pid;
    vm.poll(false);  // as the monitoring loop does: the VM is seen online
    bool online = vm.online;
    vm.cleanup();
    int after = vm.is_registered();
    std::string log = testing::internal::GetCapturedStderr();
    setenv("PATH", old_path.c_str(), 1);
    unsetenv("VBOX_USER_HOME");

    EXPECT_EQ(started, 0) << log;
    EXPECT_TRUE(registered_while_running);
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(online);
    // The same query gave 0 while the VM was registered; -161 now shows that the clean-up removed
    // it.
    EXPECT_EQ(after, -161) << log;
    EXPECT_FALSE(exists(disk)) << "the final clean-up deletes the media";
    EXPECT_FALSE(exists("pwned"));
    // The replay file holds the line as it was given to the shell, so each quote, dollar sign,
    // backtick and backslash of the disk's name appears with a backslash in front.
    EXPECT_THAT(read_all("vbox_replay.txt"), HasSubstr("\"" + slot_dir + "/disk \\\"\\$(touch pwned)\\\" \\`touch pwned\\` \\\\ end.vdi\""));
}
