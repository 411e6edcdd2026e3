// The monitoring loop's bookkeeping: pacing and elapsed time, the checkpoint
// rule, progress, the status report, the 10th-pass work, the preference
// change of the first pass, and the traffic report.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/checkpoint.h"
#include "driver/ends.h"
#include "driver/loop.h"
#include "driver/pacing.h"
#include "driver/progress.h"
#include "driver/traffic.h"
#include "driver_fake_client.h"
#include "job/checkpoint.h"

namespace {

// --- Pacing and time accounting ---------------------------------------------

struct PACING_CASE {
    // Seconds the pass took by the clock, before any sleep.
    double loop_time;
    double sleep;
    // Seconds the pass adds to the task's elapsed time.
    double credit;
};

TEST(PacePass, SleepsOutTheSecondAndCountsLongPassesAsOne) {
    const PACING_CASE cases[] = {
        {0, 1, 1},      {0.25, 0.75, 1}, {1, 0, 1},  {5, 0, 5},
        {60, 0, 60},    {60.5, 1, 1},    {90, 1, 1}, {-3, 1, 1},
    };
    for (const PACING_CASE& c : cases) {
        PASS_PACING p = pace_pass(c.loop_time);
        EXPECT_DOUBLE_EQ(p.sleep, c.sleep) << c.loop_time;
        EXPECT_DOUBLE_EQ(p.credit, c.credit) << c.loop_time;
    }
}

struct SLEEP_LEFT_CASE {
    double sleep, waited, left;
};

// The result is the sleep minus the time waited and does not go below zero: 0.7 less 0.3 leaves
// 0.4, while 0.7 less 5 leaves 0 and not -4.3.
TEST(PacePass, WhatIsLeftOfTheSleepAfterAnsweringTheClient) {
    const SLEEP_LEFT_CASE cases[] = {
        {0.7, 0.3, 0.4}, {0.7, 0.7, 0}, {0.7, 5, 0}, {1, 0, 1},
        // A clock that went back counts as nothing waited, not as more to wait.
        {0.7, -2, 0.7},
    };
    for (const SLEEP_LEFT_CASE& c : cases) {
        // Compared with a tolerance because 0.7 - 0.3 in binary floating point is not exactly the
        // double 0.4.
        EXPECT_NEAR(sleep_left(c.sleep, c.waited), c.left, 1e-12) << c.sleep << " " << c.waited;
    }
}

class DriverLoopTest : public DriverSlotTest {
public:
    // Runs one pass that must not end the task.
    void pass() {
        // An empty result means the loop goes on. A filled one is reported with its sentence, but
        // the failure is not fatal, so the test still runs its later checks.
        std::optional<END> end = run_pass(d);
        if (end) ADD_FAILURE() << "the pass ended the task: " << end->sentence;
    }
};

struct SUSPENSION_CASE {
    bool client_suspended;
    bool vm_suspended;
    double pass_seconds;
    double elapsed_added;
};

// The credit comes from pace_pass and is added only when both flags are clear. Either flag alone
// is enough to hold the time still, and a long pass is no exception: 5 seconds with both suspended
// add 0.
TEST_F(DriverLoopTest, ElapsedTimeAdvancesOnlyWhileNeitherSideIsSuspended) {
    const SUSPENSION_CASE cases[] = {
        {false, false, 0.2, 1}, {false, false, 5, 5}, {false, false, 90, 1},
        {true, false, 0.2, 0},  {false, true, 0.2, 0}, {true, true, 5, 0},
    };
    for (const SUSPENSION_CASE& c : cases) {
        client.asked.suspended = c.client_suspended;
        vm.suspended = c.vm_suspended;
        // Set afresh for each case, so that the sum checked below holds this case's credit alone.
        d.elapsed_time = 100;
        fake.sleeps.clear();
        double start = fake.clock;
        // Moving the fake clock stands for the work of the pass; the pass length is what the clock
        // shows beyond start.
        fake.clock += c.pass_seconds;
        // Handing over the current request count says that nothing new has come in since the pass
        // looked, so the wait is not cut short to answer a request.
        EXPECT_FALSE(pace_and_count_time(d, start, client.recorded));
        EXPECT_NEAR(d.elapsed_time, 100 + c.elapsed_added, 1e-6) << c.pass_seconds;
        double slept = fake.sleeps.empty() ? 0 : fake.sleeps[0];
        // The sleep is the same whether suspended or not: suspension stops the accounts but not
        // the pacing, or a suspended loop would spin.
        EXPECT_NEAR(slept, pace_pass(c.pass_seconds).sleep, 1e-6);
    }
}

TEST_F(DriverLoopTest, SuspendedPassPausesTheVmAndFreezesTheAccounts) {
    client.asked.suspended = true;
    // With 1800 of 3600 seconds done, an update of the progress would give 0.5. The 0 checked
    // below therefore shows that the suspended pass left it alone.
    vm.job.job_duration = 3600;
    d.elapsed_time = 1800;
    // The due flag, the zero offset and the zero interval together meet the whole checkpoint rule,
    // so only the suspension can be what keeps the snapshot from being taken.
    client.checkpoint_due = true;
    d.checkpoint_offset = 0;
    vm.job.minimum_checkpoint_interval = 0;
    pass();
    // The quote in the pattern closes the VM's name on the command line, so the match is on the
    // subcommand that follows the name.
    EXPECT_EQ(fake.count("\" pause"), 1);
    EXPECT_TRUE(vm.suspended);
    EXPECT_DOUBLE_EQ(d.elapsed_time, 1800);
    EXPECT_DOUBLE_EQ(d.fraction_done, 0);
    EXPECT_TRUE(client.reports.empty());
    EXPECT_EQ(fake.count("take"), 0);

    // Still suspended, VM paused: nothing more is sent to it.
    pass();
    EXPECT_EQ(fake.count("\" pause"), 1);

    client.asked.suspended = false;
    // Withdrawn so that the resumed pass does not take the checkpoint that was held back.
    client.checkpoint_due = false;
    pass();
    EXPECT_EQ(fake.count("\" resume"), 1);
    // The resumed pass is credited at once with its own second, and nothing is added for the two
    // suspended passes before it.
    EXPECT_DOUBLE_EQ(d.elapsed_time, 1801);
    // Exactly 1800 / 3600: the progress is worked out before the pass's second is credited. From
    // 1801 it would be slightly more than 0.5.
    EXPECT_DOUBLE_EQ(d.fraction_done, 0.5);
}

// --- Waking on the client's requests ----------------------------------------

class DriverWakeTest : public DriverLoopTest {
public:
    // Base for the arrival times given to arrive(). A test that runs a further pass must set it to
    // the clock again first, or the arrivals would lie in the past.
    double pass_start = 0;
    std::vector<double> command_times;  // the fake time of each VM change (pause, resume, poweroff)

    void SetUp() override {
        DriverLoopTest::SetUp();
        pass_start = fake.clock;
        // The added rules make the fake VM really change state, so that the state query before the
        // next change sees the result of the last one. They go in at position 1, which leaves the
        // state query's answer at rules[0], where tests reach it by index.
        for (const char* change : {"\" pause", "\" resume"}) {
            FAKE_VBOXMANAGE_RUNNER::RULE r;
            r.pattern = change;
            std::string state = r.pattern == "\" pause" ? "paused" : "running";
            // The state is captured by value because the effect runs long after this loop's
            // variable is gone.
            r.effect = [this, state] {
                command_times.push_back(fake.clock);
                set_vm_state(state);
            };
            // Ahead of the fixture's own answer for the same command.
            fake.rules.insert(fake.rules.begin() + 1, r);
        }
    }
    // The client's requests as they are now, changed by `change`, arriving
    // `after` seconds into the pass.
    void arrive(double after, void (*change)(CLIENT_REQUESTS&)) {
        // Each arrival builds on the one before it, so requests add up: a suspend at 0.2 followed
        // by a reread at 0.6 arrives as both. Calls must therefore be made in order of time.
        CLIENT_REQUESTS r = client.arrivals.empty() ? client.asked : client.arrivals.back().asked;
        change(r);
        client.arrivals.push_back({pass_start + after, r});
    }
    int state_queries() const { return fake.count("showvminfo"); }
};

TEST_F(DriverWakeTest, SuspendAndResumeAreCarriedOutWhenTheyArriveNotAtTheNextPass) {
    vm.job.job_duration = 3600;
    d.elapsed_time = 100;
    arrive(0.3, [](CLIENT_REQUESTS& r) { r.suspended = true; });
    arrive(0.8, [](CLIENT_REQUESTS& r) { r.suspended = false; });
    pass();
    // Fatal on a mismatch, since the lines below index the list.
    ASSERT_EQ(command_times.size(), 2u);
    EXPECT_EQ(fake.count("\" pause"), 1);
    EXPECT_EQ(fake.count("\" resume"), 1);
    EXPECT_DOUBLE_EQ(command_times[0], pass_start + 0.3);
    EXPECT_DOUBLE_EQ(command_times[1], pass_start + 0.8);
    // The rest of the pass keeps its second: it ends one second after it
    // began, having waited out what the answers left of it, and the state
    // was asked once for the pass and once before each change.
    EXPECT_DOUBLE_EQ(fake.clock, pass_start + 1.0);
    ASSERT_EQ(client.waits.size(), 3u);
    EXPECT_DOUBLE_EQ(client.waits[0], 1.0);
    EXPECT_NEAR(client.waits[1], 0.7, 1e-6);
    EXPECT_NEAR(client.waits[2], 0.2, 1e-6);
    EXPECT_EQ(state_queries(), 3);
    // Answering requests in the middle of the wait sends no report of its own; the one report is
    // that of the pass.
    EXPECT_EQ(client.reports.size() + client.aux_reports.size(), 1u);
    // The half second of suspension inside the pass is not deducted: the pass is credited with its
    // whole second.
    EXPECT_DOUBLE_EQ(d.elapsed_time, 101);
}

struct ENDING_REQUEST_CASE {
    const char* name;
    // A plain function pointer, which a lambda without captures converts to; the cases can
    // therefore use nothing from the fixture.
    void (*change)(CLIENT_REQUESTS&);
    END::KIND kind;
    int status;  // FINISH: the exit status
};

// The wait must return the end as soon as the request arrives, so the pass is cut at 0.4 seconds
// instead of running to its full second. In the last case suspend and quit come together, and the
// quit has to win over the pause.
TEST_F(DriverWakeTest, QuitAbortAndALostClientEndTheTaskWhenTheyArrive) {
    const ENDING_REQUEST_CASE cases[] = {
        {"quit", [](CLIENT_REQUESTS& r) { r.quit = true; }, END::DEFER, 0},
        {"lost client", [](CLIENT_REQUESTS& r) { r.no_heartbeat = true; }, END::DEFER, 0},
        {"abort", [](CLIENT_REQUESTS& r) { r.abort = true; }, END::FINISH, 194},
        {"quit while suspended",
         [](CLIENT_REQUESTS& r) {
             r.suspended = true;
             r.quit = true;
         },
         END::DEFER, 0},
    };
    for (const ENDING_REQUEST_CASE& c : cases) {
        // The requests of the case before would still be in force and end this one before its own
        // arrival.
        client.asked = CLIENT_REQUESTS();
        client.arrivals.clear();
        // The clock has moved 0.4 seconds with each case, so the arrival is measured from the
        // present time.
        pass_start = fake.clock;
        int queries = state_queries();
        arrive(0.4, c.change);
        std::optional<END> end = run_pass(d);
        ASSERT_TRUE(end) << c.name;
        EXPECT_EQ(end->kind, c.kind) << c.name;
        // A deferral carries a delay instead of an exit status, so the status is compared for
        // FINISH only.
        if (c.kind == END::FINISH) {
            EXPECT_EQ(end->status, c.status) << c.name;
        }
        EXPECT_DOUBLE_EQ(fake.clock, pass_start + 0.4) << c.name;
        // Ended as it stands: no state query, no pause of a VM about to stop.
        EXPECT_EQ(state_queries(), queries + 1) << c.name;
        EXPECT_EQ(fake.count("\" pause"), 0) << c.name;
    }
}

// The reread clears the request flag once the preferences are applied. While suspended the flag
// stays set, which keeps the change waiting for a pass that may apply it.
TEST_F(DriverWakeTest, PreferenceChangeIsAppliedWhenItArrivesUnlessSuspended) {
    vm.job.job_duration = 3600;
    arrive(0.5, [](CLIENT_REQUESTS& r) { r.reread_task_data = true; });
    pass();
    EXPECT_EQ(client.rereads, 1);
    EXPECT_FALSE(client.asked.reread_task_data);
    EXPECT_DOUBLE_EQ(fake.clock, pass_start + 1.0);

    pass_start = fake.clock;
    arrive(0.2, [](CLIENT_REQUESTS& r) { r.suspended = true; });
    arrive(0.6, [](CLIENT_REQUESTS& r) { r.reread_task_data = true; });
    pass();
    // Still the one reread of the first pass.
    EXPECT_EQ(client.rereads, 1);
    EXPECT_TRUE(client.asked.reread_task_data);
}

TEST_F(DriverWakeTest, ARequestThatChangesNothingCostsNoCommandAndNoPass) {
    // Counted as new by the runtime, but the VM already does what it asks.
    arrive(0.5, [](CLIENT_REQUESTS&) {});
    pass();
    EXPECT_EQ(state_queries(), 1);
    // Each command sent was a state query, so neither a pause nor a resume went out.
    EXPECT_EQ(fake.commands.size(), size_t(state_queries()));
    EXPECT_DOUBLE_EQ(fake.clock, pass_start + 1.0);
    // The arrival at 0.5 ends the first wait, and the second covers what is left of the second.
    EXPECT_EQ(client.waits.size(), 2u);
}

TEST_F(DriverWakeTest, RequestRecordedDuringThePassIsAnsweredBeforeTheWait) {
    // The suspend came after the pass looked (during a command, say): the
    // count moved past the pass's, so the wait answers it before it sleeps.
    unsigned seen = client.recorded;
    client.recorded++;
    client.asked.suspended = true;
    EXPECT_FALSE(pace_and_count_time(d, pass_start, seen));
    ASSERT_EQ(command_times.size(), 1u);
    // The pause goes out at the very start, before any waiting; the full second is then still
    // waited out.
    EXPECT_DOUBLE_EQ(command_times[0], pass_start);
    EXPECT_DOUBLE_EQ(fake.clock, pass_start + 1.0);
}

TEST_F(DriverWakeTest, VmThatStoppedSinceThePassIsLeftToTheNextPass) {
    arrive(0.3, [](CLIENT_REQUESTS& r) { r.suspended = true; });
    // rules[0] answers the state query. The running query is already counted when its effect runs,
    // so the count reaches 2 during the second query and that one gets the changed answer.
    fake.rules[0].effect = [this] {
        // The pass's query sees it running, the one before the pause sees it off.
        if (state_queries() >= 2) set_vm_state("poweroff");
    };
    pass();
    // A pause is sent only to a VM that the fresh query shows running. Finding it off does not end
    // this pass early either.
    EXPECT_EQ(fake.count("\" pause"), 0);
    EXPECT_EQ(state_queries(), 2);
    EXPECT_DOUBLE_EQ(fake.clock, pass_start + 1.0);
}

// --- Checkpoint rule ----------------------------------------------------------

struct INTERVAL_CASE {
    double elapsed, minimum, last, offset;
    bool over;
};

// The sum is last + minimum + offset, and reaching it is enough: 1000 + 600 + 100 makes 1700 due
// and 1699 not. With all of them zero a checkpoint is due at once.
TEST(CheckpointInterval, NeedsMinimumIntervalPlusOffsetPastTheLastCheckpoint) {
    const INTERVAL_CASE cases[] = {
        {1699, 600, 1000, 100, false}, {1700, 600, 1000, 100, true},
        {599, 600, 0, 0, false},       {600, 600, 0, 0, true},
        {0, 0, 0, 0, true},
    };
    for (const INTERVAL_CASE& c : cases) {
        EXPECT_EQ(is_checkpoint_interval_over(c.elapsed, c.minimum, c.last, c.offset), c.over)
            << c.elapsed << " " << c.minimum << " " << c.last << " " << c.offset;
    }
}

// Two conditions must hold together: the client's due flag and the interval rule. The test lets
// each of them fail in turn while the other holds.
TEST_F(DriverLoopTest, FirstCheckpointWaitsForTheOffsetLaterOnesDoNot) {
    // Resumed at elapsed 1000 with a 600-second interval and a 100-second offset.
    vm.job.minimum_checkpoint_interval = 600;
    d.checkpoint_offset = 100;
    d.last_checkpoint_elapsed_time = 1000;
    d.current_cpu_time = 42;
    client.checkpoint_due = true;

    d.elapsed_time = 1699;
    EXPECT_EQ(take_checkpoint_if_due(d), 0);
    EXPECT_EQ(fake.count("take"), 0);

    d.elapsed_time = 1700;
    EXPECT_EQ(take_checkpoint_if_due(d), 0);
    // The snapshot's name ends in the elapsed time at which it was taken.
    EXPECT_EQ(fake.count("take kovra_1700"), 1);
    EXPECT_EQ(client.checkpoints_completed, 1);
    // The offset is used up by the first checkpoint, so the next one is due at 1700 + 600 = 2300
    // and not at 2400.
    EXPECT_DOUBLE_EQ(d.checkpoint_offset, 0);
    EXPECT_DOUBLE_EQ(d.last_checkpoint_elapsed_time, 1700);
    EXPECT_DOUBLE_EQ(d.last_checkpoint_cpu_time, 42);
    VBOX_CHECKPOINT cp;
    // Read back from the file, which shows that the times reached the disk and not just the
    // driver's fields.
    ASSERT_EQ(cp.parse(), 0);
    EXPECT_DOUBLE_EQ(cp.elapsed_time, 1700);
    EXPECT_DOUBLE_EQ(cp.cpu_time, 42);

    // The client's period has to pass again, then 600 more seconds.
    d.elapsed_time = 2400;
    EXPECT_EQ(take_checkpoint_if_due(d), 0);
    EXPECT_EQ(fake.count("take"), 1);
    client.checkpoint_due = true;
    // Set back on purpose: the client now asks again, and one second short of 2300 the interval
    // rule alone must hold the checkpoint back.
    d.elapsed_time = 2299;
    EXPECT_EQ(take_checkpoint_if_due(d), 0);
    EXPECT_EQ(fake.count("take"), 1);
    d.elapsed_time = 2300;
    EXPECT_EQ(take_checkpoint_if_due(d), 0);
    EXPECT_EQ(fake.count("take kovra_2300"), 1);
}

// A disk without room for the VM's memory: the checkpoint is skipped with a
// line, tried again an interval later (not on every pass), and taken once
// the room is back; a job without snapshots needs no room.
TEST_F(DriverLoopTest, CheckpointWaitsForRoomOnTheDisk) {
    vm.job.minimum_checkpoint_interval = 600;
    // 1000 MB plus 10% is 1100, and 100 MB more makes 1200.
    vm.job.memory_size_mb = 1000;  // 1200 MB needed with the margin
    d.elapsed_time = 1000;
    client.checkpoint_due = true;
    room.free = 1199 * 1048576.0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(take_checkpoint_if_due(d), 0);
    // 599 seconds after the skip, so this call must neither look at the disk again nor repeat the
    // line.
    d.elapsed_time = 1599;
    EXPECT_EQ(take_checkpoint_if_due(d), 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fake.count("take"), 0);
    EXPECT_EQ(client.checkpoints_completed, 0);
    const std::string line =
        "NOTE: Checkpoint skipped: 1199 MB free on the disk of the VM's folder, 1200 MB needed (the "
        "VM's memory, 10% more and 100 MB). Trying again in 600 seconds.";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    // The second search starts one character past the first hit, so it finds the line only if it
    // was logged twice.
    EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << "said on every pass:\n" << log;

    room.free = 1200 * 1048576.0;
    EXPECT_EQ(take_checkpoint_if_due(d), 0);
    EXPECT_EQ(fake.count("take"), 0);  // the interval after the skip has not passed
    // The skip at 1000 started the interval anew, and 1000 + 600 makes this the first moment for
    // another try.
    d.elapsed_time = 1600;
    EXPECT_EQ(take_checkpoint_if_due(d), 0);
    EXPECT_EQ(fake.count("take kovra_1600"), 1);
    EXPECT_EQ(client.checkpoints_completed, 1);

    room.free = 0;
    // Without automatic checkpoints no snapshot is taken, so a full disk does not matter. The
    // checkpoint file is still written and the client still told, 600 seconds after the checkpoint
    // at 1600.
    vm.job.disable_automatic_checkpoints = true;
    client.checkpoint_due = true;
    d.elapsed_time = 2200;
    EXPECT_EQ(take_checkpoint_if_due(d), 0);
    EXPECT_EQ(client.checkpoints_completed, 2);
    VBOX_CHECKPOINT cp;
    ASSERT_EQ(cp.parse(), 0);
    EXPECT_DOUBLE_EQ(cp.elapsed_time, 2200);
}

// checkpoint_if_due turns a failed snapshot into an end for the caller to carry out. It only asks
// for the power-off through the end's stop field and sends no such command itself.
TEST_F(DriverLoopTest, FailedCheckpointPowersOffAndDefers) {
    client.checkpoint_due = true;
    vm.job.minimum_checkpoint_interval = 0;
    d.elapsed_time = 10;
    vm.online = true;
    fail_command("take", "VBoxManage: error: Details: code (0x80004005)\n");
    std::optional<END> e = checkpoint_if_due(d);
    ASSERT_TRUE(e.has_value()) << "no deferral";
    EXPECT_EQ(e->kind, END::DEFER);
    EXPECT_EQ(e->delay, 86400);
    EXPECT_EQ(e->text, "VM job unmanageable, restarting later.");
    EXPECT_EQ(e->stop, END::POWER_OFF);
    EXPECT_EQ(fake.count("\" poweroff"), 0) << "the end powers it off";
    // The client must not be told of a checkpoint that was not made.
    EXPECT_EQ(client.checkpoints_completed, 0);
}

// --- Progress and reports -----------------------------------------------------

struct FRACTION_CASE {
    double job_duration;
    double elapsed;
    const char* file;  // fraction-done file content; null: no file
    double before;
    double after;
};

// A run time above zero decides alone, so the file's 0.9 is ignored in favour of 1800 / 3600. With
// a run time of zero the last line of the file counts, 0.5 after 0.25, and without a file the old
// value stays. Both sources are capped at 1.
TEST_F(DriverLoopTest, FractionDoneFromRunTimeElseFromTheGuestFile) {
    const FRACTION_CASE cases[] = {
        {3600, 1800, nullptr, 0, 0.5},
        {3600, 4000, nullptr, 0, 1},
        {3600, 1800, "0.9\n", 0, 0.5},
        {0, 1800, nullptr, 0.3, 0.3},
        {0, 1800, "0.25\n0.5\n", 0, 0.5},
        {0, 1800, "1.7\n", 0, 1},
    };
    vm.job.fraction_done_filename = "progress";
    for (const FRACTION_CASE& c : cases) {
        // Removes the file of the case before, which a case without one would otherwise read.
        unlink("shared/progress");
        if (c.file) write_all("shared/progress", c.file);
        vm.job.job_duration = c.job_duration;
        d.elapsed_time = c.elapsed;
        d.fraction_done = c.before;
        update_fraction_done(d);
        EXPECT_DOUBLE_EQ(d.fraction_done, c.after) << c.job_duration << " " << (c.file ? c.file : "-");
    }
}

// The next report is measured from the one before it: logged at 6000, it is due again at 12000, so
// 11999 stays silent.
TEST_F(DriverLoopTest, StatusReportEvery6000SecondsOfElapsedTime) {
    // With no run time set, the report leaves out its Job Duration line.
    vm.job.job_duration = 0;
    d.current_cpu_time = 12;
    d.elapsed_time = 5999;
    testing::internal::CaptureStderr();
    log_status_report(d);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    d.elapsed_time = 6000;
    testing::internal::CaptureStderr();
    log_status_report(d);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Status Report: Elapsed Time: '6000.000000'"), std::string::npos) << log;
    EXPECT_NE(log.find("Status Report: CPU Time: '12.000000'"), std::string::npos) << log;
    EXPECT_EQ(log.find("Job Duration"), std::string::npos) << log;
    EXPECT_EQ(log.find("Network Bytes"), std::string::npos) << log;
    EXPECT_DOUBLE_EQ(d.last_status_report, 6000);

    d.elapsed_time = 11999;
    testing::internal::CaptureStderr();
    log_status_report(d);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The limits are cut down to whole numbers on their way to the commands and the log: 75.9 becomes
// 75, 51200 bytes become 50K and 120.7 seconds become 120.
TEST_F(DriverLoopTest, FirstUnsuspendedPassAppliesPreferences) {
    client.asked.reread_task_data = true;
    vm.virtualbox = capabilities_from_version_answer("5.2.44r139111");
    client.task_file.global_preferences.cpu_usage_limit = 75.9;
    client.task_file.global_preferences.max_bytes_sec_down = 51200;
    client.task_file.checkpoint_period = 120.7;
    testing::internal::CaptureStderr();
    pass();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(client.asked.reread_task_data);
    EXPECT_EQ(client.rereads, 1);
    EXPECT_NE(log.find("Preference change detected"), std::string::npos) << log;
    EXPECT_NE(log.find("Checkpoint Interval is now 120 seconds."), std::string::npos) << log;
    EXPECT_EQ(fake.count("cpuexecutioncap 75"), 1);
    EXPECT_EQ(fake.count("--limit 50K"), 1);

    // The first pass cleared the request, so a second one applies nothing again.
    pass();
    EXPECT_EQ(client.rereads, 1);
}

TEST_F(DriverLoopTest, PreferencesWaitWhileSuspended) {
    client.asked.reread_task_data = true;
    client.asked.suspended = true;
    pass();
    EXPECT_EQ(client.rereads, 0);
    EXPECT_TRUE(client.asked.reread_task_data);
}

TEST_F(DriverLoopTest, GuestTricklesAreLookedForEveryTenthPass) {
    vm.job.trickle_trigger_files.push_back("trickle");
    write_all("shared/trickle", "<x>1</x>");
    // The test moves pass_number itself. The loop covers passes 1 to 9 and leaves the number at
    // 10, so the pass after it is the tenth.
    for (d.pass_number = 1; d.pass_number < 10; d.pass_number++) pass();
    EXPECT_TRUE(exists("shared/trickle"));
    pass();
    // The guest's file is removed once it has been picked up, so its absence shows that the search
    // ran.
    EXPECT_FALSE(exists("shared/trickle"));
}

TEST_F(DriverLoopTest, ProgressReportCarriesCpuTimes) {
    d.current_cpu_time = 30;
    d.last_checkpoint_cpu_time = 20;
    vm.job.job_duration = 100;
    d.elapsed_time = 25;
    pass();
    ASSERT_EQ(client.reports.size(), 1u);
    EXPECT_DOUBLE_EQ(client.reports[0].cpu_time, 30);
    EXPECT_DOUBLE_EQ(client.reports[0].checkpoint_cpu_time, 20);
    // 25 of 100 seconds: the report goes out before the pass's own second is credited.
    EXPECT_DOUBLE_EQ(client.reports[0].fraction_done, 0.25);
}

// --- Network ------------------------------------------------------------------

TEST_F(DriverLoopTest, NetworkCableFollowsTheClient) {
    vm.job.enable_network = true;
    client.asked.network_suspended = true;
    pass();
    // The cable is switched only when the wanted state changes, so a second pass with the same
    // request sends no command.
    pass();
    EXPECT_EQ(fake.count("--cableconnected1 off"), 1);
    client.asked.network_suspended = false;
    pass();
    EXPECT_EQ(fake.count("--cableconnected1 on"), 1);
}

class DriverTrafficTest : public DriverLoopTest {
public:
    void SetUp() override {
        DriverLoopTest::SetUp();
        // The countdown to the next counter query runs only with a daily limit above zero.
        d.aid.global_preferences.daily_xfer_limit_mb = 100;
        vm.job.enable_network = true;
        vm.vm_pid = 4321;
        d.elapsed_time = 777;
        d.last_checkpoint_cpu_time = 5;
        fake.on("TransmitBytes", "<Counter c=\"1000\" unit=\"bytes\" name=\"/Devices/E1k0/TransmitBytes\"/>\n");
        fake.on("ReceiveBytes", "<Counter c=\"2000\" unit=\"bytes\" name=\"/Devices/E1k0/ReceiveBytes\"/>\n");
    }
};

// The countdown starts at 600 and drops by one a call, so 599 calls do nothing and the 600th
// queries both counters and sets it back to 600.
TEST_F(DriverTrafficTest, CountersQueriedEvery600thPassAndReported) {
    for (int i = 0; i < 599; i++) report_traffic(d);
    EXPECT_EQ(fake.count("TransmitBytes"), 0);
    EXPECT_TRUE(client.aux_reports.empty());
    report_traffic(d);
    EXPECT_EQ(fake.count("TransmitBytes"), 1);
    EXPECT_EQ(fake.count("ReceiveBytes"), 1);
    ASSERT_EQ(client.aux_reports.size(), 1u);
    const FAKE_DRIVER_CLIENT::STATUS& r = client.aux_reports[0];
    EXPECT_DOUBLE_EQ(r.cpu_time, 777);  // elapsed time leads this report
    EXPECT_DOUBLE_EQ(r.checkpoint_cpu_time, 5);
    EXPECT_EQ(r.other_pid, 4321);
    EXPECT_DOUBLE_EQ(r.bytes_sent, 1000);
    EXPECT_DOUBLE_EQ(r.bytes_received, 2000);
    EXPECT_DOUBLE_EQ(d.traffic_countdown, 600);

    // Unchanged counters: nothing more to report.
    for (int i = 0; i < 600; i++) report_traffic(d);
    EXPECT_EQ(fake.count("TransmitBytes"), 2);
    EXPECT_EQ(client.aux_reports.size(), 1u);
}

// traffic_changed stays set until the client accepts a report. Each call repeats the report
// meanwhile, without waiting for the next query: two refused, the third accepted, and the fourth
// call sends nothing.
TEST_F(DriverTrafficTest, ReportTheClientDidNotTakeIsRepeated) {
    d.traffic_countdown = 1;
    client.aux_result = -103;
    report_traffic(d);
    report_traffic(d);
    EXPECT_EQ(client.aux_reports.size(), 2u);
    EXPECT_TRUE(d.traffic_changed);
    client.aux_result = 0;
    report_traffic(d);
    report_traffic(d);
    EXPECT_EQ(client.aux_reports.size(), 3u);
    EXPECT_FALSE(d.traffic_changed);
}

// At 1 a single counted call would query the counters, so a countdown still at 1 shows that both
// calls returned before counting.
TEST_F(DriverTrafficTest, NoCountdownWithoutLimitOrWhilePaused) {
    d.traffic_countdown = 1;
    vm.suspended = true;
    report_traffic(d);
    vm.suspended = false;
    d.aid.global_preferences.daily_xfer_limit_mb = 0;
    report_traffic(d);
    EXPECT_DOUBLE_EQ(d.traffic_countdown, 1);
    EXPECT_EQ(fake.count("debugvm"), 0);
}

}  // namespace
