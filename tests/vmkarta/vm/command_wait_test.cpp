// The wait for a running command under the client's requests (when a query
// and a change are ended for a quit, an abort or a lost client, against the
// time limit), with made-up times; and how the VM object treats a command
// the runner ended for the client: not run again, not taken for a VirtualBox
// that stopped answering, and the start sequence given up.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fake_vboxmanage_runner.h"
#include "vm/command_wait.h"

namespace {

struct WAIT_CASE {
    const char* name;
    VBM_KIND kind;
    double limit;
    // (time, what the client asks then, the step expected), in order.
    std::vector<std::pair<double, std::pair<CLIENT_STOP, WAIT_STEP>>> steps;
};

const CLIENT_STOP NONE = CLIENT_STOP::NONE, QUIT = CLIENT_STOP::QUIT, ABORT = CLIENT_STOP::ABORT,
                  LOST = CLIENT_STOP::LOST;
const WAIT_STEP GO_ON = WAIT_STEP::GO_ON, AT_LIMIT = WAIT_STEP::TIME_LIMIT,
                FOR_CLIENT = WAIT_STEP::CLIENT_STOP;

TEST(CommandWait, EndsAQueryAtOnceAndAChangeAfterItsGraceButNeverAfterItsLimit) {
    const VBM_KIND QUERY = VBM_KIND::QUERY, CHANGE = VBM_KIND::CHANGE;
    const WAIT_CASE cases[] = {
        {"a query nobody interrupts runs to its limit", QUERY, 60,
         {{0, {NONE, GO_ON}}, {59.9, {NONE, GO_ON}}, {60, {NONE, AT_LIMIT}}}},
        {"a query is ended at the quit", QUERY, 60, {{1, {NONE, GO_ON}}, {5, {QUIT, FOR_CLIENT}}}},
        {"a query is ended at the abort", QUERY, 60, {{5, {ABORT, FOR_CLIENT}}}},
        {"a change is given 30 s after the quit", CHANGE, 900,
         {{5, {QUIT, GO_ON}}, {34.9, {QUIT, GO_ON}}, {35, {QUIT, FOR_CLIENT}}}},
        {"the grace counts from the first request seen", CHANGE, 900,
         {{5, {QUIT, GO_ON}}, {20, {ABORT, GO_ON}}, {35, {ABORT, FOR_CLIENT}}}},
        {"the limit comes before the grace ends", CHANGE, 900,
         {{880, {ABORT, GO_ON}}, {900, {ABORT, AT_LIMIT}}}},
        {"a lost client ends a change at once", CHANGE, 900, {{5, {LOST, FOR_CLIENT}}}},
        {"a lost client ends a query at once", QUERY, 60, {{5, {LOST, FOR_CLIENT}}}},
    };
    for (const WAIT_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        COMMAND_WAIT wait(c.kind, c.limit, 100);
        for (const auto& s : c.steps) {
            EXPECT_EQ(wait.step(100 + s.first, s.second.first), s.second.second) << "at " << s.first;
        }
    }
}

TEST(CommandWait, LeftIsTheTimeToTheNextEnd) {
    COMMAND_WAIT wait(VBM_KIND::CHANGE, 900, 0);
    EXPECT_DOUBLE_EQ(wait.left(100), 800);
    ASSERT_EQ(wait.step(100, QUIT), GO_ON);
    EXPECT_DOUBLE_EQ(wait.left(110), 20);
    COMMAND_WAIT near_limit(VBM_KIND::CHANGE, 900, 0);
    ASSERT_EQ(near_limit.step(890, QUIT), GO_ON);
    EXPECT_DOUBLE_EQ(near_limit.left(891), 9);
}

// A source that always asks the same.
class ASKING : public CLIENT_STOP_SOURCE {
public:
    CLIENT_STOP asked() override { return CLIENT_STOP::QUIT; }
};

class CommandEndedForClient : public VboxVmTest {
protected:
    ASKING asking;
    VM_SURROUNDINGS asked_surroundings() {
        VM_SURROUNDINGS s = surroundings;
        s.client_stops = &asking;
        return s;
    }
};

TEST_F(CommandEndedForClient, IsNotRunAgainNorTakenForAnUnansweringVirtualBox) {
    vboxmanage::VBOX_VM asked_vm(asked_surroundings());
    asked_vm.vm_name = "kovra_test";
    fake.on_start_failure("\" pause", RUN_CLIENT_STOP);
    testing::internal::CaptureStderr();
    int retval = asked_vm.pause();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(retval, VM_COMMAND_ENDED_FOR_CLIENT);
    // The pause retries every failure, but not this one.
    EXPECT_EQ(fake.count("\" pause"), 1);
    EXPECT_TRUE(asked_vm.command_ended_for_client());
    EXPECT_FALSE(asked_vm.virtualbox_stopped_answering());
    EXPECT_TRUE(asked_vm.commands_given_up());
    // The runner is handed the source of the client's requests.
    ASSERT_EQ(fake.stop_sources.size(), 1u);
    EXPECT_EQ(fake.stop_sources[0], &asking);
    EXPECT_NE(log.find("NOTE: VBoxManage was ended before it finished: the client asked the task to "
                       "stop.\nCommand:\nVBoxManage -q controlvm \"kovra_test\" pause\n"),
              std::string::npos)
        << log;
}

TEST_F(CommandEndedForClient, GivesTheStartSequenceUpBeforeTheNextStep) {
    vm.vm_base_name = "kovra_x";
    vm.disk_image_name = "disk.vdi";
    vm.job.os_name = "Linux26";
    fake.on("showvminfo", "VBOX_E_OBJECT_NOT_FOUND", 1);
    fake.on("showhdinfo", "VBOX_E_FILE_ERROR", 1);
    fake.on_start_failure("createvm", RUN_CLIENT_STOP, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.run(false, no_stop_requested), VM_RUN_DEFERRED);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(vm.command_ended_for_client());
    EXPECT_NE(fake.commands.back().find("createvm"), std::string::npos) << fake.commands.back();
    EXPECT_EQ(fake.count("startvm"), 0);
}

}  // namespace
