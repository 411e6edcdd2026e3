// How a command's end is read: from its exit as well as from what it printed.
// A VBoxManage killed by a signal or refused without a code is
// VBOXMANAGE_FAILED, never a success; it is retried where the operation
// retries, and each operation still recognises the code-less answers that
// mean something of their own (nothing to do, no snapshot).
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_vboxmanage_runner.h"
#include "vm/vboxmanage.h"

namespace {

using testing::HasSubstr;
using testing::Not;

const int E_FAIL = int(0x80004005u);
const int KILLED = -1;  // the runner's exit status of a command that did not exit normally

const std::string SHOWVMINFO = "VBoxManage -q showvminfo \"kovra_test\" --machinereadable";

std::string in_state(const std::string& state) {
    return "name=\"kovra_test\"\nVMState=\"" + state + "\"\n";
}

class CommandEnd : public VboxVmTest {
protected:
    // Runs `operation` with the log captured; the log.
    template <typename F>
    std::string logged(F operation) {
        testing::internal::CaptureStderr();
        operation();
        return testing::internal::GetCapturedStderr();
    }
};

// The exit readings, through vbm_popen: each end as one attempt and its
// retries make of it.
TEST_F(CommandEnd, ExitReadings) {
    struct Attempt {
        std::string output;
        int exit_status;
    };
    struct Case {
        const char* name;
        std::vector<Attempt> attempts;  // the answers in turn; the last one stays
        unsigned options;
        int result;
        int runs;
    } cases[] = {
        {"zero", {{"", 0}}, VBM_QUIET, 0, 1},
        {"zero with a retry", {{"Snapshot taken.\n", 0}}, VBM_RETRY, 0, 1},
        {"signal", {{"", KILLED}}, VBM_QUIET, VBOXMANAGE_FAILED, 1},
        {"signal after its success text", {{"Snapshot taken. UUID: 1\n", KILLED}}, VBM_QUIET, VBOXMANAGE_FAILED, 1},
        {"signal, retried to the end", {{"", KILLED}}, VBM_RETRY, VBOXMANAGE_FAILED, 6},
        {"signal, then success", {{"", KILLED}, {"", 0}}, VBM_RETRY, 0, 2},
        {"non-zero with no code", {{"VBoxManage: error: Syntax error\n", 2}}, VBM_QUIET, VBOXMANAGE_FAILED, 1},
        {"non-zero with no code, retried", {{"VBoxManage: error: refused\n", 1}}, VBM_RETRY, VBOXMANAGE_FAILED, 6},
        {"non-zero with a known code", {{"VBoxManage: error: failed (0x80004005)\n", 1}}, VBM_QUIET, E_FAIL, 1},
        // The killed attempt may have done the work; the refusal of the
        // repeat ("already exists") is no answer of its own.
        {"signal, then a refusal with a code",
         {{"", KILLED}, {"VBoxManage: error: exists (0x80BB000C)\n", 1}},
         VBM_RETRY,
         VBOXMANAGE_FAILED,
         6},
        {"not running, where that means nothing to do",
         {{"VBoxManage: error: Machine 'kovra_test' is not currently running\n", 1}},
         VBM_RETRY | VBM_NOT_RUNNING_IS_DONE,
         0,
         1},
        {"not running, where it is no answer",
         {{"VBoxManage: error: Machine 'kovra_test' is not currently running\n", 1}},
         VBM_QUIET,
         VBOXMANAGE_FAILED,
         1},
        {"killed, then not running",
         {{"", KILLED}, {"VBoxManage: error: Machine 'kovra_test' is not currently running\n", 1}},
         VBM_RETRY | VBM_NOT_RUNNING_IS_DONE,
         0,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.rules.clear();
        fake.commands.clear();
        for (size_t i = 0; i < c.attempts.size(); i++) {
            bool last = i + 1 == c.attempts.size();
            fake.on("controlvm", c.attempts[i].output, c.attempts[i].exit_status, last ? -1 : 1);
        }
        std::string output;
        int result = 0;
        std::string log = logged([&] {
            result = vm.vbm_popen(change({"controlvm", value("kovra_test"), "pause"}), output, "pause VM",
                                  c.options);
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(int(fake.commands.size()), c.runs);
        bool killed = c.attempts.front().exit_status == KILLED;
        EXPECT_EQ(log.find("ERROR: VBoxManage was ended by a signal before it finished.\nCommand:\n"
                           "VBoxManage -q controlvm \"kovra_test\" pause") != std::string::npos,
                  killed)
            << log;
    }
}

// Save and power-off: a code-less "not running" is a VM already off; a
// request that was killed is judged by the state VirtualBox shows, so that
// only a VM still running is killed.
TEST_F(CommandEnd, SaveAndPowerOffReadTheStateAfterAKilledRequest) {
    struct Case {
        const char* name;
        std::string answer;
        int exit_status;
        std::string state_after;
        bool vm_killed;
    } cases[] = {
        {"not running", "VBoxManage: error: Machine 'kovra_test' is not currently running\n", 1, "poweroff", false},
        {"killed after it acted", "", KILLED, "poweroff", false},
        {"killed after the save", "0%...", KILLED, "saved", false},
        {"killed before it acted", "", KILLED, "running", true},
    };
    int (vboxmanage::VBOX_VM::*operations[])() = {&vboxmanage::VBOX_VM::stop, &vboxmanage::VBOX_VM::poweroff};
    for (auto operation : operations) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            fake.rules.clear();
            fake.commands.clear();
            processes.killed.clear();
            fake.on("controlvm", c.answer, c.exit_status);
            fake.on("showvminfo", in_state(c.state_after));
            vm.online = true;
            vm.vm_pid = 4242;
            int result = -1;
            std::string log = logged([&] { result = (vm.*operation)(); });
            EXPECT_EQ(result, 0);
            EXPECT_EQ(fake.count("controlvm"), 1) << "neither is retried";
            EXPECT_EQ(processes.killed, c.vm_killed ? std::vector<int>{4242} : std::vector<int>{});
            if (!c.vm_killed) {
                EXPECT_THAT(log, HasSubstr("Successfully stopped VM."));
            }
        }
    }
}

TEST_F(CommandEnd, PauseOfAVmThatIsNotRunningIsNothingToDo) {
    fake.on("controlvm", "VBoxManage: error: Machine 'kovra_test' is not currently running\n", 1);
    std::string log = logged([&] { EXPECT_EQ(vm.pause(), 0); });
    EXPECT_EQ(fake.count("pause"), 1) << "not retried";
    EXPECT_THAT(log, Not(HasSubstr("Error in pause VM")));
}

// A checkpoint recorded without its snapshot: restoring finds none, and the
// task starts from its beginning instead of passing for restored.
TEST_F(CommandEnd, RestoreThatFindsNoSnapshotIsNoRestore) {
    struct Case {
        const char* name;
        std::string answer;
        int exit_status;
        int result;
        bool restored, from_beginning;
    } cases[] = {
        {"restored", "Restoring snapshot 'kovra_60'\n", 0, 0, true, false},
        {"no snapshot", "VBoxManage: error: This machine does not have any snapshots\n", 1, 0, false, true},
        {"killed", "Restoring snapshot 'kovra_60'\n", KILLED, VBOXMANAGE_FAILED, false, false},
        {"refused with a code", "VBoxManage: error: busy (0x80004005)\n", 1, E_FAIL, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.rules.clear();
        fake.on("restorecurrent", c.answer, c.exit_status);
        vm.snapshot_missing = false;
        int result = 0;
        std::string log = logged([&] { result = vm.restore_snapshot(); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(vm.snapshot_missing, c.from_beginning);
        EXPECT_EQ(log.find("Restore completed.") != std::string::npos, c.restored) << log;
        EXPECT_EQ(log.find("NOTE: The VM has no snapshot to restore; the task starts from its beginning.") !=
                      std::string::npos,
                  c.from_beginning)
            << log;
    }
}

// A checkpoint is completed only once its snapshot command ended well.
TEST_F(CommandEnd, CheckpointCompletesOnlyAfterTheSnapshotEndedWell) {
    struct Case {
        const char* name;
        int killed_takes;  // the first takes killed, the rest succeed
        bool completed;
    } cases[] = {
        {"taken", 0, true},
        {"killed once, taken on the retry", 1, true},
        {"killed on every attempt", -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.rules.clear();
        fake.commands.clear();
        if (c.killed_takes) fake.on("take", "0%...", KILLED, c.killed_takes);
        fake.on("snapshot \"kovra_test\" list", "VBoxManage: error: This machine does not have any snapshots\n", 1);
        int result = 0;
        std::string log = logged([&] { result = vm.create_snapshot(60); });
        EXPECT_EQ(result == 0, c.completed);
        EXPECT_EQ(log.find("Checkpoint completed.") != std::string::npos, c.completed) << log;
        if (c.completed) {
            EXPECT_EQ(fake.count("delete"), 0) << "a VM without older snapshots deletes none";
        }
    }
}

// Removing the VM: a removal that died is tried once more; one still left
// is the caller's to defer on; a removal that acted before it died finds the
// VM gone.
TEST_F(CommandEnd, RemovalThatDiedIsTriedOnceMore) {
    const std::string not_found = "VBoxManage: error: Could not find a registered machine named 'kovra_test'\n"
                                  "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001)\n";
    struct Attempt {
        std::string output;
        int exit_status;
    };
    struct Case {
        const char* name;
        std::vector<Attempt> attempts;
        int result;
        int runs;
    } cases[] = {
        {"removed", {{"", 0}}, 0, 1},
        {"killed, then removed", {{"", KILLED}, {"", 0}}, 0, 2},
        {"killed after it acted", {{"", KILLED}, {not_found, 1}}, 0, 2},
        {"killed twice", {{"", KILLED}}, VBOXMANAGE_FAILED, 2},
        {"refused with a code of VirtualBox", {{"VBoxManage: error: locked (0x80004005)\n", 1}}, E_FAIL, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.rules.clear();
        fake.commands.clear();
        for (size_t i = 0; i < c.attempts.size(); i++) {
            bool last = i + 1 == c.attempts.size();
            fake.on("unregistervm", c.attempts[i].output, c.attempts[i].exit_status, last ? -1 : 1);
        }
        int result = 0;
        logged([&] { result = vm.deregister_vm(false); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(fake.count("unregistervm \"kovra_test\" --delete"), c.runs);
    }
}

}  // namespace
