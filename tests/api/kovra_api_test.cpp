// Start-up, standalone mode, the slot lock, status reports and every end of a
// task, with the runtime running in a real task process against a test client.
#include "kovra_api.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "kovra_test_client.h"
#include "runtime_state.h"

namespace {

using kovra_test::InitData;
using kovra_test::Slot;
using kovra_test::TaskProcess;

// Options as eight digits, in field order.
const char* kDriverOptions = "--options=01110000";     // main task, heartbeat, control
const char* kReportingOptions = "--options=01111000";  // ... and timer status reports
const char* kShortFinish = "--finish-pause=0.05";

class RuntimeTest : public ::testing::Test {
protected:
    Slot slot;
    std::vector<std::unique_ptr<TaskProcess>> tasks;

    TaskProcess& start(std::vector<std::string> args) {
        tasks.push_back(std::make_unique<TaskProcess>(slot.dir, args));
        return *tasks.back();
    }

    void TearDown() override { EXPECT_EQ(slot.sanitizer_reports(), ""); }
};

TEST_F(RuntimeTest, TimerReportsCpuTimeAndProgressInTheClientsRange) {
    InitData d;
    d.fraction_done_start = 0.2;
    d.fraction_done_end = 0.6;
    d.wu_cpu_time = 100;
    ASSERT_TRUE(slot.prepare(d));
    TaskProcess& task = start({kReportingOptions, kShortFinish});
    ASSERT_EQ(task.ask("init"), "init 0 0");
    EXPECT_TRUE(slot.exists("kovra_lockfile"));
    ASSERT_EQ(task.ask("fraction 0.5"), "ok");
    ASSERT_EQ(task.ask("need_network"), "ok");
    ASSERT_EQ(task.ask("network_usage 1000 2000"), "ok");

    std::regex report(
        "<current_cpu_time>(.*)</current_cpu_time>\n"
        "<checkpoint_cpu_time>1\\.000000e\\+02</checkpoint_cpu_time>\n"
        "<want_network>1</want_network>\n"
        "<fraction_done>4\\.000000e-01</fraction_done>\n"
        "<bytes_sent>1000\\.000000</bytes_sent>\n"
        "<bytes_received>2000\\.000000</bytes_received>\n");
    std::string msg;
    std::smatch m;
    // A report made before the three calls above took effect may come first.
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(kovra_test::take_msg(slot.block->status_out, msg));
        if (std::regex_match(msg, m, report)) break;
    }
    ASSERT_TRUE(std::regex_match(msg, m, report)) << msg;
    EXPECT_GE(std::stod(m[1]), 100.0);  // earlier runs count

    // The client grants network access; the request then ends.
    ASSERT_TRUE(slot.block->control_in.send_msg("<network_available/>"));
    ASSERT_EQ(task.ask("wait_network"), "ok");
    ASSERT_EQ(task.ask("network_done"), "ok");
    ASSERT_TRUE(kovra_test::take_msg(slot.block->status_out, msg));  // may predate network_done
    ASSERT_TRUE(kovra_test::take_msg(slot.block->status_out, msg));
    EXPECT_EQ(msg.find("want_network"), std::string::npos) << msg;

    task.send("finish 0");
    EXPECT_EQ(task.wait_exit(), 0);
    EXPECT_EQ(slot.read("kovra_finish_called"), "0\n");
    EXPECT_FALSE(slot.exists("kovra_lockfile"));
    EXPECT_NE(slot.read("stderr.txt").find("called kovra_finish(0)"), std::string::npos);
}

TEST_F(RuntimeTest, ProgramsOwnStatusReportGoesOutUnchangedOrIsRefused) {
    ASSERT_TRUE(slot.prepare());
    TaskProcess& task = start({kDriverOptions});
    ASSERT_EQ(task.ask("init"), "init 0 0");

    ASSERT_EQ(task.ask("report 12.5 10 0.25 4321 100 200"), "report 0");
    ASSERT_EQ(task.ask("report 1 1 0.5 0 0 0"), "report -103");  // the first is not taken yet
    std::string msg;
    ASSERT_TRUE(kovra_test::take_msg(slot.block->status_out, msg));
    EXPECT_EQ(msg,
              "<current_cpu_time>1.250000e+01</current_cpu_time>\n"
              "<checkpoint_cpu_time>1.000000e+01</checkpoint_cpu_time>\n"
              "<fraction_done>2.500000e-01</fraction_done>\n"
              "<other_pid>4321</other_pid>\n"
              "<bytes_sent>100.000000</bytes_sent>\n"
              "<bytes_received>200.000000</bytes_received>\n");

    ASSERT_EQ(task.ask("report 1 1 0.5 0 0 0"), "report 0");
    ASSERT_TRUE(kovra_test::take_msg(slot.block->status_out, msg));
    EXPECT_EQ(msg,
              "<current_cpu_time>1.000000e+00</current_cpu_time>\n"
              "<checkpoint_cpu_time>1.000000e+00</checkpoint_cpu_time>\n"
              "<fraction_done>5.000000e-01</fraction_done>\n");
}

// Ways a task ends up without a client. Heartbeat watching is asked for with
// a give-up point of one tick, so a task that still watched would be gone at
// its first whole second, before the timer callback runs.
struct StandaloneCase {
    const char* name;
    const char* init_data;  // null: no task file
    int block_bytes;        // size of the mapped file; -1: none
    const char* log_line;
};

class StandaloneTest : public RuntimeTest, public ::testing::WithParamInterface<StandaloneCase> {};

TEST_P(StandaloneTest, RunsFullyAndSendsNothing) {
    const StandaloneCase& c = GetParam();
    if (c.init_data) slot.write("init_data.xml", c.init_data);
    if (c.block_bytes >= 0) slot.write("kovra_mmap_file", std::string(c.block_bytes, '\0'));

    TaskProcess& task = start({"--options=01111100", "--giveup-ticks=1", kShortFinish});
    ASSERT_EQ(task.ask("init"), "init 0 1");
    EXPECT_TRUE(slot.wait_log(c.log_line));
    EXPECT_EQ(task.ask("callback"), "ok");
    EXPECT_EQ(task.ask("wait_callback 1"), "ok");
    EXPECT_EQ(task.ask("report 1 1 0.5 0 0 0"), "report 0");
    EXPECT_EQ(task.ask("trickle variety text"), "trickle 0");
    slot.write("out.dat", "result");
    EXPECT_EQ(task.ask("upload out.dat"), "upload 0");
    EXPECT_EQ(task.ask("url http://localhost/"), "ok");
    EXPECT_EQ(task.ask("rdp localhost:5901"), "ok");
    EXPECT_EQ(task.ask("wait_callback 2"), "ok");  // a second for the announcements
    task.send("finish 0");
    EXPECT_EQ(task.wait_exit(), 0);
    EXPECT_EQ(slot.read("kovra_finish_called"), "0\n");
    if (c.block_bytes > 0) {
        EXPECT_EQ(slot.read("kovra_mmap_file"), std::string(c.block_bytes, '\0'));
    }
}

INSTANTIATE_TEST_SUITE_P(
    NoClient, StandaloneTest,
    ::testing::Values(
        StandaloneCase{"NoTaskFile", nullptr, 8192,
                       "Can't open init data file - running in standalone mode"},
        StandaloneCase{"UnreadableTaskFile", "<app_init_data>\n<shm_key>-1</shm_key>\n", 8192,
                       "Can't parse init data file - running in standalone mode"},
        StandaloneCase{"NoBlock", "<app_init_data><shm_key>-1</shm_key></app_init_data>", -1,
                       "Can't set up shared mem: -1. Will run in standalone mode."},
        StandaloneCase{"EmptyBlock", "<app_init_data><shm_key>-1</shm_key></app_init_data>",
                       0, "Can't set up shared mem: -1. Will run in standalone mode."},
        StandaloneCase{"BlockTooShort", "<app_init_data><shm_key>-1</shm_key></app_init_data>",
                       100, "Can't set up shared mem: -1. Will run in standalone mode."},
        StandaloneCase{"NoSystemVSegment",
                       "<app_init_data><shm_key>1801781248</shm_key></app_init_data>", -1,
                       "Can't set up shared mem: -1. Will run in standalone mode."}),
    [](const ::testing::TestParamInfo<StandaloneCase>& info) { return info.param.name; });

// System V segments exist only on POSIX hosts (on Windows a key reads as no block, as the NoSystemVSegment case shows).
#ifndef _WIN32
TEST_F(RuntimeTest, SystemVBlockIsUsedWhenTheTaskFileGivesItsKey) {
    key_t key = static_cast<key_t>(0x6b770000 | (getpid() & 0xffff));
    destroy_shmem(key);
    void* p = nullptr;
    ASSERT_EQ(create_shmem(key, SHM_CHANNELS_SIZE, 0, &p), 0);
    auto* block = static_cast<SHM_CHANNELS*>(p);
    memset(block, 0, sizeof(*block));
    InitData d;
    d.shm_key = key;
    slot.write_init_data(d);

    TaskProcess& task = start({kDriverOptions});
    EXPECT_EQ(task.ask("init"), "init 0 0");
    EXPECT_EQ(task.ask("report 1 1 0.5 0 0 0"), "report 0");
    std::string msg;
    EXPECT_TRUE(kovra_test::take_msg(block->status_out, msg));
    EXPECT_NE(msg.find("<fraction_done>5.000000e-01</fraction_done>"), std::string::npos);
    task.send("exit 0");
    EXPECT_EQ(task.wait_exit(), 0);
    detach_shmem(p);
    EXPECT_EQ(destroy_shmem(key), 0);
}
#endif

TEST_F(RuntimeTest, SecondTaskInAHeldSlotAsksToBeRestartedLater) {
    ASSERT_TRUE(slot.prepare());
    TaskProcess& first = start({kDriverOptions});
    ASSERT_EQ(first.ask("init"), "init 0 0");

    TaskProcess& second = start({kDriverOptions, "--lock-wait=0.1"});
    second.send("init");
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_EQ(slot.read("kovra_temporary_exit"), "600\nWaiting to acquire lock\n");
    std::string log = slot.read("stderr.txt");
    EXPECT_NE(log.find("Can't acquire lockfile (-154) - waiting 0s"), std::string::npos) << log;
    EXPECT_NE(log.find("Can't acquire lockfile (-154) - exiting"), std::string::npos) << log;

    // The first task keeps its lock and its slot.
    EXPECT_TRUE(slot.exists("kovra_lockfile"));
    EXPECT_EQ(first.ask("status").rfind("status ", 0), 0u);
    first.send("exit 0");
    EXPECT_EQ(first.wait_exit(), 0);
    EXPECT_FALSE(slot.exists("kovra_lockfile"));
}

#ifdef _WIN32
// The other holder takes the slot's lock as the runtime does on Windows, with LockFileEx.
TEST_F(RuntimeTest, LockFreedDuringTheWaitIsTaken) {
    ASSERT_TRUE(slot.prepare());
    HANDLE file = CreateFileW(utf8_to_wide(slot.path("kovra_lockfile")).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    OVERLAPPED whole = {};
    ASSERT_TRUE(LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                           MAXDWORD, &whole));

    TaskProcess& task = start({kDriverOptions, "--lock-wait=1"});
    task.send("init");
    ASSERT_TRUE(slot.wait_log("Can't acquire lockfile (-154) - waiting 1s"));
    CloseHandle(file);  // the other holder goes away
    EXPECT_EQ(task.read_line(), "init 0 0");
    EXPECT_FALSE(slot.exists("kovra_temporary_exit"));
}
#else
TEST_F(RuntimeTest, LockFreedDuringTheWaitIsTaken) {
    ASSERT_TRUE(slot.prepare());
    int fd = open(slot.path("kovra_lockfile").c_str(), O_WRONLY | O_CREAT, 0664);
    ASSERT_GE(fd, 0);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, F_SETLK, &fl), 0);

    TaskProcess& task = start({kDriverOptions, "--lock-wait=1"});
    task.send("init");
    ASSERT_TRUE(slot.wait_log("Can't acquire lockfile (-154) - waiting 1s"));
    close(fd);  // the other holder goes away
    EXPECT_EQ(task.read_line(), "init 0 0");
    EXPECT_FALSE(slot.exists("kovra_temporary_exit"));
}
#endif

struct EndCase {
    const char* name;
    const char* options;
    const char* command;
    int exit_status;
    const char* file;      // the file the client reads, or null for none
    const char* contents;  // its contents
};

class TaskEndTest : public RuntimeTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(TaskEndTest, LeavesTheFileTheClientReads) {
    const EndCase& c = GetParam();
    ASSERT_TRUE(slot.prepare());
    TaskProcess& task = start({c.options, kShortFinish});
    ASSERT_EQ(task.ask("init"), "init 0 0");
    task.send(c.command);
    EXPECT_EQ(task.wait_exit(), c.exit_status);
    for (const char* name : {"kovra_finish_called", "kovra_temporary_exit"}) {
        if (c.file && std::string(name) == c.file) {
            EXPECT_EQ(slot.read(name), c.contents);
        } else {
            EXPECT_FALSE(slot.exists(name)) << name;
        }
        EXPECT_FALSE(slot.exists(std::string(name) + ".tmp"));
    }
    EXPECT_FALSE(slot.exists("kovra_lockfile"));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TaskEndTest,
    ::testing::Values(
        EndCase{"FinishSuccess", kDriverOptions, "finish 0", 0, "kovra_finish_called", "0\n"},
        EndCase{"FinishWithNotice", kDriverOptions, "finish 1 notice VM image corrupt", 1,
                "kovra_finish_called", "1\nVM image corrupt\nnotice\n"},
        EndCase{"FinishWithMessage", kDriverOptions, "finish 1 plain VM image corrupt", 1,
                "kovra_finish_called", "1\nVM image corrupt\n\n"},
        EndCase{"FinishNotMainTask", "--options=00110000", "finish 7", 7, nullptr, ""},
        EndCase{"DeferOneDay", kDriverOptions, "temp_exit 86400", 0, "kovra_temporary_exit",
                "86400\n"},
        EndCase{"DeferWithNotice", kDriverOptions, "temp_exit 600 notice VM busy", 0,
                "kovra_temporary_exit", "600\nVM busy\nnotice\n"},
        EndCase{"DeferWithReason", kDriverOptions, "temp_exit 60 plain VM busy", 0,
                "kovra_temporary_exit", "60\nVM busy\n"}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

// How the system says that a directory stands where a file is to be opened.
#ifdef _WIN32
const char* const kDirectoryInTheWay = ": Permission denied (errno 13)\n";
#else
const char* const kDirectoryInTheWay = ": Is a directory (errno 21)\n";
#endif

// A result file that cannot be written (a directory stands under its
// temporary name, as persistent as a full disk): nothing half-written is left
// where the client looks, and the failure is said once. After three more
// tries a deferral returns -108 and the process goes on (its caller decides
// how it ends); a finish ends the task all the same, with its status.
TEST_F(RuntimeTest, ResultFileThatCannotBeWrittenIsTriedAgainThenGivenUp) {
    ASSERT_TRUE(slot.prepare());
    for (const char* name : {"kovra_temporary_exit.tmp", "kovra_finish_called.tmp"}) {
#ifdef _WIN32
        ASSERT_TRUE(std::filesystem::create_directory(slot.path(name)));
#else
        ASSERT_EQ(mkdir(slot.path(name).c_str(), 0755), 0);
#endif
    }
    TaskProcess& task = start({kDriverOptions, kShortFinish, "--retry-wait=0.05"});
    ASSERT_EQ(task.ask("init"), "init 0 0");

    EXPECT_EQ(task.ask("temp_exit 600 notice VM busy"), "temp_exit -108");
    EXPECT_FALSE(slot.exists("kovra_temporary_exit"));
    EXPECT_EQ(task.ask("status").rfind("status ", 0), 0u);  // the process goes on

    task.send("finish 5 plain done");
    EXPECT_EQ(task.wait_exit(), 5);
    EXPECT_FALSE(slot.exists("kovra_finish_called"));

    std::string log = slot.read("stderr.txt");
    for (const char* file : {"kovra_temporary_exit", "kovra_finish_called"}) {
        const std::string failure = std::string("Can't write ") + file + kDirectoryInTheWay;
        size_t first = log.find(failure);
        EXPECT_NE(first, std::string::npos) << log;
        EXPECT_EQ(log.find(failure, first + 1), std::string::npos) << "said more than once:\n" << log;
        EXPECT_NE(log.find(std::string("Giving up on ") + file + " after 3 more tries\n"),
                  std::string::npos)
            << log;
    }
    EXPECT_NE(log.find("Exiting with status 5 without kovra_finish_called\n"), std::string::npos) << log;
}

// /dev/full, a disk that is full on demand, exists only on POSIX hosts.
#ifndef _WIN32
// A disk that is full for the first try only: a later try writes the file.
TEST_F(RuntimeTest, ResultFileIsWrittenWhenRoomReturns) {
    ASSERT_TRUE(slot.prepare());
    // The first try writes into /dev/full; the failed temporary name is
    // removed, so the next try makes a plain file.
    ASSERT_EQ(symlink("/dev/full", slot.path("kovra_temporary_exit.tmp").c_str()), 0);
    TaskProcess& task = start({kDriverOptions, kShortFinish, "--retry-wait=0.05"});
    ASSERT_EQ(task.ask("init"), "init 0 0");
    task.send("temp_exit 600 notice VM busy");
    EXPECT_EQ(task.wait_exit(), 0);
    EXPECT_EQ(slot.read("kovra_temporary_exit"), "600\nVM busy\nnotice\n");
    std::string log = slot.read("stderr.txt");
    EXPECT_NE(log.find("Can't write kovra_temporary_exit: No space left on device (errno 28)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Wrote kovra_temporary_exit after all"), std::string::npos) << log;
}
#endif

TEST_F(RuntimeTest, CheckpointBecomesDueAfterThePeriod) {
    InitData d;
    d.checkpoint_period = 1;
    ASSERT_TRUE(slot.prepare(d));
    TaskProcess& task = start({kDriverOptions});
    ASSERT_EQ(task.ask("init"), "init 0 0");
    EXPECT_EQ(task.ask("wait_checkpoint"), "ok");
    EXPECT_EQ(task.ask("checkpoint_completed"), "checkpoint_completed 0");
}

#ifdef _WIN32
// Windows has no fork: a task that asks to be split is refused at start-up,
// before it takes the slot.
TEST_F(RuntimeTest, SplitTaskIsRefused) {
    ASSERT_TRUE(slot.prepare());
    TaskProcess& task = start({"--options=01111110", kShortFinish});
    EXPECT_EQ(task.ask("init"), "init -147 0");
    EXPECT_FALSE(slot.exists("kovra_lockfile"));
    task.send("exit 0");
    EXPECT_EQ(task.wait_exit(), 0);
}
#else
TEST_F(RuntimeTest, SplitTaskFinishesWithTheWorkersStatus) {
    ASSERT_TRUE(slot.prepare());
    TaskProcess& task = start({"--options=01111110", kShortFinish});
    ASSERT_EQ(task.ask("init"), "init 0 0");  // the worker child answers
    task.send("exit 3");
    EXPECT_EQ(task.wait_exit(), 3);  // the master
    EXPECT_EQ(slot.read("kovra_finish_called"), "3\n");
    EXPECT_FALSE(slot.exists("kovra_lockfile"));
}

TEST_F(RuntimeTest, SplitTaskMasterQuitsOnTheClientsWord) {
    ASSERT_TRUE(slot.prepare());
    TaskProcess& task = start({"--options=01111110", kShortFinish});
    ASSERT_EQ(task.ask("init"), "init 0 0");
    ASSERT_TRUE(slot.block->control_in.send_msg("<quit/>"));
    EXPECT_EQ(task.wait_exit(), 0);
    EXPECT_FALSE(slot.exists("kovra_finish_called"));
}
#endif

// The checkpoint period, worked out in this process from the runtime's state.
TEST(CheckpointPeriodTest, LargerOfMinimumAndTaskFileElse300) {
    struct Case {
        double task_file_period;
        int minimum;
        int expected;
    };
    const Case cases[] = {{0, 0, 300}, {59.9, 0, 59}, {60, 120, 120}, {600, 120, 600}};
    for (const Case& c : cases) {
        kovra_runtime::aid.checkpoint_period = c.task_file_period;
        app_min_checkpoint_period = c.minimum;
        EXPECT_EQ(kovra_runtime::checkpoint_period_rule(), c.expected)
            << c.task_file_period << " " << c.minimum;
    }
    // A new minimum defers a checkpoint that would come sooner, never one later.
    kovra_runtime::time_until_checkpoint = 30;
    kovra_set_min_checkpoint_period(120);
    EXPECT_EQ(kovra_runtime::time_until_checkpoint, 120);
    kovra_set_min_checkpoint_period(60);
    EXPECT_EQ(kovra_runtime::time_until_checkpoint, 120);
    app_min_checkpoint_period = 0;
}

TEST(MsgPrefixTest, TimeAndProcessIdCutToTheBuffer) {
    char buf[64];
    std::string prefix = kovra_msg_prefix(buf, sizeof(buf));
    EXPECT_TRUE(std::regex_match(
        prefix, std::regex("\\d\\d:\\d\\d:\\d\\d \\(" + std::to_string(getpid()) + "\\):")))
        << prefix;
    char small[6];
    EXPECT_EQ(std::string(kovra_msg_prefix(small, sizeof(small))), prefix.substr(0, 5));
}

}  // namespace
