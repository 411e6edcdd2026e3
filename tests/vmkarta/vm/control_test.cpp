// The command runner (result codes, retries and their waits, time limits,
// error lines, trace and replay files), value quoting and the spawn runner
// that starts commands without a shell, and the VM control object's start
// sequence and final clean-up, all against the fake runner unless the spawn
// runner itself is the subject.
#ifndef _WIN32
#include <sys/ptrace.h>
#include <sys/wait.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_paths.h"
#include "fake_vboxmanage_runner.h"
#include "kovra_api.h"
#include "runtime_state.h"
#include "test_files.h"
#include "vm/child_locale.h"
#include "vm/vboxmanage.h"
#include "write_failures.h"

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::Not;

extern char** environ;

namespace {

const int LOCKED = int(0x80BB0007u);
const int NO_SERVICE = int(0x80080005u);
const int E_FAIL = int(0x80004005u);

}  // namespace

// --- Quoting ---------------------------------------------------------------

TEST(VbmQuote, EscapesExactlyTheShellsActiveCharacters) {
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
        EXPECT_EQ(vbm_quote(c.value), "\"" + c.escaped + "\"") << c.value;
    }
}

#ifndef _WIN32
// The command here is a shell script; on Windows the same cases run with a
// program of the test's own as the command (spawn_runner_test.cpp).
class SpawnRunner : public VboxSlotTest {};

// Hostile names reach the program as one literal argument and run nothing:
// no shell sees them.
TEST_F(SpawnRunner, HostileValuesAreOneLiteralArgumentAndRunNothing) {
    const std::string values[] = {
        "a\"; touch pwned; \"",
        "$(touch pwned)",
        "`touch pwned`",
        "\\\"; touch pwned; #",
        "x\\$(touch pwned)",
        "trailing backslash \\",
        "${PWD}/$((1+1))",
        "new\nline; touch pwned",
        "it's 'quoted'",
        "",
    };
    for (const std::string& v : values) {
        std::string output;
        int status = 99;
        ASSERT_EQ(SPAWN_VBOXMANAGE_RUNNER().run({"printf", "%s|", v, "end"}, 10, output, status), 0);
        EXPECT_EQ(status, 0) << v;
        EXPECT_EQ(output, v + "|end|") << v;
        EXPECT_FALSE(exists("pwned")) << v;
    }
}

#endif

// A command runs as its argument vector; its display text shows each value
// as vbm_quote does and each word as it is, joined by single blanks.
TEST(VbmCommand, RunsItsVectorAndShowsValuesQuoted) {
    struct Case {
        VBM_COMMAND command;
        std::vector<std::string> argv;
        std::string display;
    } cases[] = {
        {query({"--version"}), {"VBoxManage", "-q", "--version"}, "VBoxManage -q --version"},
        {change({"controlvm", value("kovra_x"), "pause"}), {"VBoxManage", "-q", "controlvm", "kovra_x", "pause"},
         "VBoxManage -q controlvm \"kovra_x\" pause"},
        {change({"storageattach", value("vm"), "--setuuid", value("")}),
         {"VBoxManage", "-q", "storageattach", "vm", "--setuuid", ""},
         "VBoxManage -q storageattach \"vm\" --setuuid \"\""},
        {change({"modifyvm", value("a \"b\" $HOME `id` \\"), "--memory", word(std::to_string(512))}),
         {"VBoxManage", "-q", "modifyvm", "a \"b\" $HOME `id` \\", "--memory", "512"},
         "VBoxManage -q modifyvm \"a \\\"b\\\" \\$HOME \\`id\\` \\\\\" --memory 512"},
        {query({"showhdinfo", value("/slot/two words.vdi")}), {"VBoxManage", "-q", "showhdinfo", "/slot/two words.vdi"},
         "VBoxManage -q showhdinfo \"/slot/two words.vdi\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.command.argv(), c.argv) << c.display;
        EXPECT_EQ(c.command.display(), c.display);
    }
    // Arguments appended in steps count as those given at once.
    VBM_COMMAND start = change({"startvm", value("kovra_x")});
    start << "--type" << "headless";
    EXPECT_EQ(start.display(), "VBoxManage -q startvm \"kovra_x\" --type headless");
}

#ifndef _WIN32
// The command here is a shell script; on Windows the same cases run with a
// program of the test's own as the command (spawn_runner_test.cpp).
TEST_F(SpawnRunner, MergesStandardErrorInOrderAndReportsTheExitStatus) {
    SPAWN_VBOXMANAGE_RUNNER runner;
    auto run = [&runner](const std::vector<std::string>& argv, double limit, std::string& out, int& st) {
        return runner.run(argv, limit, out, st);
    };
    std::string output = "stale";
    int status = 0;
    ASSERT_EQ(run({"sh", "-c", "echo one; echo two >&2; echo three; exit 3"}, 10, output, status), 0);
    EXPECT_EQ(output, "staleone\ntwo\nthree\n");
    EXPECT_EQ(status, 3);

    // More than one read piece.
    output.clear();
    ASSERT_EQ(run({"printf", "%070000d", "0"}, 10, output, status), 0);
    EXPECT_EQ(output, std::string(70000, '0'));

    // Killed by a signal: no exit status.
    output.clear();
    ASSERT_EQ(run({"sh", "-c", "kill -9 $$"}, 10, output, status), 0);
    EXPECT_EQ(status, -1);
}

// The command holds its output pipe only on its two output streams, and
// standard input reads nothing: no other descriptor of the runner's reaches it.
TEST_F(SpawnRunner, CommandHoldsTheOutputPipeOnlyOnItsOutputStreams) {
    SPAWN_VBOXMANAGE_RUNNER runner;
    std::string output;
    int status = 0;
    ASSERT_EQ(runner.run({"sh", "-c", "cd /proc/$$/fd && for f in *; do echo \"$f $(readlink $f)\"; done"},
                         10, output, status),
              0);
    ASSERT_EQ(status, 0) << output;
    std::map<std::string, std::string> targets;  // descriptor: what it is open on
    std::istringstream lines(output);
    for (std::string fd, target; lines >> fd >> target;) targets[fd] = target;
    ASSERT_EQ(targets.count("1"), 1u) << output;
    EXPECT_EQ(targets["0"], "/dev/null");
    EXPECT_EQ(targets["2"], targets["1"]);
    for (const auto& t : targets) {
        if (t.first == "1" || t.first == "2") continue;
        EXPECT_NE(t.second, targets["1"]) << "fd " << t.first;
    }
}

// A command that outlives its limit is ended with everything it started, and
// the attempt is a timeout that names the command and the limit.
TEST_F(SpawnRunner, CommandThatHangsIsEndedAtItsLimitWithItsProcessGroup) {
    struct Case {
        const char* name;
        const char* script;  // the "VBoxManage" on the PATH; writes its pid and its child's
    } cases[] = {
        {"ends at SIGTERM", "#!/bin/sh\necho $$ > \"$PIDS\"\nsleep 60 & echo $! >> \"$PIDS\"\nwait\n"},
        {"ignores SIGTERM", "#!/bin/sh\ntrap '' TERM\necho $$ > \"$PIDS\"\nsleep 60 & echo $! >> \"$PIDS\"\n"
                            "while :; do sleep 1; done\n"},
    };
    ASSERT_EQ(mkdir(in_slot("bin").c_str(), 0755), 0);
    std::string old_path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (slot_dir + "/bin:" + old_path).c_str(), 1);
    setenv("PIDS", in_slot("pids").c_str(), 1);
    const COMMAND_TIME_LIMITS short_limits = {0.5, 0.5, 0.5, 3};
    SPAWN_VBOXMANAGE_RUNNER runner(vboxmanage_environment(environ), short_limits);
    VM_SURROUNDINGS s = surroundings;
    s.runner = &runner;
    s.limits = short_limits;
    vboxmanage::VBOX_VM vm(s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_all(in_slot("bin/VBoxManage"), c.script);
        ASSERT_EQ(chmod(in_slot("bin/VBoxManage").c_str(), 0755), 0);
        unlink(in_slot("pids").c_str());
        VBM_COMMAND command = query({"showvminfo", value("kovra_test"), "--machinereadable"});
        std::string output;
        testing::internal::CaptureStderr();
        EXPECT_EQ(vm.vbm_popen_raw(command, output), -182);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_THAT(log, HasSubstr("ERROR: VBoxManage did not finish within its time limit of 0.5 seconds "
                                   "and was ended.\nCommand:\nVBoxManage -q showvminfo \"kovra_test\" "
                                   "--machinereadable\n"));
        std::string pids = read_all(in_slot("pids"));
        int leader = 0, child = 0;
        ASSERT_EQ(sscanf(pids.c_str(), "%d %d", &leader, &child), 2) << pids;
        // Nothing of the command is left (the leader is reaped; the sleep, in
        // the same group, was killed; a moment for init to reap it).
        EXPECT_NE(kill(leader, 0), 0);
        bool child_gone = false;
        for (int i = 0; i < 100 && !child_gone; i++) {
            std::string stat = read_all("/proc/" + std::to_string(child) + "/stat");
            child_gone = stat.empty() || stat.find(") Z ") != std::string::npos;
            if (!child_gone) usleep(20000);
        }
        EXPECT_TRUE(child_gone) << child;
    }
    setenv("PATH", old_path.c_str(), 1);
    unsetenv("PIDS");
}

// A command whose process SIGKILL does not take away (here: its exit is
// reported to a tracer that never collects it, as a process stuck in the
// kernel would never exit) is left behind after the kill's wait, said once,
// and counts as timed out: the task is not held without end.
TEST_F(SpawnRunner, ProcessThatIsNotReapedAfterSigkillIsLeftBehind) {
    const std::string pid_file = in_slot("pid");
    pid_t tracer = fork();
    ASSERT_GE(tracer, 0);
    if (tracer == 0) {
        // Seizes the command's process as soon as it names itself, then waits for nothing.
        for (int i = 0; i < 500; i++) {
            int pid = atoi(read_all(pid_file).c_str());
            if (pid > 0) {
                if (ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) != 0) _exit(2);
                write_all(pid_file + ".seized", "yes");
                for (;;) pause();
            }
            usleep(10000);
        }
        _exit(1);
    }
    const COMMAND_TIME_LIMITS limits = {1.5, 1.5, 0.2, 0.3};
    SPAWN_VBOXMANAGE_RUNNER runner(vboxmanage_environment(environ), limits);
    std::string output;
    int status = 0;
    testing::internal::CaptureStderr();
    int run = runner.run({"sh", "-c", "echo $$ > '" + pid_file + "'; exec sleep 60"}, limits.read, output, status);
    std::string log = testing::internal::GetCapturedStderr();
    bool seized = read_all(pid_file + ".seized") == "yes";
    int pid = atoi(read_all(pid_file).c_str());
    // The tracer's end hands the dead process back, to be reaped here.
    kill(tracer, SIGKILL);
    waitpid(tracer, nullptr, 0);
    if (pid > 0) waitpid(pid, nullptr, 0);
    if (!seized) GTEST_SKIP() << "this host does not let a test trace its own processes";

    EXPECT_EQ(run, RUN_TIMED_OUT);
    const std::string line = "WARNING: VBoxManage (process " + std::to_string(pid) +
                             ") did not end 0.3 seconds after SIGKILL; it is left behind.";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
}

// The real runner asks its source of the client's requests while it waits:
// a query that would sleep a minute is ended, with its process group, as
// soon as the client asks the task to stop; a command nobody interrupts runs
// to its end.
TEST(SpawnRunnerWait, QueryIsEndedWhenTheClientAsksTheTaskToStop) {
    class ASKS_QUIT : public CLIENT_STOP_SOURCE {
    public:
        CLIENT_STOP asked() override { return CLIENT_STOP::QUIT; }
    } asks_quit;
    SPAWN_VBOXMANAGE_RUNNER runner;
    std::string output;
    int status = 0;
    int run = runner.run({"sh", "-c", "exec sleep 60"}, 60, output, status, VBM_KIND::QUERY, &asks_quit);
    EXPECT_EQ(run, RUN_CLIENT_STOP);
    EXPECT_EQ(runner.run({"sh", "-c", "echo done"}, 60, output, status, VBM_KIND::QUERY, nullptr), 0);
    EXPECT_EQ(output, "done\n");
}

#endif

TEST(CommandTimeLimit, QueriesGetTheShortLimit) {
    const COMMAND_TIME_LIMITS limits;
    EXPECT_EQ(limits.of(query({"showvminfo", value("vm"), "--machinereadable"})), 60);
    EXPECT_EQ(limits.of(change({"snapshot", value("vm"), "take", "kovra_60"})), 900);
    // The kind decides, not the words: a VM named "list" is created within the long limit.
    EXPECT_EQ(limits.of(change({"createvm", "--name", value("list"), "--register"})), 900);
}

// The test knob shortens both limits only when it holds two positive numbers.
TEST(CommandTimeLimit, TestKnobSetsBothLimits) {
    struct Case {
        const char* knob;
        double read, other;
    } cases[] = {{"3,6", 3, 6}, {"0.5,2.5", 0.5, 2.5}, {"3", 60, 900}, {"0,6", 60, 900}, {"x,y", 60, 900}};
    for (const Case& c : cases) {
        setenv("VMKARTA_TEST_COMMAND_LIMITS", c.knob, 1);
        COMMAND_TIME_LIMITS limits = host_command_time_limits();
        EXPECT_EQ(limits.read, c.read) << c.knob;
        EXPECT_EQ(limits.other, c.other) << c.knob;
    }
    unsetenv("VMKARTA_TEST_COMMAND_LIMITS");
}

// --- The children's locale ----------------------------------------------------

TEST(VBoxManageLocale, UtfEightCLocaleWhereTheSystemHasItElseC) {
    EXPECT_STREQ(choose_vboxmanage_locale([](const char* name) { return strcmp(name, "C.UTF-8") == 0; }),
                 "C.UTF-8");
    EXPECT_STREQ(choose_vboxmanage_locale([](const char*) { return false; }), "C");
    EXPECT_TRUE(locale_available("C"));
    EXPECT_FALSE(locale_available("xx_NOWHERE.UTF-8"));
}

#ifndef _WIN32
// The command here is a shell script; on Windows the same cases run with a
// program of the test's own as the command (spawn_runner_test.cpp).
// Every VBoxManage runs under the chosen locale without LANGUAGE, while the
// command line traced and replayed stays the tool's own.
class ChildLocale : public VboxSlotTest {
protected:
    void SetUp() override {
        VboxSlotTest::SetUp();
        for (const char* name : {"LC_ALL", "LANGUAGE", "LANG", "PATH"}) {
            const char* v = getenv(name);
            saved.push_back({name, v ? std::string(v) : std::string(), v != nullptr});
        }
        // A volunteer's Russian desktop session.
        setenv("LC_ALL", "ru_RU.UTF-8", 1);
        setenv("LANGUAGE", "ru:en", 1);
        setenv("LANG", "ru_RU.UTF-8", 1);
    }
    void TearDown() override {
        for (const SAVED& v : saved) {
            if (v.set) {
                setenv(v.name, v.value.c_str(), 1);
            } else {
                unsetenv(v.name);
            }
        }
        VboxSlotTest::TearDown();
    }

private:
    struct SAVED {
        const char* name;
        std::string value;
        bool set;
    };
    std::vector<SAVED> saved;
};

TEST_F(ChildLocale, EveryCommandGetsTheLocaleAndNoLanguage) {
    const std::string expected = std::string("LC_ALL=") + vboxmanage_locale() + " LANGUAGE=unset LANG=ru_RU.UTF-8\n";
    std::string output;
    int status = -1;
    ASSERT_EQ(SPAWN_VBOXMANAGE_RUNNER().run({"sh", "-c", "echo \"LC_ALL=$LC_ALL LANGUAGE=${LANGUAGE-unset} LANG=$LANG\""},
                                           10, output, status),
              0);
    EXPECT_EQ(output, expected);
    // The task's own environment stays as it was.
    EXPECT_STREQ(getenv("LC_ALL"), "ru_RU.UTF-8");
    EXPECT_STREQ(getenv("LANGUAGE"), "ru:en");

    // Through the runner, with a VBoxManage of the test's own first on the PATH.
    write_all(in_slot("VBoxManage"), "#!/bin/sh\necho \"LC_ALL=$LC_ALL LANGUAGE=${LANGUAGE-unset} LANG=$LANG\"\n");
    ASSERT_EQ(chmod(in_slot("VBoxManage").c_str(), 0755), 0);
    setenv("PATH", (slot_dir + ":" + std::string(getenv("PATH"))).c_str(), 1);
    setenv("LANGUAGE", "ru", 1);
    SPAWN_VBOXMANAGE_RUNNER spawner;
    VM_SURROUNDINGS s = surroundings;
    s.runner = &spawner;
    vboxmanage::VBOX_VM vm(s);
    output.clear();
    EXPECT_EQ(vm.vbm_popen(query({"list", "hostinfo"}), output, "host info", VBM_LOG_FAILURE | VBM_RETRY), 0);
    EXPECT_EQ(output, expected);
    EXPECT_EQ(read_all(in_slot("vbox_replay.txt")), "VBoxManage -q list hostinfo\n");
    EXPECT_THAT(read_all(in_slot("vbox_trace.txt")),
                HasSubstr("\nCommand: VBoxManage -q list hostinfo\nExit Code: 0\nOutput:\n" + expected));
}

#endif

// --- One attempt ------------------------------------------------------------

class CommandRunner : public VboxSlotTest {
protected:
    vboxmanage::VBOX_VM vm{surroundings};
};

TEST_F(CommandRunner, AttemptCodeComesFromPrintedResultOrShellFailure) {
    struct Case {
        const char* name;
        std::string output;
        int exit_status;
        int code;
    } cases[] = {
        {"silent success", "", 0, 0},
        {"printed code", "VBoxManage: error: locked\nresult code VBOX_E_INVALID_OBJECT_STATE (0x80BB0007)\n", 1,
         LOCKED},
        {"failure status without a code", "VBoxManage: error: Syntax error\n", 2, VBOXMANAGE_FAILED},
        {"first group counts", "(0x1) and then (0x80004005)", 1, 1},
        {"group without closing parenthesis", "details (0x80004005", 1, E_FAIL},
        {"group that is not a number", "(0xZZ) (0x80004005)", 1, VBOXMANAGE_FAILED},
        {"zero code", "(0x0)", 0, 0},
        {"service crash wins over a code", "RPC_S_SERVER_UNAVAILABLE (0x80004005)", 1, int(0x800706BAu)},
        {"tool not installed", "sh: 1: VBoxManage: not found\n", 127, -148},
        {"tool not executable", "sh: 1: VBoxManage: Permission denied\n", 126, -148},
        {"killed", "", -1, VBOXMANAGE_FAILED},
        {"killed after its success text", "Snapshot taken. UUID: 1234\n", -1, VBOXMANAGE_FAILED},
    };
    for (const Case& c : cases) {
        fake.rules.clear();
        fake.on("", c.output, c.exit_status);
        std::string output = "previous";
        EXPECT_EQ(vm.vbm_popen_raw(query({"list", "vms"}), output), c.code) << c.name;
        EXPECT_EQ(output, c.output) << c.name;
    }
}

TEST_F(CommandRunner, CommandThatCannotStartGivesFopenFailureAndLogsIt) {
    fake.on_start_failure("", EMFILE);
    std::string output;
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.vbm_popen_raw(query({"list", "vms"}), output), -108);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("vbm_popen popen failed! (" + std::to_string(EMFILE) + ").\n"));
}

// Each attempt gets its command's limit; one ended at its limit is a timeout.
TEST_F(CommandRunner, AttemptRunsWithinItsCommandsTimeLimit) {
    std::string output;
    VBM_COMMAND save = change({"controlvm", value("kovra_test"), "savestate"});
    EXPECT_EQ(vm.vbm_popen_raw(query({"showvminfo", value("kovra_test"), "--machinereadable"}), output), 0);
    fake.on_start_failure("savestate", RUN_TIMED_OUT);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.vbm_popen_raw(save, output), -182);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(fake.limits, ElementsAre(60.0, 900.0));
    EXPECT_THAT(log, HasSubstr("ERROR: VBoxManage did not finish within its time limit of 900 seconds "
                               "and was ended.\nCommand:\nVBoxManage -q controlvm \"kovra_test\" savestate\n"));
}

#ifndef _WIN32
// The command here is a shell script; on Windows the same cases run with a
// program of the test's own as the command (spawn_runner_test.cpp).
// A missing VBoxManage must not pass for a successful command.
TEST_F(CommandRunner, MissingToolIsExecFailure) {
    SPAWN_VBOXMANAGE_RUNNER runner;
    VM_SURROUNDINGS s = surroundings;
    s.runner = &runner;
    vboxmanage::VBOX_VM spawning(s);
    std::string old_path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", slot_dir.c_str(), 1);
    std::string output;
    EXPECT_EQ(spawning.vbm_popen_raw(query({"--version"}), output), -148);
    EXPECT_THAT(output, HasSubstr("VBoxManage: not found"));
    setenv("PATH", old_path.c_str(), 1);
}

#endif

// --- Retries ----------------------------------------------------------------

TEST_F(CommandRunner, RetriesAndWaitsFollowTheFailureKind) {
    struct Reply {
        std::string output;
        int exit_status;
        int start_error = 0;  // RUN_TIMED_OUT: ended at its limit
    };
    const Reply lock = {"(0x80BB0007)", 1}, service = {"(0x80080005)", 1}, other = {"(0x80004005)", 1},
                missing = {"sh: 1: VBoxManage: not found", 127}, ok = {"done", 0},
                timed_out = {"", 0, RUN_TIMED_OUT};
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
        {"timed out, retry", {timed_out}, true, -182, 1, {}},
        {"locked, then timed out", {lock, timed_out}, true, -182, 2, {1}},
    };
    for (const Case& c : cases) {
        fake.rules.clear();
        fake.commands.clear();
        fake.sleeps.clear();
        for (size_t i = 0; i < c.replies.size(); i++) {
            bool last = i + 1 == c.replies.size();
            fake.on("", c.replies[i].output, c.replies[i].exit_status, last ? -1 : 1).start_error =
                c.replies[i].start_error;
        }
        std::string output;
        EXPECT_EQ(vm.vbm_popen(query({"list", "vms"}), output, "probe", c.retry_failures ? VBM_RETRY : VBM_QUIET),
                  c.result)
            << c.name;
        EXPECT_EQ(fake.commands.size(), c.runs) << c.name;
        EXPECT_EQ(fake.sleeps, c.waits) << c.name;
    }
}

TEST_F(CommandRunner, ErrorLineCarriesCommandOutputAndEachNoteOnce) {
    fake.on("", "VBoxManage: error: busy (0x80BB0007)\n", 1, 2);
    fake.on("", "VBoxManage: error: gone (0x80080005)\n", 1, 2);
    fake.on("", "VBoxManage: error: busy (0x80BB0007)\n", 1);
    std::string output;
    testing::internal::CaptureStderr();
    int code = vm.vbm_popen(change({"controlvm", value("kovra_x"), "pause"}), output, "pause VM", VBM_LOG_FAILURE);
    std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(code, LOCKED);
    const std::string notes =
        "\nNotes:\n\n"
        "Another VirtualBox management application has locked the session for\n"
        "this VM. KOVRA cannot properly monitor this VM\n"
        "and so this job will be aborted.\n\n"
        "Unable to communicate with VirtualBox.  VirtualBox may need to\n"
        "be reinstalled.\n\n";
    EXPECT_EQ(output, "VBoxManage: error: busy (0x80BB0007)\n" + notes);
    EXPECT_THAT(log, HasSubstr("): Error in pause VM for VM: -2135228409\nCommand:\n"
                               "VBoxManage -q controlvm \"kovra_x\" pause\nOutput:\n"
                               "VBoxManage: error: busy (0x80BB0007)\n" +
                               notes + "\n"));
    EXPECT_EQ(log.find("Error in"), log.rfind("Error in"));
    // Kept for the end's sentence, as VirtualBox printed it, without the notes.
    EXPECT_EQ(vm.failure_code, LOCKED);
    EXPECT_EQ(vm.failure_output, "VBoxManage: error: busy (0x80BB0007)\n");
}

TEST_F(CommandRunner, WithoutErrorLoggingNothingIsLoggedAndOutputHasNoNotes) {
    fake.on("", "(0x80BB0007)", 1);
    std::string output;
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.vbm_popen(query({"list", "vms"}), output, "probe", VBM_RETRY), LOCKED);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(output, "(0x80BB0007)");
    // A failure nobody logs is not the reason of an end.
    EXPECT_EQ(vm.failure_code, 0);
    EXPECT_EQ(vm.failure_output, "");
}

// --- Trace and replay files -------------------------------------------------

TEST_F(CommandRunner, TraceAndReplayRecordEachTracedAttempt) {
    fake.on("--version", "5.1.2\n");
    fake.on("showvminfo", "(0x80004005)\n", 1);
    const double start = fake.clock;
    const VBM_COMMAND c1 = query({"--version"}), c2 = query({"showvminfo", value("kovra_x"), "--machinereadable"}),
                      c3 = query({"list", "vms"});
    std::string out;
    EXPECT_EQ(vm.vbm_popen(c1, out, "version check", VBM_LOG_FAILURE | VBM_RETRY), 0);
    EXPECT_EQ(vm.vbm_popen(c2, out, "VM state", VBM_UNTRACED), E_FAIL);  // not traced
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.vbm_popen(c3, out, "probe", VBM_LOG_FAILURE), 0);
    testing::internal::GetCapturedStderr();
    fake.on("list vms", "(0x80004005)\n", 1);
    EXPECT_EQ(vm.vbm_popen(c3, out, "probe", VBM_RETRY), E_FAIL);

    EXPECT_EQ(read_all(in_slot("vbox_replay.txt")),
              "VBoxManage -q --version\n"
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
    std::string head = std::string(stamp) + " (" + std::to_string(getpid()) + "): ";
    std::string trace = read_all(in_slot("vbox_trace.txt"));
    EXPECT_EQ(trace.substr(0, trace.find("VBoxManage -q list vms") - strlen("\nCommand: ")),
              head + "\nCommand: VBoxManage -q --version\nExit Code: 0\nOutput:\n5.1.2\n\n" + head);
    EXPECT_THAT(trace, HasSubstr("\nCommand: VBoxManage -q list vms\nExit Code: -2147467259\nOutput:\n"
                                 "(0x80004005)\n\n"));
    EXPECT_THAT(trace, Not(HasSubstr("showvminfo")));
}

// The command goes on without its trace, and a trace that stays unwritable
// (a full disk) is said once, not for every command.
TEST_F(CommandRunner, UnopenableTraceFileChangesNothing) {
    is_write_after_failure("vbox_trace.txt");  // nothing remembered from before
    ASSERT_EQ(mkdir(in_slot("vbox_trace.txt").c_str(), 0755), 0);
    fake.on("", "(0x80004005)", 1);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 2; i++) {
        std::string output;
        EXPECT_EQ(vm.vbm_popen(query({"list", "vms"}), output, "probe", VBM_QUIET), E_FAIL);
    }
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_all(in_slot("vbox_replay.txt")), "VBoxManage -q list vms\nVBoxManage -q list vms\n");
#ifdef _WIN32
    // Windows refuses to open a folder for writing as access denied.
    const std::string line = "ERROR: Cannot write vbox_trace.txt: Permission denied (errno 13).";
#else
    const std::string line = "ERROR: Cannot write vbox_trace.txt: Is a directory (errno 21).";
#endif
    ASSERT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << log;
}

// --- Start sequence ---------------------------------------------------------

class StartSequence : public VboxSlotTest {
protected:
    vboxmanage::VBOX_VM vm{surroundings};
    std::string showvminfo = "VBoxManage -q showvminfo \"kovra_x\" --machinereadable";
    std::string startvm = "VBoxManage -q startvm \"kovra_x\" --type headless";

    void SetUp() override {
        VboxSlotTest::SetUp();
        kovra_status.no_heartbeat = 0;
        kovra_status.quit_request = 0;
        vm.vm_base_name = "kovra_x";
        vm.disk_image_name = "disk.vdi";
        vm.job.os_name = "Linux26";
        vm.virtualbox = capabilities_from_version_answer("5.2.44");
        // The VM front end writes its process id into the VM log once started.
        ASSERT_EQ(mkdir(in_slot("kovra_x").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(in_slot("kovra_x/Logs").c_str(), 0755), 0);
    }
    void TearDown() override {
        kovra_status.no_heartbeat = 0;
        kovra_status.quit_request = 0;
        VboxSlotTest::TearDown();
    }
    void registered_in_state(const std::string& state) {
        fake.on("showvminfo", "name=\"kovra_x\"\nVMState=\"" + state + "\"\n\"Hard Disk Controller-0-0\"=\"" +
                                  slot_dir + "/disk.vdi\"\nBandwidthGroupName1=\"kovra_x_net\"\n");
    }
    void start_writes_pid() {
        fake.on("startvm", "").effect = [this] { write_all(in_slot("kovra_x/Logs/VBox.log"), "Process ID: 4242\n"); };
    }
    // The recorded command lines that begin with one of `words` after "VBoxManage -q ".
    std::vector<std::string> commands_of(std::initializer_list<const char*> words) {
        std::vector<std::string> out;
        for (const std::string& c : fake.commands) {
            for (const char* w : words) {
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
    EXPECT_EQ(vm.run(false, no_stop_requested), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_THAT(fake.commands, ElementsAre(showvminfo, showvminfo, startvm));
    EXPECT_EQ(vm.vm_name, "kovra_x");
    EXPECT_EQ(vm.vm_pid, 4242);
    EXPECT_TRUE(vm.vm_started);
}

TEST_F(StartSequence, SettingsFileLeftInTheSlotIsRegisteredAgain) {
    fake.on("showvminfo", "VBoxManage: error: Could not find a registered machine named 'kovra_x'\n"
                          "VBOX_E_OBJECT_NOT_FOUND (0x80BB0001)\n", 1, 1);
    registered_in_state("saved");
    start_writes_pid();
    write_all(in_slot("kovra_x/kovra_x.vbox"), "<VirtualBox/>\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.run(false, no_stop_requested), 0);
    testing::internal::GetCapturedStderr();
    // Registered again, the VM is looked at as any registered VM before it starts.
    EXPECT_THAT(fake.commands,
                ElementsAre(showvminfo, "VBoxManage -q registervm \"" + slot_dir + "/kovra_x/kovra_x.vbox\"",
                            showvminfo, showvminfo, startvm));
}

// A VM that an earlier run left half built (killed during creation, or a
// creation that stopped short) is removed, its disk image kept, and built
// again instead of being started without its media.
TEST_F(StartSequence, IncompleteRegisteredVmIsRemovedAndCreatedAgain) {
    fake.on("showvminfo", "name=\"kovra_x\"\nVMState=\"poweroff\"\n\"Hard Disk Controller-0-0\"=\"none\"\n", 0, 1);
    registered_in_state("poweroff");
    fake.on("showhdinfo", "VBoxManage: error: Could not find file\nVBOX_E_FILE_ERROR (0x80BB0004)\n", 1);
    start_writes_pid();
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.run(false, no_stop_requested), 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("NOTE: The VM that an earlier run left is incomplete. Removing it (its disk "
                               "image is kept) and creating it again."));
    std::vector<std::string> removal = {
        "VBoxManage -q unregistervm \"kovra_x\" --delete",
        "VBoxManage -q closemedium disk \"" + slot_dir + "/disk.vdi\"",
    };
    auto at = std::search(fake.commands.begin(), fake.commands.end(), removal.begin(), removal.end());
    EXPECT_NE(at, fake.commands.end()) << "removed keeping the image";
    EXPECT_EQ(fake.count("--delete"), 1) << "only the VM's own files are deleted";
    EXPECT_EQ(fake.count("createvm"), 1);
    EXPECT_EQ(fake.commands.back(), startvm);
}

TEST_F(StartSequence, CompletenessIsJudgedFromWhatVirtualBoxShows) {
    vm.floppy_image_name = "vm_floppy_3.img";
    vm.iso_image_name = "vm_isocontext.iso";
    vm.cache_disk_name = "vm_cache.vdi";
    // The bandwidth group that this VirtualBox (5.2) gives every VM.
    const std::string name = "name=\"kovra_x\"\nBandwidthGroupName1=\"kovra_x_net\"\n";
    auto medium = [this](const char* controller, int port, const std::string& file) {
        return "\"" + std::string(controller) + "-" + std::to_string(port) + "-0\"=\"" + slot_dir + "/" + file +
               "\"\r\n";
    };
    const std::string disk = medium("Hard Disk Controller", 0, "disk.vdi");
    const std::string floppy = medium("Floppy Controller", 0, "vm_floppy_3.img");
    const std::string iso = medium("Hard Disk Controller", 0, "vm_isocontext.iso");
    const std::string cache = medium("Hard Disk Controller", 1, "vm_cache.vdi");
    const std::string shared = "SharedFolderNameMachineMapping2=\"shared\"\n";
    struct Case {
        const char* name;
        bool floppyio, iso, cache_disk, shared_dir;
        std::string info;
        bool complete;
    } cases[] = {
        {"disk attached", false, false, false, false, name + disk, true},
        {"no disk yet", false, false, false, false, name + "\"Hard Disk Controller-0-0\"=\"none\"\n", false},
        {"another file on the controller", false, false, false, false, name + medium("Hard Disk Controller", 0, "xdisk.vdi"), false},
        {"floppy missing", true, false, false, false, name + disk, false},
        {"floppy attached", true, false, false, false, name + disk + floppy, true},
        {"shared folder missing", false, false, false, true, name + disk, false},
        {"shared folder added last", false, false, false, true, name + disk + shared, true},
        {"ISO without its cache disk", false, true, true, false, name + iso, false},
        {"ISO and cache disk", false, true, true, false, name + iso + cache, true},
        {"ISO alone", false, true, false, false, name + iso, true},
        {"an answer about no VM judges nothing", true, false, false, true, "VBoxManage: error: busy\n", true},
    };
    for (const Case& c : cases) {
        vm.job.enable_floppyio = c.floppyio;
        vm.job.enable_isocontextualization = c.iso;
        vm.job.enable_cache_disk = c.cache_disk;
        vm.job.enable_shared_directory = c.shared_dir;
        EXPECT_EQ(vm.is_vm_complete(c.info), c.complete) << c.name;
    }
}

// A half-built VM that cannot be removed (its removal died twice) defers
// the start: a VM of the same name would be refused. A registration query
// that died judges nothing, and the start goes no further.
TEST_F(StartSequence, HalfBuiltVmThatCannotBeRemovedDefersTheStart) {
    fake.on("showvminfo", "name=\"kovra_x\"\nVMState=\"running\"\n\"Hard Disk Controller-0-0\"=\"none\"\n", 0, 2);
    registered_in_state("poweroff");
    fake.on("unregistervm", "", -1);
    fake.on("snapshot", "This machine does not have any snapshots\n", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.run(false, no_stop_requested), VM_RUN_DEFERRED);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fake.count("unregistervm \"kovra_x\" --delete"), 2);
    EXPECT_EQ(fake.count("controlvm \"kovra_x\" poweroff"), 1) << "a running half-built VM is powered off first";
    EXPECT_EQ(fake.count("createvm"), 0);
    EXPECT_EQ(fake.count("startvm"), 0);
    EXPECT_THAT(log, HasSubstr("The VM could not be removed from VirtualBox (" + std::to_string(VBOXMANAGE_FAILED) + ")."));

    fake.rules.clear();
    fake.commands.clear();
    fake.on("showvminfo", "", -1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.run(false, no_stop_requested), VBOXMANAGE_FAILED);
    testing::internal::GetCapturedStderr();
    EXPECT_THAT(fake.commands, ElementsAre(showvminfo));
}

// The steps after the disk: a run killed after any of them leaves a VM that
// must not pass for built.
TEST_F(StartSequence, CompletenessCoversEveryStepAfterTheDisk) {
    const std::string additions = "/opt/VirtualBox/VBoxGuestAdditions.iso";
    const std::string disk = "name=\"kovra_x\"\n\"Hard Disk Controller-0-0\"=\"" + slot_dir + "/disk.vdi\"\n";
    const std::string dvd = "\"Hard Disk Controller-1-0\"=\"" + additions + "\"\n";
    const std::string group = "BandwidthGroupName1=\"kovra_x_net\"\n";
    const std::string web = "Forwarding(0)=\"tcp_5000_80,tcp,127.0.0.1,5000,,80\"\n";
    const std::string extra = "Forwarding(1)=\"tcp_6000_22,tcp,127.0.0.1,6000,,22\"\n";
    const std::string vrde = "vrde=\"on\"\n";
    struct Case {
        const char* name;
        int web_host_port;  // 0: no earlier run recorded it
        int desktop_port;
        std::string info;
        bool complete;
    } cases[] = {
        {"every step", 5000, 3390, disk + dvd + group + web + extra + vrde, true},
        {"killed after the disk", 5000, 3390, disk, false},
        {"killed after the guest additions", 5000, 3390, disk + dvd, false},
        {"killed after the bandwidth group", 5000, 3390, disk + dvd + group, false},
        {"killed after the first port forward", 5000, 3390, disk + dvd + group + web, false},
        {"killed after the last port forward", 5000, 3390, disk + dvd + group + web + extra, false},
        {"the web port forward of another host port", 5001, 3390, disk + dvd + group + web + extra + vrde, false},
        {"the web API's host port never recorded", 0, 3390, disk + dvd + group + web + extra + vrde, false},
        {"the remote desktop's port never recorded", 5000, 0, disk + dvd + group + web + extra + vrde, false},
    };
    vm.virtualbox = capabilities_from_version_answer("7.2.6");  // its remote desktop server is built in
    vm.virtualbox_guest_additions = additions;
    vm.job.enable_network = true;
    vm.job.enable_remotedesktop = true;
    vm.job.pf_guest_port = 80;
    VBOX_PORT_FORWARD pf;
    pf.host_port = 6000;
    pf.guest_port = 22;
    pf.is_remote = false;
    vm.job.port_forwards = {pf};
    for (const Case& c : cases) {
        vm.job.pf_host_port = c.web_host_port;
        vm.remote_desktop_port = c.desktop_port;
        EXPECT_EQ(vm.is_vm_complete(c.info), c.complete) << c.name;
    }
    EXPECT_TRUE(fake.commands.empty()) << "judged from the answer alone";
}

// VirtualBox on Windows lists media by paths with backslashes, doubled in
// its machine-readable listing; a VM built there is as complete as here.
TEST_F(StartSequence, CompletenessReadsWindowsPaths) {
    const std::string additions = "C:\\Program Files\\Oracle\\VirtualBox\\VBoxGuestAdditions.iso";
    const std::string listed_additions = "C:\\\\Program Files\\\\Oracle\\\\VirtualBox\\\\VBoxGuestAdditions.iso";
    const std::string name = "name=\"kovra_x\"\r\nBandwidthGroupName1=\"kovra_x_net\"\r\n";
    const std::string disk = "\"Hard Disk Controller-0-0\"=\"C:\\\\slots\\\\3\\\\disk.vdi\"\r\n";
    const std::string dvd = "\"Hard Disk Controller-1-0\"=\"" + listed_additions + "\"\r\n";
    const std::string lookalike = "\"Hard Disk Controller-0-0\"=\"C:\\\\slots\\\\3\\\\xdisk.vdi\"\r\n";
    vm.virtualbox_guest_additions = additions;
    struct Case {
        const char* name;
        std::string info;
        bool complete;
    } cases[] = {
        {"disk and guest additions", name + disk + dvd, true},
        {"guest additions missing", name + disk, false},
        {"a file whose name only ends like the disk's", name + lookalike + dvd, false},
    };
    for (const Case& c : cases) EXPECT_EQ(vm.is_vm_complete(c.info), c.complete) << c.name;
}

TEST_F(StartSequence, UnknownVmIsCreatedAfterItsStaleHolderIsRemoved) {
    fake.on("showvminfo", "VBOX_E_OBJECT_NOT_FOUND (0x80BB0001)\n", 1, 1);
    registered_in_state("poweroff");
    // The disk image is still attached to an earlier VM.
    fake.on("showhdinfo", "UUID: 1111\nIn use by VMs: old (UUID: 2222-old)\n");
    fake.on("snapshot", "This machine does not have any snapshots\n");
    start_writes_pid();
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.run(false, no_stop_requested), 0);
    testing::internal::GetCapturedStderr();

    std::string disk = "\"" + slot_dir + "/disk.vdi\"";
    EXPECT_THAT(commands_of({"showvminfo", "showhdinfo", "unregistervm", "closemedium", "createvm", "startvm"}),
                ElementsAre(showvminfo, "VBoxManage -q showhdinfo " + disk, "VBoxManage -q showhdinfo " + disk,
                            "VBoxManage -q unregistervm \"2222-old\" --delete",
                            "VBoxManage -q closemedium disk " + disk,
                            "VBoxManage -q createvm --name \"kovra_x\" --basefolder \"" + slot_dir +
                                "\" --ostype \"" + vm.job.os_name + "\" --register",
                            showvminfo, startvm));
}

TEST_F(StartSequence, OutcomesBeforeTheStart) {
    const std::string complete = "name=\"kovra_x\"\n\"Hard Disk Controller-0-0\"=\"" + slot_dir +
                                 "/disk.vdi\"\nBandwidthGroupName1=\"kovra_x_net\"\n";
    struct Case {
        const char* name;
        std::string registration;  // output of the first showvminfo
        bool register_only, restore, no_heartbeat, quit;
        std::string restore_output;
        int result;
        std::vector<std::string> expected;  // command lines after the first query
    } cases[] = {
        {"register only", complete, true, false, false, false, "", -108, {}},
        {"lost heartbeat", complete, false, false, true, false, "", -1000, {showvminfo}},
        {"quit requested", complete, false, false, false, true, "", -1000, {showvminfo}},
        {"restore then start",
         complete,
         false,
         true,
         false,
         false,
         "",
         0,
         {showvminfo, "VBoxManage -q snapshot \"kovra_x\" restorecurrent", startvm}},
        {"failed restore is returned",
         complete,
         false,
         true,
         false,
         false,
         "(0x80004005)",
         E_FAIL,
         {showvminfo, "VBoxManage -q snapshot \"kovra_x\" restorecurrent"}},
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
        fake.on("showvminfo", c.registration, 0, 1);
        registered_in_state("poweroff");
        fake.on("restorecurrent", c.restore_output);
        start_writes_pid();
        vm.register_only = c.register_only;
        bool stop = c.no_heartbeat || c.quit;
        testing::internal::CaptureStderr();
        EXPECT_EQ(vm.run(c.restore, [stop] { return stop; }), c.result) << c.name;
        testing::internal::GetCapturedStderr();
        std::vector<std::string> expected = {showvminfo};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(fake.commands, expected) << c.name;
    }
}

// Whichever step's command VirtualBox leaves unanswered, the command is not
// run again and the sequence defers at once: no later step, no start.
TEST_F(StartSequence, CommandThatReachesItsLimitDefersTheStartAtAnyStep) {
    struct Case {
        const char* name;
        bool registered;      // VirtualBox knows the VM
        const char* hangs;    // the command that reaches its limit
    } cases[] = {
        {"registration query", false, "showvminfo"},
        {"disk image query", false, "showhdinfo"},
        {"machine creation", false, "createvm"},
        {"a device switch that may fail", false, "--usb off"},
        {"state query before the start", true, "showvminfo"},
        {"the start itself", true, "startvm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vboxmanage::VBOX_VM fresh(surroundings);
        fresh.vm_base_name = "kovra_x";
        fresh.disk_image_name = "disk.vdi";
        fresh.job.os_name = "Linux26";
        fake.rules.clear();
        fake.commands.clear();
        // The state query before the start is the second showvminfo.
        if (c.registered && std::string(c.hangs) == "showvminfo") fake.on("showvminfo", "", 0, 1);
        fake.on_start_failure(c.hangs, RUN_TIMED_OUT, 1);
        if (c.registered) {
            registered_in_state("poweroff");
        } else {
            fake.on("showvminfo", "VBOX_E_OBJECT_NOT_FOUND", 1);
            fake.on("showhdinfo", "VBOX_E_FILE_ERROR", 1);
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(fresh.run(false, no_stop_requested), VM_RUN_DEFERRED);
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(fresh.virtualbox_stopped_answering());
        EXPECT_EQ(fake.count(c.hangs), c.registered && std::string(c.hangs) == "showvminfo" ? 2 : 1);
        if (std::string(c.hangs) != "startvm") {
            EXPECT_EQ(fake.count("startvm"), 0);
        }
        // Nothing runs after the command that hung, but what a step that may
        // fail goes on with inside the build.
        if (std::string(c.hangs) != "--usb off") {
            EXPECT_NE(fake.commands.back().find(c.hangs), std::string::npos) << fake.commands.back();
        }
    }
}

// A start whose VM process never shows keeps its own code: VirtualBox
// answered every command.
TEST_F(StartSequence, VmProcessThatNeverAppearsIsNoUnansweredCommand) {
    registered_in_state("poweroff");
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.run(false, no_stop_requested), -182);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(vm.virtualbox_stopped_answering());
    EXPECT_EQ(fake.count("startvm"), 1);
}

TEST_F(StartSequence, RunningVmIsPoweredOffFirstAndStuckOneFails) {
    // Registration query and first poll find it running; after the power-off
    // request the next query finds it off.
    fake.on("showvminfo", "name=\"kovra_x\"\nVMState=\"running\"\n", 0, 2);
    registered_in_state("poweroff");
    start_writes_pid();
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.run(false, no_stop_requested), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_THAT(commands_of({"controlvm", "startvm"}),
                ElementsAre("VBoxManage -q controlvm \"kovra_x\" poweroff", startvm));

    // It never leaves the running state and its process is unknown, so it
    // cannot be killed either: the start gives up with -149.
    fake.rules.clear();
    fake.commands.clear();
    registered_in_state("running");
    vm.vm_pid = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.run(false, no_stop_requested), -149);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(fake.count("startvm"), 0);
    EXPECT_EQ(fake.count("controlvm \"kovra_x\" poweroff"), 1);
}

// --- Final clean-up ---------------------------------------------------------

TEST_F(StartSequence, CleanupDeregistersDeletingMediaThenWaitsFiveSeconds) {
    vm.vm_name = "kovra_x";
    fake.on("snapshot", "This machine does not have any snapshots\n");
    testing::internal::CaptureStderr();
    vm.cleanup();
    testing::internal::GetCapturedStderr();
    EXPECT_THAT(fake.commands,
                ElementsAre("VBoxManage -q snapshot \"kovra_x\" list",
                            "VBoxManage -q bandwidthctl \"kovra_x\" remove \"kovra_x_net\"",
                            "VBoxManage -q storagectl \"kovra_x\" --name \"Hard Disk Controller\" --remove",
                            "VBoxManage -q unregistervm \"kovra_x\" --delete",
                            "VBoxManage -q closemedium disk \"" + slot_dir + "/disk.vdi\" --delete"));
    ASSERT_FALSE(fake.sleeps.empty());
    EXPECT_EQ(fake.sleeps.back(), 5.0);
}

// --- Slot directory ------------------------------------------------------

TEST_F(StartSequence, SlotDirectoryIsTheOneHandedIn) {
    std::string dir = "stale";
    EXPECT_TRUE(vm.get_slot_directory(dir));
    EXPECT_EQ(dir, slot_dir);
    // The working directory plays no part.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_NE(dir, std::string(cwd));

    VM_SURROUNDINGS none = surroundings;
    none.slot_directory.clear();
    vboxmanage::VBOX_VM unplaced(none);
    EXPECT_FALSE(unplaced.get_slot_directory(dir));
    EXPECT_EQ(dir, "");
}

#ifndef _WIN32
// The stand-ins run here as POSIX programs; the Windows ones are shown by the
// Windows end-to-end set.
// --- Against the VBoxManage stand-in ---------------------------------------

namespace {

// The real clock, with every wait cut to a few milliseconds so that the
// start, power-off and clean-up waits cost no seconds.
class QUICK_CLOCK : public SYSTEM_CLOCK {
public:
    void sleep(double seconds) override { SYSTEM_CLOCK::sleep(seconds > 0.02 ? 0.02 : seconds); }
};

}  // namespace

class StandInRun : public VboxSlotTest {};

// A whole start and clean-up through the real runner; the disk image's name is
// hostile, so every composer's quoting is exercised on the way.
TEST_F(StandInRun, RunCreatesAndStartsTheVmAndCleanupRemovesIt) {
    std::string bin = simulator_bin_dir();
    if (access((bin + "/VBoxManage").c_str(), X_OK) != 0) GTEST_SKIP() << "no VBoxManage stand-in in " << bin;
    std::string old_path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (bin + ":" + old_path).c_str(), 1);
    setenv("VBOX_USER_HOME", (slot_dir + "/vboxhome").c_str(), 1);
    SPAWN_VBOXMANAGE_RUNNER spawner;
    QUICK_CLOCK quick;
    HOST_PROCESS_CONTROL host;
    VM_SURROUNDINGS s = surroundings;
    s.runner = &spawner;
    s.clock = &quick;
    s.processes = &host;
    s.virtualbox_home = slot_dir + "/vboxhome";
    const std::string disk = "disk \"$(touch pwned)\" `touch pwned` \\ end.vdi";
    write_all(in_slot(disk), "not a bootable program\n");

    vboxmanage::VBOX_VM vm(s);
    vm.task.client_version = {7, 4, 0};
    vm.task.processor_features = "fpu vmx sse2";
    vm.vm_base_name = "kovra_standin";
    vm.job.os_name = "Linux26";
    vm.job.memory_size_mb = 256;
    vm.cpu_count = "1";
    vm.disk_image_name = disk;
    testing::internal::CaptureStderr();
    ASSERT_EQ(vm.initialize(), 0);
    int started = vm.run(false, no_stop_requested);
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
    EXPECT_EQ(after, -161) << log;
    EXPECT_FALSE(exists(in_slot(disk))) << "the final clean-up deletes the media";
    EXPECT_FALSE(exists(in_slot("pwned")));
    EXPECT_FALSE(exists("pwned"));
    EXPECT_THAT(read_all(in_slot("vbox_replay.txt")), HasSubstr("\"" + slot_dir + "/disk \\\"\\$(touch pwned)\\\" \\`touch pwned\\` \\\\ end.vdi\""));
}
#endif
