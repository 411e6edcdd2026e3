/*
 * Checks that VBOX_CHECKPOINT saves a task's times, ports and restart marks as XML and reads them
 * back, and that damaged records or blocked writes do as little harm as possible. The fixture
 * installs a fake clock and then enters a scratch directory, so the relative file names used by
 * write(), update() and parse() land there. The tests compare whole files, or plant a file,
 * directory or FIFO under a record's name and check the return code, the fields and the captured
 * stderr. A table of small records then drives parse() through its partial, malformed and
 * out-of-range input.
 */
#include "fake_clock.h"
#include "job/checkpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "filesys.h"
#include "scratch_dir.h"
#include "windows_posix.h"
#include "str_util.h"
#include "write_failures.h"

namespace {

// Reads in binary mode, so the comparisons see the exact bytes on disk. A file that cannot be
// opened gives "<missing>", which differs from the "" of an empty file and shows up readably in a
// failed comparison.
std::string read_all(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f) return "<missing>";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

// It must return void because ASSERT_NE leaves the function with a plain return. That return ends
// only this helper: the calling test is marked failed but runs on.
void write_all(const char* path, const std::string& text) {
    FILE* f = fopen(path, "wb");
    ASSERT_NE(f, nullptr) << path;
    fputs(text.c_str(), f);
    fclose(f);
}

// The record's files live in the working directory, so every test runs in a
// fresh directory of its own.
class VboxCheckpoint : public testing::Test {
protected:
    SCRATCH_DIR scratch{"vboxcheckpoint"};
    // Held by pointer so that the directory is entered only after SetUp() has checked `scratch`,
    // and left at a chosen moment in TearDown().
    std::unique_ptr<SCOPED_CWD> in_scratch;
    FAKE_CLOCK clock;
    // The clock that was installed before the test, to be put back by TearDown().
    KOVRA_CLOCK* saved_clock = nullptr;

    void SetUp() override {
        // A failed open waits before it gives up; that wait takes no time here.
        saved_clock = set_kovra_clock(&clock);
        ASSERT_TRUE(scratch.ok());
        in_scratch.reset(new SCOPED_CWD(scratch.dir()));
        ASSERT_TRUE(in_scratch->ok());
    }
    // Back out of the directory before `scratch` removes it.
    void TearDown() override {
        // `clock` is a member of the fixture and dies with it, so the global pointer must stop
        // referring to it first. SetUp() swaps the clocks before its first assertion, so
        // `saved_clock` is valid here even when SetUp() stopped early.
        set_kovra_clock(saved_clock);
        in_scratch.reset();
    }
};

TEST_F(VboxCheckpoint, FirstWriteCreatesAllThreeFiles) {
    // Nothing is set, so this pins the defaults as well as the layout: zero times are written with
    // six decimals, and zero ports are written rather than left out.
    VBOX_CHECKPOINT cp;
    EXPECT_EQ(cp.write(), 0);
    EXPECT_EQ(read_all("vbox_checkpoint.xml"),
              "<vbox_checkpoint>\n"
              "    <elapsed_time>0.000000</elapsed_time>\n"
              "    <cpu_time>0.000000</cpu_time>\n"
              "    <webapi_port>0</webapi_port>\n"
              "    <remote_desktop_port>0</remote_desktop_port>\n"
              "</vbox_checkpoint>\n");
    EXPECT_EQ(read_all("vbox_webapi.xml"), "<webapi>\n  <host_port>0</host_port>\n</webapi>\n");
    EXPECT_EQ(read_all("vbox_remote_desktop.xml"),
              "<remote_desktop>\n  <host_port>0</host_port>\n</remote_desktop>\n");
}

TEST_F(VboxCheckpoint, UpdateThenParseRoundTrips) {
    VBOX_CHECKPOINT cp;
    cp.webapi_port = 8080;
    cp.remote_desktop_port = 5901;
    // update() takes the elapsed time first and the CPU time second, stores both and writes the
    // files in the same call.
    EXPECT_EQ(cp.update(3600.5, 1200.25), 0);
    EXPECT_EQ(read_all("vbox_checkpoint.xml"),
              "<vbox_checkpoint>\n"
              "    <elapsed_time>3600.500000</elapsed_time>\n"
              "    <cpu_time>1200.250000</cpu_time>\n"
              "    <webapi_port>8080</webapi_port>\n"
              "    <remote_desktop_port>5901</remote_desktop_port>\n"
              "</vbox_checkpoint>\n");
    EXPECT_EQ(read_all("vbox_webapi.xml"), "<webapi>\n  <host_port>8080</host_port>\n</webapi>\n");
    EXPECT_EQ(read_all("vbox_remote_desktop.xml"),
              "<remote_desktop>\n  <host_port>5901</host_port>\n</remote_desktop>\n");

    VBOX_CHECKPOINT back;
    EXPECT_EQ(back.parse(), 0);
    // Exact comparison works because 3600.5 and 1200.25 have exact binary values and lose nothing
    // in six decimals. A value such as 0.1234567 would not come back equal.
    EXPECT_EQ(back.elapsed_time, 3600.5);
    EXPECT_EQ(back.cpu_time, 1200.25);
    EXPECT_EQ(back.webapi_port, 8080);
    EXPECT_EQ(back.remote_desktop_port, 5901);
}

TEST_F(VboxCheckpoint, PortFilesAreWrittenOnceAndRecreatedWhenDeleted) {
    VBOX_CHECKPOINT cp;
    cp.webapi_port = 8080;
    cp.remote_desktop_port = 5901;
    cp.write();
    cp.webapi_port = 9090;
    cp.remote_desktop_port = 6000;
    // The port files exist by now, so they keep 8080 and 5901, while the main record is rewritten
    // with the new ports.
    cp.update(10, 5);
    EXPECT_EQ(read_all("vbox_webapi.xml"), "<webapi>\n  <host_port>8080</host_port>\n</webapi>\n");
    EXPECT_EQ(read_all("vbox_remote_desktop.xml"),
              "<remote_desktop>\n  <host_port>5901</host_port>\n</remote_desktop>\n");
    EXPECT_NE(read_all("vbox_checkpoint.xml").find("<webapi_port>9090</webapi_port>"), std::string::npos);

    ASSERT_EQ(remove("vbox_webapi.xml"), 0);
    // Each port file is judged by itself: the deleted one comes back with the current 9090, and
    // the other still says 5901 although the object holds 6000.
    cp.write();
    EXPECT_EQ(read_all("vbox_webapi.xml"), "<webapi>\n  <host_port>9090</host_port>\n</webapi>\n");
    EXPECT_EQ(read_all("vbox_remote_desktop.xml"),
              "<remote_desktop>\n  <host_port>5901</host_port>\n</remote_desktop>\n");
}

// A write that cannot go through keeps the previous checkpoint whole; the
// failure is said once however often it repeats, and so is the recovery.
TEST_F(VboxCheckpoint, FailedWriteKeepsPreviousFile) {
    is_write_after_failure("vbox_checkpoint.xml");  // nothing remembered from before
    VBOX_CHECKPOINT cp;
    cp.update(100, 50);
    std::string before = read_all("vbox_checkpoint.xml");
    ASSERT_EQ(mkdir("vbox_checkpoint.xml.tmp", 0777), 0);  // blocks the new file
    testing::internal::CaptureStderr();
    // The return value is 0 even though nothing was saved, so a caller learns of the failure only
    // from the log.
    EXPECT_EQ(cp.update(200, 60), 0);
    EXPECT_EQ(cp.update(300, 70), 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_all("vbox_checkpoint.xml"), before);
#ifdef _WIN32
    // Windows refuses to open a folder for writing as access denied.
    const std::string line = "ERROR: Cannot write vbox_checkpoint.xml: Permission denied (errno 13).";
#else
    const std::string line = "ERROR: Cannot write vbox_checkpoint.xml: Is a directory (errno 21).";
#endif
    ASSERT_NE(log.find(line), std::string::npos) << log;
    // The second search starts one character past the first hit, so finding nothing means that two
    // failed updates logged the line exactly once.
    EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << log;

    ASSERT_EQ(rmdir("vbox_checkpoint.xml.tmp"), 0);
    testing::internal::CaptureStderr();
    cp.update(400, 80);
    // This second good write must be silent, since the update before it has already announced the
    // recovery.
    cp.update(500, 90);
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("NOTE: vbox_checkpoint.xml is written again.\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("written again", log.find("written again") + 1), std::string::npos) << log;
    VBOX_CHECKPOINT back;
    EXPECT_EQ(back.parse(), 0);
    EXPECT_EQ(back.elapsed_time, 500);
}

// The count of restarts after stops behind vmkarta's back and the saved-state
// mark are written only when set (a first run's record is as it always was),
// and read back; a negative count is dropped.
TEST_F(VboxCheckpoint, RestartFieldsAreWrittenWhenSetAndReadBack) {
    VBOX_CHECKPOINT cp;
    cp.unplanned_restarts = 2;
    // The mark is an empty element: its presence alone means true, and a record without it leaves
    // the field as it was.
    cp.resume_saved_state = true;
    cp.update(30, 10);
    EXPECT_EQ(read_all("vbox_checkpoint.xml"),
              "<vbox_checkpoint>\n"
              "    <elapsed_time>30.000000</elapsed_time>\n"
              "    <cpu_time>10.000000</cpu_time>\n"
              "    <webapi_port>0</webapi_port>\n"
              "    <remote_desktop_port>0</remote_desktop_port>\n"
              "    <unplanned_restarts>2</unplanned_restarts>\n"
              "    <resume_saved_state/>\n"
              "</vbox_checkpoint>\n");
    VBOX_CHECKPOINT back;
    EXPECT_EQ(back.parse(), 0);
    EXPECT_EQ(back.unplanned_restarts, 2);
    EXPECT_TRUE(back.resume_saved_state);
    EXPECT_EQ(back.elapsed_time, 30);

    write_all("vbox_checkpoint.xml",
              "<vbox_checkpoint><unplanned_restarts>-3</unplanned_restarts></vbox_checkpoint>");
    VBOX_CHECKPOINT bad;
    testing::internal::CaptureStderr();
    // A value out of range is not a parse error: the call still returns 0, and the field keeps its
    // default of 0 instead of -3.
    EXPECT_EQ(bad.parse(), 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(bad.unplanned_restarts, 0);
    EXPECT_NE(log.find("unplanned_restarts (-3) is out of range"), std::string::npos) << log;
}

// A FIFO in the record's place is refused at once with a line naming it:
// opened for reading, it would hold the task until a writer came.
#ifndef _WIN32
// Windows has no fifo that a file name could stand for.
TEST_F(VboxCheckpoint, FifoIsRefusedWithoutWaiting) {
    ASSERT_EQ(mkfifo("vbox_checkpoint.xml", 0600), 0);
    VBOX_CHECKPOINT cp;
    testing::internal::CaptureStderr();
    // The code is the same -108 as for a missing file. The log tells them apart, because a missing
    // file logs nothing.
    EXPECT_EQ(cp.parse(), -108);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("ERROR: 'vbox_checkpoint.xml' is not a regular file"), std::string::npos) << log;
    EXPECT_EQ(cp.elapsed_time, 0);
}
#endif

// The table fills these fields by position, so a new or moved field means changing every row.
struct ParseCase {
    const char* name;
    const char* text;  // file content; null for no file
    // The rows expect 0 for a record read to its closing tag, even if some values were dropped,
    // -108 when there is no file, and -112 when the root element is wrong, absent or never closed.
    int code;
    double elapsed, cpu;
    int webapi, remote;
    const char* log;  // substring the log must hold; null for no log
};

class VboxCheckpointParse : public VboxCheckpoint, public testing::WithParamInterface<ParseCase> {};

TEST_P(VboxCheckpointParse, Reads) {
    const ParseCase& c = GetParam();
    // Null and "" are different cases: null leaves no file and gives -108, while "" creates an
    // empty file and gives -112.
    if (c.text) write_all("vbox_checkpoint.xml", c.text);
    VBOX_CHECKPOINT cp;
    // A port of -7 could not be accepted from a file, so seeing it afterwards proves that parse()
    // left the field alone. The default 0 would not show whether the field had been reset. In
    // negative_port_dropped the file's -1 is refused and -7 stays.
    cp.remote_desktop_port = -7;  // fields the file lacks keep their values
    testing::internal::CaptureStderr();
    EXPECT_EQ(cp.parse(), c.code);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cp.elapsed_time, c.elapsed);
    EXPECT_EQ(cp.cpu_time, c.cpu);
    EXPECT_EQ(cp.webapi_port, c.webapi);
    EXPECT_EQ(cp.remote_desktop_port, c.remote);
    if (c.log) {
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
    } else {
        // Without an expected text the log must be empty, so wrong_root and empty_file report
        // their failure by return code alone.
        EXPECT_EQ(log, "");
    }
}

// A failed parse can still leave values behind: cut_off returns -112, yet the elapsed time 7 read
// before the break stays, while the unfinished cpu_time does not count. Bad values are told apart
// by their log line: "80x" is not a number and is logged as unexpected text, while 99999999 is a
// number but is logged as out of range. Each row's name becomes part of its test's name, so it
// must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, VboxCheckpointParse,
    testing::Values(
        ParseCase{"no_file", nullptr, -108, 0, 0, 0, -7, nullptr},
        ParseCase{"only_elapsed_time",
                  "<vbox_checkpoint><elapsed_time>12.5</elapsed_time></vbox_checkpoint>", 0, 12.5, 0, 0,
                  -7, nullptr},
        ParseCase{"extra_element_logged",
                  "<?xml version=\"1.0\"?>\n<vbox_checkpoint>\n<cpu_time>3</cpu_time>"
                  "<snapshot>x</snapshot>\n<remote_desktop_port>5900</remote_desktop_port>\n"
                  "</vbox_checkpoint>\n",
                  0, 0, 3, 0, 5900, "VBOX_CHECKPOINT::parse(): unexpected text snapshot\n"},
        ParseCase{"cut_off",
                  "<vbox_checkpoint><elapsed_time>7</elapsed_time><cpu_time>2", -112, 7, 0, 0, -7,
                  "VBOX_CHECKPOINT::parse(): unexpected text cpu_time\n"},
        ParseCase{"wrong_root", "<vbox_job><elapsed_time>7</elapsed_time></vbox_job>", -112, 0, 0, 0,
                  -7, nullptr},
        ParseCase{"empty_file", "", -112, 0, 0, 0, -7, nullptr},
        ParseCase{"bad_number_logged",
                  "<vbox_checkpoint><webapi_port>80x</webapi_port><cpu_time>1</cpu_time>"
                  "</vbox_checkpoint>",
                  0, 0, 1, 0, -7, "VBOX_CHECKPOINT::parse(): unexpected text webapi_port\n"},
        // Values a disk error or an old bug can leave: each is dropped with
        // a line and the rest of the record still counts.
        ParseCase{"nan_elapsed_time_dropped",
                  "<vbox_checkpoint><elapsed_time>nan</elapsed_time><cpu_time>4</cpu_time>"
                  "</vbox_checkpoint>",
                  0, 0, 4, 0, -7, "NOTE: The checkpoint state's elapsed_time (nan) is out of range"},
        ParseCase{"negative_cpu_time_dropped",
                  "<vbox_checkpoint><elapsed_time>9</elapsed_time><cpu_time>-1e308</cpu_time>"
                  "</vbox_checkpoint>",
                  0, 9, 0, 0, -7, "NOTE: The checkpoint state's cpu_time (-1e+308) is out of range"},
        ParseCase{"infinite_elapsed_time_dropped",
                  "<vbox_checkpoint><elapsed_time>inf</elapsed_time></vbox_checkpoint>", 0, 0, 0, 0,
                  -7, "elapsed_time (inf) is out of range"},
        ParseCase{"port_beyond_65535_dropped",
                  "<vbox_checkpoint><webapi_port>99999999</webapi_port>"
                  "<remote_desktop_port>5901</remote_desktop_port></vbox_checkpoint>",
                  0, 0, 0, 0, 5901, "NOTE: The checkpoint state's webapi_port (99999999) is out of range"},
        ParseCase{"negative_port_dropped",
                  "<vbox_checkpoint><remote_desktop_port>-1</remote_desktop_port></vbox_checkpoint>",
                  0, 0, 0, 0, -7, "remote_desktop_port (-1) is out of range"},
        ParseCase{"highest_port_kept",
                  "<vbox_checkpoint><webapi_port>65535</webapi_port></vbox_checkpoint>", 0, 0, 0,
                  65535, -7, nullptr}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

}  // namespace
