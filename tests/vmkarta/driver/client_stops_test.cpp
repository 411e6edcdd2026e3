// The client's stop requests as VM control's command waits read them, before
// and while the task carries out an end; and an abort that comes while a
// deferral saves or stops the VM, which ends the task as the abort.
#include <string>

#include <gtest/gtest.h>

#include "driver/client_stops.h"
#include "driver/end.h"
#include "driver_fake_client.h"

namespace {

class ClientStopsTest : public DriverSlotTest {
protected:
    DRIVER_CLIENT_STOPS stops{d};
};

TEST_F(ClientStopsTest, AreTheClientsRequestsButAnEndsOwn) {
    struct {
        const char* name;
        bool quit, no_heartbeat, abort;
        bool ending, ending_defers, abort_before_ending;
        CLIENT_STOP want;
        bool started_up = true;
    } cases[] = {
        {"nothing asked", false, false, false, false, false, false, CLIENT_STOP::NONE},
        {"a quit before the start sequence", true, false, false, false, false, false, CLIENT_STOP::NONE, false},
        {"quit", true, false, false, false, false, false, CLIENT_STOP::QUIT},
        {"abort before quit", true, false, true, false, false, false, CLIENT_STOP::ABORT},
        {"a lost client first", true, true, true, false, false, false, CLIENT_STOP::LOST},
        {"the quit's own save", true, false, false, true, true, false, CLIENT_STOP::NONE},
        {"the lost client's own save", false, true, false, true, true, false, CLIENT_STOP::NONE},
        {"an abort during a deferral", true, false, true, true, true, false, CLIENT_STOP::ABORT},
        {"an abort the deferral began with", true, false, true, true, true, true, CLIENT_STOP::NONE},
        {"a quit during an abort's removal", true, false, true, true, false, true, CLIENT_STOP::NONE},
        {"an abort during a finish's removal", false, false, true, true, false, false, CLIENT_STOP::NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client.asked = CLIENT_REQUESTS();
        client.asked.quit = c.quit;
        client.asked.no_heartbeat = c.no_heartbeat;
        client.asked.abort = c.abort;
        d.ending = c.ending;
        d.ending_defers = c.ending_defers;
        d.abort_before_ending = c.abort_before_ending;
        d.vm_started_up = c.started_up;
        EXPECT_EQ(stops.asked(), c.want);
    }
}

// The quit's save hangs and the client aborts meanwhile: the save is cut
// short and the task ends as the abort, its VM removed.
TEST_F(ClientStopsTest, AbortDuringADeferralsSaveEndsAsTheAbort) {
    vm.online = true;
    client.asked.quit = true;
    fake.rules[2].start_error = RUN_CLIENT_STOP;  // the save
    fake.rules[2].effect = [this] { client.asked.abort = true; };
    testing::internal::CaptureStderr();
    TASK_ENDED ended = carry_out(END::client_stop(true, client.asked));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ended.how, "finish");
    EXPECT_EQ(ended.value, 194);
    EXPECT_EQ(ended.sentence, "The task failed (status 194): the client aborted it.");
    EXPECT_GT(fake.count("unregistervm"), 0);
}

// The abort comes while the quit's snapshot is taken: the VM's state is not
// saved as well, the task ends as the abort.
TEST_F(ClientStopsTest, AbortDuringADeferralsSnapshotSkipsTheSave) {
    vm.online = true;
    client.asked.quit = true;
    fake.on_start_failure("snapshot \"kovra_test\" take", RUN_CLIENT_STOP).effect = [this] {
        client.asked.abort = true;
    };
    testing::internal::CaptureStderr();
    TASK_ENDED ended = carry_out(END::client_stop(true, client.asked));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ended.value, 194);
    EXPECT_EQ(fake.count("savestate"), 0);
}

// An abort that the client had asked for when a quit's deferral began (the
// loop obeys the quit first) does not turn the deferral into an abort.
TEST_F(ClientStopsTest, AbortAskedBeforeTheQuitsEndLeavesTheQuit) {
    vm.online = true;
    client.asked.quit = true;
    client.asked.abort = true;
    testing::internal::CaptureStderr();
    TASK_ENDED ended = carry_out(END::client_stop(false, client.asked));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ended.how, "temporary_exit");
    EXPECT_EQ(fake.count("unregistervm"), 0);
}

}  // namespace
