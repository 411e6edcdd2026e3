// VM state polling and the run-state commands against a fake VBoxManage:
// exact command lines, the flags each state sets, the state log lines, the
// start wait for the VM's process, and the save/power-off wait that ends in a
// kill.
#include <signal.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_vboxmanage_runner.h"
#include "filesys.h"
#include "str_util.h"
#include "vm/vboxmanage.h"

#ifdef _WIN32
#include "windows_process.h"
#endif

namespace {

const std::string SHOWVMINFO = "VBoxManage -q showvminfo \"kovra_test\" --machinereadable";

std::string machine_readable(const std::string& state) {
    return "name=\"kovra_test\"\nVMStateChangeTime=\"2024-01-01T00:00:00\"\nVMState=\"" + state +
           "\"\nVMStateFile=\"\"\n";
}

class LifecycleTest : public VboxVmTest {
protected:
    // Writes the VM's execution log where VirtualBox keeps it.
    void write_vm_log(const std::string& text) {
        mkdir(in_slot("kovra_test").c_str(), 0777);
        mkdir(in_slot("kovra_test/Logs").c_str(), 0777);
        std::ofstream(in_slot("kovra_test/Logs/VBox.log"), std::ios::binary) << text;
    }
    // Polls with the state `state` answered, capturing the log lines.
    std::string poll_in(const std::string& state, bool log_state, int* result = nullptr) {
        fake.rules.clear();
        fake.on("showvminfo", machine_readable(state));
        testing::internal::CaptureStderr();
        int r = vm.poll(log_state);
        if (result) *result = r;
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(LifecycleTest, PollSetsTheFlagsOfEachState) {
    struct Case {
        const char* state;
        bool online, saving, restoring, suspended, crashed;
    } cases[] = {
        {"running", true, false, false, false, false},
        {"paused", true, false, false, true, false},
        {"starting", true, false, false, false, false},
        {"stopping", true, false, false, false, false},
        {"saving", true, true, false, false, false},
        {"restoring", true, false, true, false, false},
        {"livesnapshotting", true, false, false, false, false},
        {"deletingsnapshotlive", true, false, false, false, false},
        {"deletingsnapshotlivepaused", true, false, false, false, false},
        {"aborted", false, false, false, false, true},
        {"aborted-saved", false, false, false, false, true},  // VirtualBox 7
        {"gurumeditation", false, false, false, false, true},
        {"poweroff", false, false, false, false, false},
        {"saved", false, false, false, false, false},
    };
    for (const Case& c : cases) {
        // Start from the opposite of every expected flag, so each one is really set.
        vm.online = !c.online;
        vm.saving = !c.saving;
        vm.restoring = !c.restoring;
        vm.suspended = !c.suspended;
        vm.crashed = !c.crashed;
        int result = -1;
        poll_in(c.state, false, &result);
        EXPECT_EQ(result, 0) << c.state;
        EXPECT_EQ(vm.online, c.online) << c.state;
        EXPECT_EQ(vm.saving, c.saving) << c.state;
        EXPECT_EQ(vm.restoring, c.restoring) << c.state;
        EXPECT_EQ(vm.suspended, c.suspended) << c.state;
        EXPECT_EQ(vm.crashed, c.crashed) << c.state;
    }
    // One untraced query per poll.
    EXPECT_EQ(fake.commands, std::vector<std::string>(std::size(cases), SHOWVMINFO));
    EXPECT_FALSE(kovra_file_exists(in_slot("vbox_trace.txt").c_str()));
}

TEST_F(LifecycleTest, PollLogsStateChangesOnlyWhenAsked) {
    // Whatever earlier tests in this process left as the last logged state.
    poll_in("poweroff", true);

    std::string out = poll_in("running", true);
    EXPECT_NE(out.find("VM state change detected. (old = 'poweroff', new = 'running')"),
              std::string::npos) << out;
    EXPECT_EQ(out.find("no longer is a running state"), std::string::npos) << out;

    EXPECT_EQ(poll_in("running", true), "");
    // Without logging the state seen is not remembered as logged.
    EXPECT_EQ(poll_in("paused", false), "");
    EXPECT_EQ(poll_in("running", true), "");

    out = poll_in("poweroff", true);
    EXPECT_NE(out.find("VM is no longer is a running state. It is in 'poweroff'."),
              std::string::npos) << out;
    EXPECT_NE(out.find("VM state change detected. (old = 'running', new = 'poweroff')"),
              std::string::npos) << out;

    // A crash state is a named state: only the change is logged.
    out = poll_in("aborted", true);
    EXPECT_EQ(out.find("no longer is a running state"), std::string::npos) << out;
    EXPECT_NE(out.find("(old = 'poweroff', new = 'aborted')"), std::string::npos) << out;
}

TEST_F(LifecycleTest, FailedOrUnreadableQueryKeepsTheFlags) {
    const char* outputs[] = {
        "VBoxManage: error: Could not find a registered machine (0x80BB0001)\n",
        "name=\"kovra_test\"\n",
        "name=\"kovra_test\"\nVMState=\"runn",
        "",
    };
    for (const char* output : outputs) {
        fake.rules.clear();
        fake.commands.clear();
        fake.on("showvminfo", output);
        vm.online = true;
        vm.suspended = true;
        EXPECT_EQ(vm.poll(true), -148) << output;
        EXPECT_TRUE(vm.online);
        EXPECT_TRUE(vm.suspended);
        EXPECT_EQ(fake.commands.size(), 1u) << "not retried";
    }
}

TEST_F(LifecycleTest, PollRefreshesTheVmLogOnlyWhileOnline) {
    write_vm_log("00:00:01.000000 VERR_SVM_DISABLED\n");
    poll_in("poweroff", false);
    EXPECT_EQ(vm.vm_log, "");
    poll_in("running", false);
    EXPECT_EQ(vm.vm_log, "00:00:01.000000 VERR_SVM_DISABLED\n");
    EXPECT_TRUE(vm.is_logged_failure_vm_extensions_disabled());
    // The slot keeps a copy.
    std::string copy;
    ASSERT_EQ(read_file_string(in_slot("VBox.log").c_str(), copy), 0);
    EXPECT_EQ(copy, vm.vm_log);
}

TEST_F(LifecycleTest, PollReportsAVmProcessThatIsGone) {
    vm.vm_pid = 4242;  // no such process on the host
    EXPECT_EQ(poll_in("running", false).find("virtualbox/vboxheadless is no longer running"),
              std::string::npos) << "the VM was never started";
    vm.vm_started = true;
    EXPECT_NE(poll_in("running", false)
                  .find("Status Report: virtualbox/vboxheadless is no longer running."),
              std::string::npos);
    processes.running = {4242};
    EXPECT_EQ(poll_in("running", false).find("no longer running"), std::string::npos);
}

TEST_F(LifecycleTest, StartWaitsForTheVmProcess) {
    struct Case {
        const char* name;
        bool headless;
        const char* start_output;
        bool log_appears;  // the VM log shows its process id once startvm ran
        int result;
        size_t waits;
        const char* command;
    } cases[] = {
        {"headless", true, "VM has been successfully started.\n", true, 0, 1,
         "VBoxManage -q startvm \"kovra_test\" --type headless"},
        {"with window", false, "", true, 0, 1, "VBoxManage -q startvm \"kovra_test\""},
        {"no process id", true, "", false, -182, 46,
         "VBoxManage -q startvm \"kovra_test\" --type headless"},
        {"command fails", true, "VBoxManage: error: failed (0x80004005)\n", true, int(0x80004005u),
         0, "VBoxManage -q startvm \"kovra_test\" --type headless"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(in_slot("kovra_test/Logs/VBox.log").c_str());
        unlink(in_slot("VBox.log").c_str());
        fake.rules.clear();
        fake.commands.clear();
        fake.sleeps.clear();
        vm.vm_pid = 0;
        vm.vm_started = false;
        vm.headless = c.headless;
        bool appears = c.log_appears;
        fake.on("startvm", c.start_output).effect = [this, appears] {
            if (appears) write_vm_log("00:00:00.100000 Process ID: 4242\n00:00:00.100001 Package type: x\n");
        };

        testing::internal::CaptureStderr();
        int result = vm.start();
        std::string out = testing::internal::GetCapturedStderr();

        EXPECT_EQ(result, c.result);
        EXPECT_EQ(fake.commands, std::vector<std::string>{c.command});
        EXPECT_EQ(fake.sleeps, std::vector<double>(c.waits, 1.0));
        EXPECT_NE(out.find("Starting VM. (kovra_test, slot#"), std::string::npos) << out;
        if (c.result == 0) {
            EXPECT_EQ(vm.vm_pid, 4242);
            EXPECT_TRUE(vm.vm_started);
            EXPECT_NE(out.find("Successfully started VM. (PID = '4242')"), std::string::npos) << out;
        } else {
            EXPECT_FALSE(vm.vm_started);
            EXPECT_NE(out.find("VM failed to start."), std::string::npos) << out;
        }
    }
}

// A log text where "@filler N" stands for N bytes of log lines and "@nul"
// for a NUL byte.
std::string expand_log(const char* text) {
    std::string out, s = text;
    for (size_t i = 0; i < s.size();) {
        if (s.compare(i, 8, "@filler ") == 0) {
            size_t end = s.find_first_not_of("0123456789", i + 8);
            size_t n = std::stoul(s.substr(i + 8, end - i - 8));
            for (size_t k = 0; k < n; k++) out += (k % 64 == 63) ? '\n' : 'x';
            i = end;
        } else if (s.compare(i, 4, "@nul") == 0) {
            out += '\0';
            i += 4;
        } else {
            out += s[i++];
        }
    }
    return out;
}

TEST_F(LifecycleTest, ProcessIdComesFromTheVmLog) {
    struct Case {
        const char* log;  // null: no log at all
        int result;
        int pid;
    } cases[] = {
        {"00:00:00.1 Log opened\n00:00:00.2 Process ID: 31337\n", 0, 31337},
        {"00:00:00.2 Process ID:  77 \r\n", 0, 77},
        {"00:00:00.2 Process ID:    \n", -161, 5},
        {"00:00:00.2 Executable: /usr/bin/VBoxHeadless\n", -161, 5},
        {nullptr, -161, 5},
        // The line goes on past the first piece read; the marker straddles
        // the pieces; a NUL byte ends the text, as in a whole read.
        {"@filler 65522Process ID: 123456\n", 0, 123456},
        {"@filler 65531Process ID: 99\n", 0, 99},
        {"@filler 200000\nProcess ID: 4321\n", 0, 4321},
        {"00:00:00.1 Process ID:    \n00:00:00.2 Process ID: 8\n", -161, 5},
        {"00:00:00.1 Log\n@nul\n00:00:00.2 Process ID: 8\n", -161, 5},
        {"00:00:00.1 Process ID: 6@nul7\n", 0, 6},
    };
    for (const Case& c : cases) {
        unlink(in_slot("kovra_test/Logs/VBox.log").c_str());
        unlink(in_slot("VBox.log").c_str());
        if (c.log) write_vm_log(expand_log(c.log));
        vm.vm_pid = 5;
        EXPECT_EQ(vm.get_vm_process_id(), c.result) << (c.log ? c.log : "no log");
        EXPECT_EQ(vm.vm_pid, c.pid) << (c.log ? c.log : "no log");
    }
}

#ifdef _WIN32
// The VM process is VirtualBox's child on Windows: its exit code is read
// while the ended process is known (here a handle of the test's keeps it).
TEST_F(LifecycleTest, ExitCodeOfTheVmProcessOnly) {
    WINDOWS_START start;
    start.argv = {"cmd.exe", "/c", "exit 3"};
    WINDOWS_CHILD child;
    ASSERT_EQ(windows_start(start, child), 0u);
    ASSERT_TRUE(windows_wait(child, 30));

    // Unknown VM process: nothing is read in its place.
    vm.vm_pid = 0;
    unsigned long code = 99;
    EXPECT_EQ(vm.get_vm_exit_code(code), 0);
    EXPECT_EQ(code, 0u);

    vm.vm_pid = int(child.pid);
    EXPECT_EQ(vm.get_vm_exit_code(code), 0);
    EXPECT_EQ(code, 3u);
    // Kept once read: every later caller still gets the same code, also
    // once the process is known no more.
    windows_close(child);
    code = 99;
    EXPECT_EQ(vm.get_vm_exit_code(code), 0);
    EXPECT_EQ(code, 3u);
}
#else
TEST_F(LifecycleTest, ExitCodeOfTheVmProcessOnly) {
    pid_t child = fork();
    if (child == 0) _exit(3);
    // Wait until it has ended, leaving it to be reaped.
    siginfo_t info;
    ASSERT_EQ(waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT), 0);

    // Unknown VM process: no child of this process may be reaped in its place.
    vm.vm_pid = 0;
    unsigned long code = 99;
    EXPECT_EQ(vm.get_vm_exit_code(code), 0);
    EXPECT_EQ(code, 0u);

    vm.vm_pid = child;
    EXPECT_EQ(vm.get_vm_exit_code(code), 0);
    EXPECT_TRUE(WIFEXITED(int(code)) && WEXITSTATUS(int(code)) == 3) << code;
    // Reaped now: every later caller (the log dump, the premature-shutdown
    // status) still gets the same status.
    code = 99;
    EXPECT_EQ(vm.get_vm_exit_code(code), 0);
    EXPECT_TRUE(WIFEXITED(int(code)) && WEXITSTATUS(int(code)) == 3) << code;
}
#endif

// stop and poweroff differ only in the command and one log line.
struct STOP_KIND {
    const char* name;
    int (vboxmanage::VBOX_VM::*operation)();
    const char* first_line;
    const char* command;
    const char* not_stopped_line;
};
const STOP_KIND stop_kinds[] = {
    {"stop", &vboxmanage::VBOX_VM::stop, "Stopping VM.",
     "VBoxManage -q controlvm \"kovra_test\" savestate", "VM did not stop when requested."},
    {"poweroff", &vboxmanage::VBOX_VM::poweroff, "Powering off VM.",
     "VBoxManage -q controlvm \"kovra_test\" poweroff", "VM did not power off when requested."},
};

TEST_F(LifecycleTest, StopOfAVmThatIsNotOnlineDoesNothing) {
    for (const STOP_KIND& k : stop_kinds) {
        vm.online = false;
        testing::internal::CaptureStderr();
        EXPECT_EQ((vm.*k.operation)(), 0) << k.name;
        std::string out = testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find(k.first_line), std::string::npos) << out;
        EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line only: " << out;
    }
    EXPECT_TRUE(fake.commands.empty());
}

TEST_F(LifecycleTest, StopWaitsUntilTheVmIsOff) {
    for (const STOP_KIND& k : stop_kinds) {
        SCOPED_TRACE(k.name);
        fake.rules.clear();
        fake.commands.clear();
        fake.sleeps.clear();
        vm.online = true;
        fake.on("showvminfo", machine_readable("running"), 0, 1);
        fake.on("showvminfo", machine_readable("saving"), 0, 1);
        fake.on("showvminfo", machine_readable("poweroff"));

        testing::internal::CaptureStderr();
        EXPECT_EQ((vm.*k.operation)(), 0);
        std::string out = testing::internal::GetCapturedStderr();

        std::vector<std::string> expected = {k.command, SHOWVMINFO, SHOWVMINFO, SHOWVMINFO};
        EXPECT_EQ(fake.commands, expected);
        EXPECT_EQ(fake.sleeps, std::vector<double>(2, 1.0));
        EXPECT_FALSE(vm.online);
        EXPECT_NE(out.find("Successfully stopped VM."), std::string::npos) << out;
    }
}

TEST_F(LifecycleTest, VmThatStaysOnlineIsKilledAfterTheWait) {
    for (const STOP_KIND& k : stop_kinds) {
        SCOPED_TRACE(k.name);
        fake.rules.clear();
        fake.commands.clear();
        fake.sleeps.clear();
        fake.on("showvminfo", machine_readable("running"));
        vm.online = true;
        vm.vm_pid = 4242;
        processes.killed.clear();
        double started = fake.clock;

        testing::internal::CaptureStderr();
        int result = (vm.*k.operation)();
        std::string out = testing::internal::GetCapturedStderr();

        EXPECT_EQ(result, 0);
        double waited = fake.clock - started;
        EXPECT_GT(waited, 300.0);
        EXPECT_LE(waited, 302.0);
        EXPECT_EQ(fake.count("showvminfo"), int(fake.sleeps.size()) + 1) << "a last poll after the wait";
        EXPECT_NE(out.find(k.not_stopped_line), std::string::npos) << out;
        EXPECT_NE(out.find("VM was successfully terminated."), std::string::npos) << out;
        EXPECT_EQ(processes.killed, std::vector<int>{4242});
    }
}

// A state query of the wait cut short for the client ends the wait: each
// later one would be cut as well, for the whole wait.
TEST_F(LifecycleTest, WaitEndsWhenItsStateQueryIsCutShortForTheClient) {
    for (const STOP_KIND& k : stop_kinds) {
        SCOPED_TRACE(k.name);
        vboxmanage::VBOX_VM asked(surroundings);
        asked.vm_name = "kovra_test";
        fake.rules.clear();
        fake.commands.clear();
        fake.on_start_failure("showvminfo", RUN_CLIENT_STOP);
        asked.online = true;
        asked.vm_pid = 4242;
        processes.killed.clear();
        double started = fake.clock;
        testing::internal::CaptureStderr();
        (asked.*k.operation)();
        testing::internal::GetCapturedStderr();
        EXPECT_LT(fake.clock - started, 2.0);
        EXPECT_EQ(fake.count("showvminfo"), 1);
        EXPECT_EQ(processes.killed, std::vector<int>{4242});
    }
}

TEST_F(LifecycleTest, FailedRequestKillsAtOnceAndReportsAFailedKill) {
    for (const STOP_KIND& k : stop_kinds) {
        SCOPED_TRACE(k.name);
        fake.rules.clear();
        fake.commands.clear();
        fake.on("controlvm", "VBoxManage: error: Machine in invalid state (0x80004005)\n");
        vm.online = true;
        vm.vm_pid = 0;  // no process to kill

        testing::internal::CaptureStderr();
        int result = (vm.*k.operation)();
        std::string out = testing::internal::GetCapturedStderr();

        EXPECT_EQ(result, -164);
        EXPECT_EQ(fake.commands, std::vector<std::string>{k.command}) << "no retry, no wait";
        EXPECT_TRUE(fake.sleeps.empty());
        EXPECT_NE(out.find(k.not_stopped_line), std::string::npos) << out;
        EXPECT_NE(out.find("VM was NOT successfully terminated."), std::string::npos) << out;
    }
}

TEST_F(LifecycleTest, PauseAndResumeSetSuspendedOnSuccessAndRetry) {
    vm.suspended = false;
    EXPECT_EQ(vm.pause(), 0);
    EXPECT_TRUE(vm.suspended);
    EXPECT_EQ(vm.resume(), 0);
    EXPECT_FALSE(vm.suspended);
    std::vector<std::string> expected = {"VBoxManage -q controlvm \"kovra_test\" pause",
                                         "VBoxManage -q controlvm \"kovra_test\" resume"};
    EXPECT_EQ(fake.commands, expected);

    fake.commands.clear();
    fake.on("controlvm", "VBoxManage: error: not running (0x80004005)\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.pause(), int(0x80004005u));
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(vm.suspended);
    EXPECT_EQ(fake.count("controlvm \"kovra_test\" pause"), 6);
    EXPECT_NE(out.find("Error in pause VM for VM: "), std::string::npos) << out;
}

TEST_F(LifecycleTest, NamesAreEscapedInEveryCommand) {
    vm.vm_name = "a\"b$c`d\\e";
    const std::string q = "\"a\\\"b\\$c\\`d\\\\e\"";
    fake.on("showvminfo", machine_readable("poweroff"));
    testing::internal::CaptureStderr();
    vm.poll(false);
    vm.pause();
    vm.resume();
    vm.online = true;
    vm.stop();
    vm.online = true;
    vm.poweroff();
    vm.start();
    testing::internal::GetCapturedStderr();
    std::vector<std::string> expected = {
        "VBoxManage -q showvminfo " + q + " --machinereadable",
        "VBoxManage -q controlvm " + q + " pause",
        "VBoxManage -q controlvm " + q + " resume",
        "VBoxManage -q controlvm " + q + " savestate",
        "VBoxManage -q showvminfo " + q + " --machinereadable",
        "VBoxManage -q controlvm " + q + " poweroff",
        "VBoxManage -q showvminfo " + q + " --machinereadable",
        "VBoxManage -q startvm " + q + " --type headless",
    };
    EXPECT_EQ(fake.commands, expected);
}

}  // namespace

// A VM in guru meditation is not online, but its process still holds the
// session: without the power-off, deregistering it is refused.
TEST_F(LifecycleTest, PoweroffEndsAVmInGuruMeditation) {
    fake.on("showvminfo", machine_readable("gurumeditation"), 0, 1);
    fake.on("showvminfo", machine_readable("poweroff"));
    vm.poll(false);
    ASSERT_TRUE(vm.crashed);
    ASSERT_FALSE(vm.online);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.poweroff(), 0);
    testing::internal::GetCapturedStderr();
    std::vector<std::string> expected = {SHOWVMINFO, "VBoxManage -q controlvm \"kovra_test\" poweroff",
                                         SHOWVMINFO};
    EXPECT_EQ(fake.commands, expected);

    // An aborted VM has no process left to end.
    fake.rules.clear();
    fake.commands.clear();
    fake.on("showvminfo", machine_readable("aborted"));
    vm.poll(false);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.poweroff(), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(fake.commands, std::vector<std::string>{SHOWVMINFO});
}

namespace {

// Once a command hung, the power-off is one try within a query's limit and a
// short watch of the VM's process: no state query (each could hang a full
// limit), whatever the VM's last known state, and a VM process that stays is
// killed.
TEST_F(LifecycleTest, PowerOffOnceVirtualBoxStoppedAnsweringIsOneBoundedTry) {
    struct {
        const char* name;
        bool online;            // the state last known
        int pid;                // the VM's process, 0 unknown
        bool process_stays;     // it is still there after the try
        std::vector<int> killed;
    } cases[] = {
        {"a running VM whose process goes", true, 4242, false, {}},
        {"a running VM whose process stays", true, 4242, true, {4242}},
        {"a VM a hung start may have started", false, 0, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vboxmanage::VBOX_VM hung(surroundings);
        hung.vm_name = "kovra_test";
        fake.rules.clear();
        fake.commands.clear();
        fake.limits.clear();
        processes.killed.clear();
        processes.running.clear();
        fake.on_start_failure("showvminfo", RUN_TIMED_OUT, 1);
        testing::internal::CaptureStderr();
        hung.poll(false);
        ASSERT_TRUE(hung.virtualbox_stopped_answering());
        hung.online = c.online;
        hung.vm_pid = c.pid;
        if (c.process_stays) processes.running.push_back(c.pid);
        double started = fake.clock;
        hung.poweroff();
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(fake.commands.size(), 2u);
        EXPECT_EQ(fake.commands[1], "VBoxManage -q controlvm \"kovra_test\" poweroff");
        EXPECT_DOUBLE_EQ(fake.limits[1], surroundings.limits.read);
        EXPECT_LE(fake.clock - started, 5.0);
        EXPECT_EQ(processes.killed, c.killed);
    }
}

}  // namespace
