// What a failed VM start means: the classification of run()'s result and the
// VM log, and the deferred and fatal ends that follow from it.
#include <string>

#include <gtest/gtest.h>

#include "driver_classify.h"

#include <sys/stat.h>
#include "driver_fake_client.h"
#include "vboxcheckpoint.h"

namespace {

// One row holds both possible outcomes, but the loop checks one side: a deferral row compares
// reason alone, a fatal row compares status, cleanup and dump_logs. The values on the other side
// are fillers, so the 0, false, false of a deferral row asserts nothing about a deferral's status.
struct CLASS_CASE {
    int retval;
    const char* vm_log;
    bool deferred;
    const char* reason;   // for a deferral
    int status;           // for a fatal start
    bool cleanup, dump_logs;
    const char* note;     // start of the note; "" none
};

const char* const CLEAN_UP = "VM environment needed to be cleaned up.";

// A slot whose VM log the classification reads.
class ClassifyStartFailure : public VboxSlotTest {};

TEST_F(ClassifyStartFailure, ByCodeThenByTheVmLog) {
    const CLASS_CASE cases[] = {
        {-2135228409, "", true, CLEAN_UP, 0, false, false, "   NOTE: VM session lock error encountered.\n"},
        {-149, "", true, CLEAN_UP, 0, false, false, "   NOTE: VM was already running.\n"},
        {-178, "", true, "Please upgrade KOVRA to the latest version.", 0, false, false, ""},
        {-1000, "", true, CLEAN_UP, 0, false, false, "    KOVRA will be notified"},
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
        {-108, "", false, "", -108, true, true, ""},
        {-2147467259, "all is well", false, "", -2147467259, true, true, ""},
    };
    for (const CLASS_CASE& c : cases) {
        vboxmanage::VBOX_VM vm{surroundings};
        vm.vm_log = c.vm_log;
        START_FAILURE f = classify_start_failure(c.retval, vm);
        SCOPED_TRACE(std::to_string(c.retval) + " " + c.vm_log);
        EXPECT_EQ(f.deferred, c.deferred);
        if (c.deferred) {
            EXPECT_EQ(f.reason, c.reason);
        } else {
            EXPECT_EQ(f.status, c.status);
            EXPECT_EQ(f.cleanup, c.cleanup);
            EXPECT_EQ(f.dump_logs, c.dump_logs);
        }
        EXPECT_EQ(f.note.compare(0, strlen(c.note), c.note), 0) << f.note;
        EXPECT_EQ(f.note.empty(), *c.note == 0);
        if (!f.note.empty()) {
            EXPECT_EQ(f.note.back(), '\n');
        }
    }
}

TEST_F(ClassifyStartFailure, AccelerationNoteNamesTheErrorCode) {
    vboxmanage::VBOX_VM vm{surroundings};
    vm.vm_log = "VERR_SVM_DISABLED";
    std::string note = classify_start_failure(-1, vm).note;
    EXPECT_NE(note.find("    Intel calls it 'VT-x'\n    AMD calls it 'AMD-V'\n"), std::string::npos);
    EXPECT_NE(note.find("    More information can be found here: http"), std::string::npos);
    EXPECT_NE(note.find("\n    Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED\n"), std::string::npos);
}

class FailedStartTest : public DriverSlotTest {
public:
    // Turns the exception with which the fake client ends the task into a return value, so that a
    // test can compare its fields. If end_failed_start comes back without ending the task, the
    // failure is recorded and an empty result is returned.
    TASK_ENDED end(const START_FAILURE& f) {
        try {
            // The elapsed time (1000.5) and the CPU time (250.25) differ on purpose: an exchange
            // of the two would show in the checkpoint that is read back.
            end_failed_start(f, vm, d.checkpoint, 1000.5, 250.25, client);
        } catch (const TASK_ENDED& e) {
            return e;
        }
        ADD_FAILURE() << "the task did not end";
        return TASK_ENDED();
    }
};

// Follows the "already running" code -149 through classification and end: the client learns of the
// VM's process, one pause of 5 seconds is made, and the task is deferred for a day without a
// single command to VirtualBox.
TEST_F(FailedStartTest, DeferredStartKeepsTheVmAndReportsItsProcess) {
    vm.vm_pid = 4321;
    vm.online = true;
    testing::internal::CaptureStderr();
    TASK_ENDED e = end(classify_start_failure(-149, vm));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(e.how, "temporary_exit");
    EXPECT_EQ(e.value, 86400);
    EXPECT_EQ(e.text, CLEAN_UP);
    EXPECT_FALSE(e.is_notice);
    ASSERT_EQ(client.aux_reports.size(), 1u);
    EXPECT_EQ(client.aux_reports[0].other_pid, 4321);
    // The failed start reports the same CPU time as current and as checkpointed, so none of it
    // counts as work done since the checkpoint.
    EXPECT_DOUBLE_EQ(client.aux_reports[0].cpu_time, 250.25);
    EXPECT_DOUBLE_EQ(client.aux_reports[0].checkpoint_cpu_time, 250.25);
    ASSERT_EQ(fake.sleeps.size(), 1u);
    EXPECT_DOUBLE_EQ(fake.sleeps[0], 5);
    EXPECT_TRUE(fake.commands.empty());
    // The note starts on a line of its own, right after the stamp that ends in "): ".
    EXPECT_NE(log.find("): \n   NOTE: VM was already running.\n"), std::string::npos) << log;
}

// Here vm_pid keeps the value the fixture gave it. The deferral itself is the same as with a
// process, but there is no process id to report to the client.
TEST_F(FailedStartTest, DeferredStartWithoutProcessReportsNothing) {
    TASK_ENDED e = end(classify_start_failure(-1000, vm));
    EXPECT_EQ(e.how, "temporary_exit");
    EXPECT_TRUE(client.aux_reports.empty());
}

TEST_F(FailedStartTest, FatalStartRemovesTheVmAndKeepsTheTimes) {
    // Set in memory and not passed to end_failed_start as a value of its own, so finding 8080 in
    // the file shows that writing the new times keeps the checkpoint's other fields.
    d.checkpoint.webapi_port = 8080;
    testing::internal::CaptureStderr();
    // -108 with an empty log falls through to the general fatal case, which asks for both the
    // clean-up and the log dump; the two checks below look for one effect of each.
    TASK_ENDED e = end(classify_start_failure(-108, vm));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(e.how, "finish");
    EXPECT_EQ(e.value, -108);
    EXPECT_EQ(fake.count("unregistervm"), 1);
    EXPECT_NE(log.find("VM Execution Log:"), std::string::npos);
    // A fresh object, so the values checked come from the file that was written and not from
    // d.checkpoint.
    VBOX_CHECKPOINT cp;
    ASSERT_EQ(cp.parse(), 0);
    EXPECT_DOUBLE_EQ(cp.elapsed_time, 1000.5);
    EXPECT_DOUBLE_EQ(cp.cpu_time, 250.25);
    EXPECT_EQ(cp.webapi_port, 8080);
}

// The counterpart of the general fatal start: -2147023174 becomes status -148 with cleanup and
// dump_logs both false, so no command is run and no log is dumped. The checkpoint is written all
// the same.
TEST_F(FailedStartTest, ServiceCrashLeavesTheVmAlone) {
    testing::internal::CaptureStderr();
    TASK_ENDED e = end(classify_start_failure(-2147023174, vm));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(e.how, "finish");
    EXPECT_EQ(e.value, -148);
    EXPECT_TRUE(fake.commands.empty());
    EXPECT_EQ(log.find("VM Execution Log:"), std::string::npos);
    EXPECT_TRUE(exists("vbox_checkpoint.xml"));
}

}  // namespace

// A VM that failed to start was never polled online: the failure must be
// found in the log VirtualBox wrote, or a host out of memory ends the task.
TEST_F(FailedStartTest, LogWrittenDuringTheFailedStartIsRead) {
    // If the fixture had already put text in vm_log, the deferral below would not prove that the
    // file was read.
    ASSERT_TRUE(vm.vm_log.empty());
    ASSERT_EQ(mkdir("kovra_test", 0755), 0);
    ASSERT_EQ(mkdir("kovra_test/Logs", 0755), 0);
    write_all("kovra_test/Logs/VBox.log",
               "00:00:00.1 Power up failed (vrc=VERR_NO_MEMORY, rc=E_FAIL (0X80004005))\n");
    // This code alone decides nothing: with a log that holds no known marker it is a fatal start
    // with the same status. The deferral can therefore come only from VERR_NO_MEMORY in the file.
    START_FAILURE f = classify_start_failure(-2147467259, vm);
    EXPECT_TRUE(f.deferred);
    EXPECT_EQ(f.reason, "VM Hypervisor was unable to allocate enough memory to start VM.");
}
