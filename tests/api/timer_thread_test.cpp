// The timer thread's traffic with the client: heartbeats and a lost client,
// control messages with and without direct action, critical sections, and
// the status report. Message parsing is checked in this process on the
// runtime's own functions; threads, signals and exits in real task processes.
#include "timer_thread.h"

#include <gtest/gtest.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kovra_test_client.h"
#include "runtime_state.h"
#include "shmem.h"

namespace {

using kovra_test::InitData;
using kovra_test::Slot;
using kovra_test::TaskProcess;
namespace rt = kovra_runtime;

// The runtime's state pointed at a block of this process, as after start-up.
class InProcessTimerTest : public ::testing::Test {
protected:
    // The block is ordinary memory of this process, so a test plays the client by calling send_msg
    // and get_msg on its channels directly, with no mapping and no second process involved.
    SHM_CHANNELS block;
    APP_CLIENT_SHM shm;

    // The table tests call this again for each row, so a flag recorded by one row cannot leak into
    // the next. It leaves interrupt_count, heartbeat_giveup_count and the request counter alone:
    // tests set the first two themselves and compare the counter by difference.
    void SetUp() override {
        memset(&block, 0, sizeof(block));
        shm.block = &block;
        app_client_shm = &shm;
        rt::standalone = false;
        // These are the same digits as in kRecordOnly. With act_directly off, a quit or abort
        // message sets a flag and returns; with it on and no critical section, it would end the
        // test process itself.
        rt::options = KOVRA_OPTIONS{0, 1, 1, 1, 0, 0, 0, 0};
        kovra_status = KOVRA_STATUS();
        rt::in_critical_section = 0;
        rt::suspend_request = false;
        rt::network_wait = false;
        rt::want_network = false;
        rt::bytes_sent = 0;
        rt::bytes_received = 0;
        rt::fraction_done = -1;
        rt::fraction_done_start = 0;
        rt::fraction_done_end = 1;
        rt::client_pid = 0;
    }

    // block and shm are members of the fixture and die with it, so the global pointer must not
    // outlive the test.
    void TearDown() override { app_client_shm = nullptr; }
};

// One message on the heartbeat channel and the state expected after it. The start values of -1 and
// 1 differ from what a successful parse or an absent tag gives, so an untouched field can be told
// from a written one.
struct HeartbeatCase {
    const char* msg;
    bool extends_giveup;
    double wss, max_wss;  // expected; the fields start at -1
    int network_suspended;  // expected; starts at 1
};

// Only the heartbeat tag moves the give-up point. A size that is not a finite number leaves its
// old value in place, while network_suspended is written by every message: a message without the
// tag clears it from 1 to 0.
TEST_F(InProcessTimerTest, HeartbeatChannelMessages) {
    const HeartbeatCase cases[] = {
        {"<heartbeat/>", true, -1, -1, 0},
        {"<max_wss>2048</max_wss>", false, -1, 2048, 0},
        {"<heartbeat/><wss>1.5e9</wss><max_wss>2e9</max_wss><suspend_network>1</suspend_network>",
         true, 1.5e9, 2e9, 1},
        {"<suspend_network/>", false, -1, -1, 1},
        {"<suspend_network>0</suspend_network>", false, -1, -1, 0},
        {"<wss>abc</wss><max_wss>nan</max_wss>", false, -1, -1, 0},
        {"<wss>1e999</wss><max_wss>inf</max_wss>", false, -1, -1, 0},
    };
    for (const HeartbeatCase& c : cases) {
        rt::interrupt_count = 1000;
        rt::heartbeat_giveup_count = 5;
        kovra_status.wss = -1;
        kovra_status.max_wss = -1;
        kovra_status.network_suspended = 1;
        // A channel holds one message, so this send succeeds only if the previous row's message
        // was really taken by handle_heartbeat_msg.
        ASSERT_TRUE(block.heartbeat_in.send_msg(c.msg));
        rt::handle_heartbeat_msg();
        // The new give-up point is counted from the current tick, not from the old point: 1000 +
        // 300 = 1300. Without a heartbeat tag it stays at 5, although that tick has long passed.
        EXPECT_EQ(rt::heartbeat_giveup_count, c.extends_giveup ? 1300 : 5) << c.msg;
        EXPECT_EQ(kovra_status.wss, c.wss) << c.msg;
        EXPECT_EQ(kovra_status.max_wss, c.max_wss) << c.msg;
        EXPECT_EQ(kovra_status.network_suspended, c.network_suspended) << c.msg;
    }
    // No message: nothing changes, not even the network state.
    kovra_status.network_suspended = 1;
    // The channel is empty here because the loop's last message was taken. Were an empty channel
    // handled like a message without tags, network_suspended would drop to 0.
    rt::handle_heartbeat_msg();
    EXPECT_EQ(kovra_status.network_suspended, 1);
}

// Two rules decide. With client_pid 0 the client is lost once interrupt_count is greater than the
// give-up point, so 300 is still in time and 301 is not. With a pid, the process is looked up on
// ticks divisible by 100: a vanished one is noticed at 100 but not at 105.
TEST_F(InProcessTimerTest, ClientIsLostAfterTheGiveUpPointOrWhenItsProcessIsGone) {
    struct Case {
        int client_pid;
        int interrupt_count;
        bool dead;
    };
    int gone = kovra_test::vanished_pid();
    const Case cases[] = {
        {0, 300, false},      // no heartbeat yet, but not past the give-up point
        {0, 301, true},
        {getpid(), 100, false},
        {gone, 100, true},
        {gone, 105, false},   // the process is looked at every 100 ticks only
        {gone, 1000000, true},  // and the give-up point does not matter then
    };
    for (const Case& c : cases) {
        rt::client_pid = c.client_pid;
        rt::interrupt_count = c.interrupt_count;
        rt::heartbeat_giveup_count = 300;
        EXPECT_EQ(rt::client_dead(), c.dead) << c.client_pid << " " << c.interrupt_count;
    }
}

// The first three fields are the state before the message; those after msg are what must be
// recorded. network_wait starts true in each row, so a false there shows that the message cleared
// it.
struct ControlCase {
    int act_directly;
    int in_critical_section;
    int suspended_before;
    const char* msg;
    int suspended, quit, abort, reread;
    bool suspend_request;
    bool network_wait;
};

// Only cases that cannot end this process: direct action appears only inside
// a critical section.
TEST_F(InProcessTimerTest, ControlMessagesAreRecorded) {
    // Tags of one message are combined: suspend with resume ends up not suspended, and quit does
    // not hide the other requests beside it. With direct action inside a critical section a
    // suspend goes to suspend_request, and kovra_status.suspended stays 0.
    const ControlCase cases[] = {
        {0, 0, 0, "<suspend/>", 1, 0, 0, 0, false, true},
        {0, 0, 1, "<resume/>", 0, 0, 0, 0, false, true},
        {0, 0, 0, "<suspend/><resume/>", 0, 0, 0, 0, false, true},
        {0, 0, 0, "<quit/>", 0, 1, 0, 0, false, true},
        {0, 0, 0, "<abort/>", 0, 0, 1, 0, false, true},
        {0, 0, 0, "<reread_app_info/>", 0, 0, 0, 1, false, true},
        {0, 0, 0, "<network_available/>", 0, 0, 0, 0, false, false},
        {0, 0, 0, "<quit/><reread_app_info/><network_available/>", 0, 1, 0, 1, false, false},
        {0, 0, 0, "<heartbeat/>", 0, 0, 0, 0, false, true},
        // Direct action inside a critical section: suspension and exits wait.
        {1, 1, 0, "<suspend/>", 0, 0, 0, 0, true, true},
        {1, 1, 0, "<suspend/><resume/>", 0, 0, 0, 0, false, true},
        {1, 1, 0, "<quit/>", 0, 1, 0, 0, false, true},
        {1, 1, 0, "<abort/>", 0, 0, 1, 0, false, true},
    };
    for (const ControlCase& c : cases) {
        // Without this reset a quit or abort flag recorded by an earlier row would still be set
        // and fail the rows after it. It has to come first, since it also overwrites the options
        // and counters set below.
        SetUp();
        rt::options.act_directly = c.act_directly;
        rt::in_critical_section = c.in_critical_section;
        kovra_status.suspended = c.suspended_before;
        rt::network_wait = true;
        rt::handle_process_control_msg(c.msg);
        EXPECT_EQ(kovra_status.suspended, c.suspended) << c.msg;
        EXPECT_EQ(kovra_status.quit_request, c.quit) << c.msg;
        EXPECT_EQ(kovra_status.abort_request, c.abort) << c.msg;
        EXPECT_EQ(kovra_status.reread_app_info, c.reread) << c.msg;
        EXPECT_EQ(rt::suspend_request, c.suspend_request) << c.msg;
        EXPECT_EQ(rt::network_wait, c.network_wait) << c.msg;
    }
}

// Here the two tags arrive in separate messages, unlike the table row that has both in one. The
// resume must drop the pending request, or the worker would be held at the end of the section with
// its resume already used up.
TEST_F(InProcessTimerTest, DeferredSuspendIsCancelledByAResume) {
    rt::options.act_directly = 1;
    rt::in_critical_section = 1;
    rt::handle_process_control_msg("<suspend/>");
    EXPECT_TRUE(rt::suspend_request);
    rt::handle_process_control_msg("<resume/>");
    EXPECT_FALSE(rt::suspend_request);
    EXPECT_EQ(kovra_status.suspended, 0);
}

// The first four fields are written straight into kovra_status as the state left by earlier
// messages. counted tells whether the message must raise the request count by one.
struct NewRequestCase {
    int suspended, quit, abort, reread;  // recorded before the message
    const char* msg;
    bool counted;  // the message is a new request
};

// What counts is the state after the whole message against the state before it. A suspend while
// already suspended changes nothing, and neither does suspend plus resume from a running state, so
// neither wakes a waiting worker.
TEST_F(InProcessTimerTest, OnlyARequestThatChangesWhatWasRecordedCountsAsNew) {
    const NewRequestCase cases[] = {
        {0, 0, 0, 0, "<suspend/>", true},
        {1, 0, 0, 0, "<suspend/>", false},
        {1, 0, 0, 0, "<resume/>", true},
        {0, 0, 0, 0, "<resume/>", false},
        {0, 0, 0, 0, "<suspend/><resume/>", false},
        {0, 0, 0, 0, "<quit/>", true},
        {0, 1, 0, 0, "<quit/>", false},
        {0, 0, 0, 0, "<abort/>", true},
        {0, 0, 1, 0, "<abort/>", false},
        {0, 0, 0, 0, "<reread_app_info/>", true},
        {0, 0, 0, 1, "<reread_app_info/>", false},
        {0, 0, 0, 0, "<network_available/>", false},
        {0, 0, 0, 0, "<heartbeat/>", false},
    };
    for (const NewRequestCase& c : cases) {
        SetUp();
        kovra_status.suspended = c.suspended;
        kovra_status.quit_request = c.quit;
        kovra_status.abort_request = c.abort;
        kovra_status.reread_app_info = c.reread;
        // The counter runs on across rows and tests, so only the difference has meaning. Being
        // unsigned, that difference stays right even if the counter wraps.
        unsigned before = kovra_request_count();
        rt::handle_process_control_msg(c.msg);
        EXPECT_EQ(kovra_request_count() - before, c.counted ? 1u : 0u) << c.msg << " after "
                                                                      << c.suspended << c.quit
                                                                      << c.abort << c.reread;
    }
    // One message with several new requests is one wake-up.
    SetUp();
    unsigned before = kovra_request_count();
    rt::handle_process_control_msg("<suspend/><quit/><reread_app_info/>");
    // Three flags change at once, yet the count goes up by one, since it counts messages that
    // bring something new and not the flags they set.
    EXPECT_EQ(kovra_request_count() - before, 1u);
}

struct WorkerTakesCase {
    int act_directly, accept_control_msgs;
    bool taken;  // the waiting worker takes the message itself
};

// kovra_wait_for_request reads control_in itself only with act_directly off and
// accept_control_msgs on. In the two other rows the message must still be in the channel and
// nothing may be recorded.
TEST_F(InProcessTimerTest, WaitingWorkerTakesAControlMessageOnlyWhenTheRuntimeJustRecords) {
    const WorkerTakesCase cases[] = {{0, 1, true}, {1, 1, false}, {0, 0, false}};
    for (const WorkerTakesCase& c : cases) {
        SetUp();
        rt::options.act_directly = c.act_directly;
        rt::options.accept_control_msgs = c.accept_control_msgs;
        ASSERT_TRUE(block.control_in.send_msg("<suspend/>"));
        unsigned seen = kovra_request_count();
        // No time to wait: what it does it does before looking at the clock.
        unsigned count = kovra_wait_for_request(seen, 0);
        // A message taken by the worker passes through the same counting as any other, so the call
        // returns seen + 1 even with no time to wait. Otherwise it returns the count it was given.
        EXPECT_EQ(count, c.taken ? seen + 1 : seen) << c.act_directly << c.accept_control_msgs;
        EXPECT_EQ(kovra_status.suspended, c.taken ? 1 : 0) << c.act_directly;
        char left[MSG_CHANNEL_SIZE];
        // get_msg returns true if a message is still there, so the result is the opposite of
        // taken. It also empties the channel.
        EXPECT_EQ(block.control_in.get_msg(left), !c.taken) << c.act_directly;
    }
}

// The caller passes the last count it has seen, and the wait is skipped when the current count
// differs. This closes the gap between a worker's look at its flags and its call to wait.
TEST_F(InProcessTimerTest, WaitReturnsAtOnceForARequestItHasNotSeen) {
    rt::options.accept_control_msgs = 0;
    unsigned seen = kovra_request_count();
    rt::handle_process_control_msg("<quit/>");
    // Counted before the wait began: no wait at all (the minute would fail it).
    EXPECT_EQ(kovra_wait_for_request(seen, 60), seen + 1);
    // This is the other half of the rule: with the current count passed in there is nothing new,
    // so the call runs out its zero seconds and returns the same count.
    EXPECT_EQ(kovra_wait_for_request(seen + 1, 0), seen + 1);
}

// The message may be handled before or after the thread has begun to wait, and the test holds in
// both orders: an early request is seen by the count, a late one must wake the sleeper.
TEST_F(InProcessTimerTest, ANewRequestWakesAWaitingWorker) {
    rt::options.accept_control_msgs = 0;
    unsigned seen = kovra_request_count();
    unsigned woken_with = seen;
    // Nothing else wakes this worker (no SIGALRM in this process): a lost
    // wake-up leaves the test hanging until its time limit.
    std::thread worker([&] { woken_with = kovra_wait_for_request(seen, 1e9); });
    rt::handle_process_control_msg("<suspend/>");
    worker.join();
    // woken_with is written by the worker thread, so it may be read only after the join. It began
    // as seen, so a return without a new request would fail here.
    EXPECT_EQ(woken_with, seen + 1);
}

// fraction runs from 0 to 1 within the part of the job between start and end; -1 means none was
// reported. tail is compared exactly, so the order of lines and the number formats are part of the
// check.
struct ProgressCase {
    double fraction, start, end;
    bool want_network;
    double sent, received;
    const char* tail;  // what follows the two CPU-time lines
};

TEST_F(InProcessTimerTest, StatusReportContents) {
    const ProgressCase cases[] = {
        {-1, 0, 1, false, 0, 0, ""},
        {0.5, 0.2, 0.6, false, 0, 0, "<fraction_done>4.000000e-01</fraction_done>\n"},
        {1, 0, 1, true, 0, 0,
         "<want_network>1</want_network>\n<fraction_done>1.000000e+00</fraction_done>\n"},
        {-1, 0, 1, false, 1.5, 0, "<bytes_sent>1.500000</bytes_sent>\n"},
        {-1, 0, 1, false, 0, 42, "<bytes_received>42.000000</bytes_received>\n"},
    };
    for (const ProgressCase& c : cases) {
        rt::fraction_done = c.fraction;
        rt::fraction_done_start = c.start;
        rt::fraction_done_end = c.end;
        rt::want_network = c.want_network;
        rt::bytes_sent = c.sent;
        rt::bytes_received = c.received;
        rt::update_app_progress(12.5, 10);
        char buf[MSG_CHANNEL_SIZE];
        // Taking the report also frees the channel; otherwise the next row's report would be
        // dropped and this row's text compared again.
        ASSERT_TRUE(block.status_out.get_msg(buf));
        EXPECT_EQ(std::string(buf),
                  std::string("<current_cpu_time>1.250000e+01</current_cpu_time>\n"
                              "<checkpoint_cpu_time>1.000000e+01</checkpoint_cpu_time>\n") +
                      c.tail);
    }
    // A report the client has not taken stays; the new one is dropped.
    rt::update_app_progress(1, 1);
    rt::update_app_progress(2, 2);
    char buf[MSG_CHANNEL_SIZE];
    ASSERT_TRUE(block.status_out.get_msg(buf));
    // The last row left the fraction at -1, so this number can come only from the CPU times of the
    // first report. The second would show 2.000000e+00.
    EXPECT_NE(std::string(buf).find("1.000000e+00"), std::string::npos);
    // Without a client nothing is sent at all.
    rt::standalone = true;
    // The channel was emptied just above, so a report sent despite standalone would be found by
    // the next get_msg.
    rt::update_app_progress(3, 3);
    EXPECT_FALSE(block.status_out.get_msg(buf));
}

// --- In task processes ---------------------------------------------------

const char* kRecordOnly = "--options=01110000";  // the driver's options
// Differs from kRecordOnly in the sixth digit alone. The test of descendants sets the eighth digit
// as well.
const char* kActDirectly = "--options=01110100";
const char* kQuickPoll = "--suspend-poll=0.05";

// Base for tests that run a real task process and drive it by one-line commands, while the test
// acts as the client through slot.block. Members are destroyed in reverse order, so task goes
// before the slot whose directory it runs in.
class TaskTimerTest : public ::testing::Test {
protected:
    Slot slot;
    std::unique_ptr<TaskProcess> task;

    // The slot is prepared before the process starts, since the task finds its set-up there when
    // told to initialise. The checks are EXPECT because ASSERT needs a function returning void; a
    // failure is recorded and the test goes on.
    TaskProcess& start(const InitData& d, std::vector<std::string> args,
                       const char* init = "init") {
        EXPECT_TRUE(slot.prepare(d));
        task = std::make_unique<TaskProcess>(slot.dir, args);
        EXPECT_EQ(task->ask(init), "init 0 0");
        return *task;
    }
    // Waits until the task has taken the previous message, as send_msg refuses a full channel. A
    // failed ASSERT leaves only this helper, not the calling test.
    void send_control(const char* msg) {
        ASSERT_TRUE(kovra_test::wait_taken(slot.block->control_in));
        ASSERT_TRUE(slot.block->control_in.send_msg(msg));
    }

    // The next line other than the watcher's note that the worker moves again.
    static std::string next_answer(TaskProcess& t) {
        std::string line;
        do {
            line = t.read_line();
        } while (line == "running");
        return line;
    }

    // Runs before the members are destroyed, so the slot's files can still be read. A sanitizer
    // report from the task process fails the test even if its answers were right.
    void TearDown() override { EXPECT_EQ(slot.sanitizer_reports(), ""); }
};

TEST_F(TaskTimerTest, RecordOnlyControlMessagesLeaveTheProcessRunning) {
    TaskProcess& t = start(InitData(), {kRecordOnly});
    struct Step {
        const char* msg;
        const char* wait;
    };
    // Each step waits until its flag is visible before the next message goes out. The order
    // matters for the status line below: resume follows suspend, so suspended ends at 0, while the
    // other requests stay set.
    const Step steps[] = {
        {"<suspend/>", "wait suspended 1"},
        {"<resume/>", "wait suspended 0"},
        {"<reread_app_info/>", "wait reread_app_info 1"},
        {"<quit/>", "wait quit_request 1"},
        {"<abort/>", "wait abort_request 1"},
    };
    for (const Step& s : steps) {
        send_control(s.msg);
        EXPECT_EQ(t.ask(s.wait), "ok") << s.msg;
    }
    EXPECT_EQ(t.ask("status"),
              "status no_heartbeat=0 suspended=0 quit_request=1 reread_app_info=1 "
              "abort_request=1 wss=0 max_wss=0 network_suspended=0");
    ASSERT_TRUE(slot.block->heartbeat_in.send_msg("<heartbeat/><suspend_network>1</suspend_network>"));
    EXPECT_EQ(t.ask("wait network_suspended 1"), "ok");
    // Status 9 comes from the command itself. The runtime's own exits in these tests give 0 or
    // 194, so 9 proves that the recorded quit and abort did not end the process.
    t.send("exit 9");
    EXPECT_EQ(t.wait_exit(), 9);
}

struct DirectExitCase {
    const char* name;
    const char* msg;
    int exit_status;
};

class DirectExitTest : public TaskTimerTest,
                       public ::testing::WithParamInterface<DirectExitCase> {};

// With direct action the timer thread ends the process on its own; the worker gets no command
// after init. The lock file must be gone afterwards, so that a direct exit leaves no lock behind.
TEST_P(DirectExitTest, EndsTheProcessWithoutAFinishFile) {
    const DirectExitCase& c = GetParam();
    TaskProcess& t = start(InitData(), {kActDirectly});
    send_control(c.msg);
    EXPECT_EQ(t.wait_exit(), c.exit_status);
    EXPECT_FALSE(slot.exists("kovra_lockfile"));
    EXPECT_FALSE(slot.exists("kovra_finish_called"));
}

// The lambda turns each case's name field into the test name's suffix. GoogleTest requires these
// to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Control, DirectExitTest,
    ::testing::Values(DirectExitCase{"Quit", "<quit/>", 0},
                      DirectExitCase{"Abort", "<abort/>", 194},
                      DirectExitCase{"QuitAmongOthers", "<reread_app_info/><quit/>", 0}),
    [](const ::testing::TestParamInfo<DirectExitCase>& info) { return info.param.name; });

// kovra_init's defaults act directly.
TEST_F(TaskTimerTest, DirectSuspendHoldsTheWorkerUntilResume) {
    // No options are passed and init_default is sent, so this checks the defaults and not a choice
    // made by the test.
    TaskProcess& t = start(InitData(), {kQuickPoll}, "init_default");
    t.send("spin");
    send_control("<suspend/>");
    EXPECT_EQ(t.read_line(), "held");
    send_control("<resume/>");
    EXPECT_EQ(next_answer(t), "spin done");
}

// A held worker cannot act on a request, so the quit has to be carried out without it. No resume
// is sent first.
TEST_F(TaskTimerTest, QuitEndsAHeldTask) {
    TaskProcess& t = start(InitData(), {kActDirectly, kQuickPoll});
    t.send("spin");
    send_control("<suspend/>");
    EXPECT_EQ(t.read_line(), "held");
    send_control("<quit/>");
    EXPECT_EQ(t.wait_exit(), 0);
}

TEST_F(TaskTimerTest, SuspendInsideACriticalSectionWaitsForItsEnd) {
    TaskProcess& t = start(InitData(), {kActDirectly, kQuickPoll});
    ASSERT_EQ(t.ask("begin_cs"), "ok");
    send_control("<suspend/>");
    send_control("<reread_app_info/>");  // taken only after the suspend was handled
    ASSERT_EQ(t.ask("wait reread_app_info 1"), "ok");
    EXPECT_NE(t.ask("status").find(" suspended=0 "), std::string::npos) << "the suspension waits";
    // Sent without waiting for its answer: the deferred suspension takes hold as the section ends,
    // so the next line is "held" and the command's own answer follows only after the resume.
    t.send("end_cs");
    EXPECT_EQ(t.read_line(), "held");
    send_control("<resume/>");
    EXPECT_EQ(next_answer(t), "end_cs returned");
}

// Polls until the process state is one of the letters in states, and gives up at the deadline. The
// string is a set and not a sequence: "SR" accepts either sleeping or running.
bool wait_state(int pid, const std::string& states) {
    double deadline = dtime() + kovra_test::kDeadline;
    while (states.find(kovra_test::process_state(pid)) == std::string::npos) {
        if (dtime() > deadline) return false;
        kovra_test::pause_briefly();
    }
    return true;
}

TEST_F(TaskTimerTest, DescendantsAreStoppedContinuedAndTerminatedWithTheTask) {
    TaskProcess& t = start(InitData(), {"--options=01110101", kQuickPoll});
    std::string spawned = t.ask("spawn");
    // rfind with position 0 is a prefix test. The prefix has eight characters, so substr(8) below
    // starts at the pid.
    ASSERT_EQ(spawned.rfind("spawned ", 0), 0u);
    int child = std::stoi(spawned.substr(8));
    ASSERT_GT(child, 0);
    // The child must be seen asleep first, so that the T after the suspend is a change made by the
    // suspend.
    ASSERT_TRUE(wait_state(child, "S"));

    send_control("<suspend/>");
    EXPECT_TRUE(wait_state(child, "T"));
    send_control("<resume/>");
    EXPECT_TRUE(wait_state(child, "SR"));
    send_control("<quit/>");
    EXPECT_EQ(t.wait_exit(), 0);
    // A terminated child stays a zombie until it is reaped and then disappears, so both outcomes
    // are accepted. The null character is appended as a char because it would end a string literal
    // early.
    EXPECT_TRUE(wait_state(child, std::string("Z") + '\0'));  // terminated with the task
}

struct DeferredCase {
    const char* name;
    const char* msg;       // control message, or null for a lost client
    const char* wait;      // what the task sees while inside the section
    int exit_status;
};

class DeferredExitTest : public TaskTimerTest,
                         public ::testing::WithParamInterface<DeferredCase> {};

// Two nested sections show that leaving the inner one is not enough: the first end_cs still
// answers, and the exit comes with the second. A lost client is made by giving the task the pid of
// a process that is gone.
TEST_P(DeferredExitTest, HappensWhenTheOutermostSectionEnds) {
    const DeferredCase& c = GetParam();
    InitData d;
    std::vector<std::string> args = {kActDirectly};
    if (!c.msg) {
        d.client_pid = kovra_test::vanished_pid();
        args.push_back("--pid-check-ticks=10");
    }
    TaskProcess& t = start(d, args);
    ASSERT_EQ(t.ask("begin_cs"), "ok");
    ASSERT_EQ(t.ask("begin_cs"), "ok");
    if (c.msg) send_control(c.msg);
    // The request must have reached the task before the sections end; otherwise the last end_cs
    // could find nothing pending and the test would not exercise the deferral.
    ASSERT_EQ(t.ask(c.wait), "ok");
    EXPECT_EQ(t.ask("end_cs"), "end_cs returned");  // still one level deep
    t.send("end_cs");
    EXPECT_EQ(t.wait_exit(), c.exit_status);
}

INSTANTIATE_TEST_SUITE_P(
    CriticalSection, DeferredExitTest,
    ::testing::Values(DeferredCase{"Quit", "<quit/>", "wait quit_request 1", 0},
                      DeferredCase{"Abort", "<abort/>", "wait abort_request 1", 194},
                      DeferredCase{"LostClient", nullptr, "wait no_heartbeat 1", 0}),
    [](const ::testing::TestParamInfo<DeferredCase>& info) { return info.param.name; });

struct LostClientCase {
    const char* name;
    bool vanished_client;  // else: a client that sends no heartbeat
    bool act_directly;
    const char* log_line;
};

class LostClientTest : public TaskTimerTest,
                       public ::testing::WithParamInterface<LostClientCase> {};

// The tick options shorten the waits. The log text is fixed and still says 30 sec although the
// give-up point is set to 5 ticks.
TEST_P(LostClientTest, IsNoticedAndActedOn) {
    const LostClientCase& c = GetParam();
    InitData d;
    if (c.vanished_client) d.client_pid = kovra_test::vanished_pid();
    TaskProcess& t = start(d, {c.act_directly ? kActDirectly : kRecordOnly, "--giveup-ticks=5",
                               "--pid-check-ticks=10", "--lost-exit-ticks=40"});
    if (c.act_directly) {
        EXPECT_EQ(t.wait_exit(), 0);
        EXPECT_FALSE(slot.exists("kovra_lockfile"));
    } else {
        EXPECT_EQ(t.ask("wait no_heartbeat 1"), "ok");
    }
    EXPECT_TRUE(slot.wait_log(c.log_line));
    EXPECT_TRUE(slot.wait_log("timer handler: client dead, exiting"));
    if (!c.act_directly) {
        // The task stays a few seconds for its worker to act; neither line
        // is repeated every second meanwhile.
        usleep(2500 * 1000);
        std::string log = slot.read("stderr.txt");
        for (const char* line : {"client dead, exiting", c.log_line}) {
            size_t lines = 0;
            // Searching again from at + 1 finds each further occurrence, so lines is the number of
            // times the text was logged.
            for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
                lines++;
            }
            EXPECT_EQ(lines, 1u) << line << "\n" << log;
        }
        // A worker that does not act (held up by a command) is ended all the same.
        EXPECT_EQ(t.wait_exit(), 0);
        EXPECT_TRUE(slot.wait_log("The task did not end after its client was lost - exiting"));
    }
}

// Both ways of losing a client are paired with both modes. The log line depends on how the client
// was lost and not on whether the runtime acts directly.
INSTANTIATE_TEST_SUITE_P(
    Client, LostClientTest,
    ::testing::Values(
        LostClientCase{"SilentExits", false, true, "No heartbeat from client for 30 sec - exiting"},
        LostClientCase{"SilentRecorded", false, false,
                       "No heartbeat from client for 30 sec - exiting"},
        LostClientCase{"VanishedExits", true, true, "KOVRA client no longer exists - exiting"},
        LostClientCase{"VanishedRecorded", true, false,
                       "KOVRA client no longer exists - exiting"}),
    [](const ::testing::TestParamInfo<LostClientCase>& info) { return info.param.name; });

}  // namespace
