// VirtualBox's logs: the incremental mirror that keeps their slot copies
// exact, the readers and their tails, the dump into standard error, the relay
// of guest log lines, the failure signatures, and the floppy operations.
#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_vboxmanage_runner.h"
#include "str_util.h"
#include "vm/log_mirror.h"
#include "vm/vboxmanage.h"
#include "write_failures.h"
#ifdef _WIN32
#include "windows_process.h"
#endif

namespace {

// Puts `from` in the place of `to`, as a log rotation does (Windows' rename
// refuses a target that exists).
void replace_file(const std::string& from, const std::string& to) {
#ifdef _WIN32
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    ASSERT_FALSE(ec) << to;
#else
    rename(from.c_str(), to.c_str());
#endif
}

// Gives `path` a modification time of 2001, surely not the one it had.
void set_old_mtime(const std::string& path) {
#ifdef _WIN32
    std::error_code ec;
    auto now = std::filesystem::last_write_time(path, ec);
    std::filesystem::last_write_time(path, now - std::chrono::hours(24 * 365 * 20), ec);
    ASSERT_FALSE(ec) << path;
#else
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
#endif
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void append_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

std::string file_text(const std::string& path) {
    std::string text;
    read_file_string(path.c_str(), text);
    return text;
}

// Numbered log lines, `count` of them.
std::string log_lines(int first, int count) {
    std::string text;
    for (int i = first; i < first + count; i++) {
        text += "00:00:" + std::to_string(i) + ".000000 line " + std::to_string(i) + "\n";
    }
    return text;
}

// --- The mirror --------------------------------------------------------------

// The mirror is given paths relative to the working directory: the slot.
class LogMirrorTest : public VboxSlotTest {
protected:
    void SetUp() override {
        VboxSlotTest::SetUp();
        enter_slot();
    }
};

// The mirror's kept tail is the copy's last `len` bytes, as the file holds them.
void expect_kept_tail(const LOG_MIRROR& mirror, size_t len) {
    const std::string* kept = mirror.copied_tail();
    ASSERT_NE(kept, nullptr);
    std::string copy = file_text(mirror.copy);
    EXPECT_EQ(*kept, copy.substr(copy.size() > len ? copy.size() - len : 0));
}

TEST_F(LogMirrorTest, CopiesOnlyWhatChangedAndStaysExact) {
    const std::string original = log_lines(0, 200);
    struct Case {
        const char* name;
        std::function<void()> change;  // applied after a first mirror of `original`
        bool whole;                    // the copy had to be rewritten
        long long bytes;               // bytes moved by the refresh
    } cases[] = {
        {"unchanged", [] {}, false, 0},
        {"grown", [] { append_file("src.log", "00:01:00.000000 appended\n"); }, false, 25},
        {"grown by more than one read", [] { append_file("src.log", std::string(200000, 'g')); }, false,
         200000},
        {"replaced by a longer file",
         [] {
             write_file("new.log", std::string(6000, 'r'));
             replace_file("new.log", "src.log");
         },
         true, 6000},
        {"truncated and rewritten shorter", [] { write_file("src.log", "short\n"); }, true, 6},
        {"truncated and rewritten longer between two looks",
         [] { write_file("src.log", std::string(7000, 'L')); }, true, 7000},
        {"rewritten in place with the same size",
         [&original] {
#ifdef _WIN32
             FILE* f = fopen("src.log", "r+b");
             ASSERT_NE(f, nullptr);
             ASSERT_EQ(fwrite("X", 1, 1, f), 1u);
             fclose(f);
#else
             int fd = open("src.log", O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(pwrite(fd, "X", 1, 0), 1);
             close(fd);
#endif
             // A time stamp surely different from the first one's.
             set_old_mtime("src.log");
         },
         true, (long long)original.size()},
        {"copy changed behind the mirror", [] { append_file("copy.log", "garbage"); }, true,
         (long long)original.size()},
        {"copy removed", [] { unlink("copy.log"); }, true, (long long)original.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink("copy.log");
        write_file("src.log", original);
        LOG_MIRROR mirror("src.log", "copy.log", 4096);
        ASSERT_EQ(mirror.sync(), 0);
        EXPECT_TRUE(mirror.last_copy_was_whole());
        EXPECT_EQ(mirror.last_bytes_copied(), (long long)original.size());
        expect_kept_tail(mirror, 4096);

        c.change();
        ASSERT_EQ(mirror.sync(), 0);
        expect_kept_tail(mirror, 4096);
        EXPECT_EQ(mirror.last_bytes_copied(), c.bytes);
        if (c.bytes) {
            EXPECT_EQ(mirror.last_copy_was_whole(), c.whole);
        }
        // Only a mirror that moved nothing found both files as it left them.
        EXPECT_EQ(mirror.last_found_current(), c.bytes == 0);
        EXPECT_EQ(mirror.transfers(), c.bytes ? 2u : 1u);
        EXPECT_EQ(file_text("copy.log"), file_text("src.log"));

        // Current again: nothing more to move.
        ASSERT_EQ(mirror.sync(), 0);
        EXPECT_EQ(mirror.last_bytes_copied(), 0);
        EXPECT_TRUE(mirror.last_found_current());
        EXPECT_EQ(mirror.transfers(), c.bytes ? 2u : 1u);
    }
}

TEST_F(LogMirrorTest, GrowthOverManyRefreshesIsMirroredExactly) {
    // A kept tail shorter than the append check's bytes is as long as they are.
    LOG_MIRROR mirror("src.log", "copy.log", 100);
    write_file("src.log", "");
    for (int round = 0; round < 50; round++) {
        std::string more = log_lines(round * 3, 3);
        append_file("src.log", more);
        ASSERT_EQ(mirror.sync(), 0);
        expect_kept_tail(mirror, 256);
        if (round > 0) {
            EXPECT_EQ(mirror.last_bytes_copied(), (long long)more.size());
        }
    }
    EXPECT_EQ(file_text("copy.log"), log_lines(0, 150));
}

TEST_F(LogMirrorTest, MissingSourceOrTheSameFileLeaveTheCopyAlone) {
    write_file("copy.log", "kept\n");
    LOG_MIRROR missing("absent.log", "copy.log");
    EXPECT_EQ(missing.sync(), -161);
    EXPECT_EQ(file_text("copy.log"), "kept\n");

    LOG_MIRROR itself("copy.log", "./copy.log");
    EXPECT_EQ(itself.sync(), 0);
    EXPECT_EQ(file_text("copy.log"), "kept\n");
    // Never a copy it made, so never one it found as it left it.
    EXPECT_EQ(itself.sync(), 0);
    EXPECT_FALSE(itself.last_found_current());
    EXPECT_EQ(itself.transfers(), 0u);
    // Nothing it wrote, so no tail to read in place of the file.
    EXPECT_EQ(itself.copied_tail(), nullptr);
}

// --- Readers -----------------------------------------------------------------

class VboxLogsTest : public VboxVmTest {
protected:
    void SetUp() override {
        VboxVmTest::SetUp();
        mkdir(in_slot("kovra_test").c_str(), 0777);
        mkdir(in_slot("kovra_test/Logs").c_str(), 0777);
        mkdir(in_slot("home").c_str(), 0777);
        vm.virtualbox_home_directory = slot_dir + "/home";
    }
    void write_vm_log(const std::string& text) { write_file(in_slot("kovra_test/Logs/VBox.log"), text); }
};

TEST_F(VboxLogsTest, TailStartsAtALineStart) {
    std::string long_log = log_lines(0, 1000);
    std::string long_tail = long_log.substr(long_log.size() - 8192);
    // Just at and just below the length from which a tail is cut to a line start.
    std::string at_slack = "first\n" + std::string(8192 - 115 - 6, 'x');
    std::string below_slack = "first\n" + std::string(8192 - 116 - 6, 'x');
    struct Case {
        const char* name;
        std::string log;
        bool tail;
        std::string expected;
    } cases[] = {
        {"short log whole", "a\nb\n", true, "a\nb\n"},
        {"long log cut", long_log, true, long_tail.substr(long_tail.find('\n') + 1)},
        {"at the slack", at_slack, true, at_slack.substr(6)},
        {"below the slack", below_slack, true, below_slack},
        {"no line start in the tail", std::string(9000, 'y'), true, ""},
        {"whole file without tail", long_log, false, long_log},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_vm_log(c.log);
        std::string log = "previous";
        EXPECT_EQ(vm.get_vm_log(log, c.tail, 8192), 0);
        EXPECT_EQ(log, c.expected);
        EXPECT_EQ(file_text(in_slot("VBox.log")), c.log) << "the copy is the whole log";
    }
}

TEST_F(VboxLogsTest, EachLogFromItsSource) {
    struct Case {
        const char* name;
        int (VBOX_BASE::*reader)(std::string&, bool, unsigned int);
        std::string source;  // empty: read in place
        std::string copy;
    } cases[] = {
        {"system", &VBOX_BASE::get_system_log, "home/VBoxSVC.log", "VBoxSVC.log"},
        {"vm", &VBOX_BASE::get_vm_log, "kovra_test/Logs/VBox.log", "VBox.log"},
        {"startup", &VBOX_BASE::get_startup_log, "kovra_test/Logs/VBoxStartup.log", "VBoxStartup.log"},
        {"trace", &VBOX_BASE::get_trace_log, "", "vbox_trace.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log = "previous";
        // Nothing there: the text stays; only the trace log reports it.
        EXPECT_EQ((vm.*c.reader)(log, true, 8192), c.source.empty() ? -161 : 0);
        EXPECT_EQ(log, "previous");

        write_file(in_slot(c.source.empty() ? c.copy : c.source), std::string(c.name) + " log\n");
        EXPECT_EQ((vm.*c.reader)(log, true, 8192), 0);
        EXPECT_EQ(log, std::string(c.name) + " log\n");

        if (!c.source.empty()) {
            // A source that is gone leaves the last copy to be read.
            unlink(in_slot(c.source).c_str());
            log.clear();
            EXPECT_EQ((vm.*c.reader)(log, false, 0), 0);
            EXPECT_EQ(log, std::string(c.name) + " log\n");
        }
    }
}

TEST_F(VboxLogsTest, VmLogCopyFollowsGrowthAndRotation) {
    write_vm_log(log_lines(0, 10));
    std::string log;
    vm.get_vm_log(log, true, 8192);
    append_file(in_slot("kovra_test/Logs/VBox.log"), log_lines(10, 5));
    vm.get_vm_log(log, true, 8192);
    EXPECT_EQ(file_text(in_slot("VBox.log")), log_lines(0, 15));
    EXPECT_EQ(log, log_lines(0, 15));

    // VirtualBox starts a new log for each run of the VM.
    rename(in_slot("kovra_test/Logs/VBox.log").c_str(), in_slot("kovra_test/Logs/VBox.log.1").c_str());
    write_vm_log(log_lines(100, 20));
    vm.get_vm_log(log, true, 8192);
    EXPECT_EQ(file_text(in_slot("VBox.log")), log_lines(100, 20));
    EXPECT_EQ(log, log_lines(100, 20));
}

// A copy that cannot be written (as on a full disk) leaves the reader with
// what there is, and is said once; once it can be written it is said again.
TEST_F(VboxLogsTest, UnwritableCopyIsSaidOnce) {
    is_write_after_failure("VBox.log");  // nothing remembered from before
    write_vm_log(log_lines(0, 3));
    ASSERT_EQ(mkdir(in_slot("VBox.log").c_str(), 0755), 0);
    std::string log;
    testing::internal::CaptureStderr();
    vm.get_vm_log(log, true, 8192);
    append_file(in_slot("kovra_test/Logs/VBox.log"), log_lines(3, 2));
    vm.get_vm_log(log, true, 8192);
    std::string said = testing::internal::GetCapturedStderr();
#ifdef _WIN32
    // Windows refuses to open a folder for writing as access denied.
    const std::string line = "ERROR: Cannot write VBox.log: Permission denied (errno 13).";
#else
    const std::string line = "ERROR: Cannot write VBox.log: Is a directory (errno 21).";
#endif
    ASSERT_NE(said.find(line), std::string::npos) << said;
    EXPECT_EQ(said.find(line, said.find(line) + 1), std::string::npos) << said;

    ASSERT_EQ(rmdir(in_slot("VBox.log").c_str()), 0);
    testing::internal::CaptureStderr();
    vm.get_vm_log(log, true, 8192);
    said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("NOTE: VBox.log is written again.\n"), std::string::npos) << said;
    EXPECT_EQ(log, log_lines(0, 5));
}

// --- The dump ----------------------------------------------------------------

TEST_F(VboxLogsTest, DumpShowsTheStartupLogOnlyForAVmThatNeverStarted) {
    write_file(in_slot("home/VBoxSVC.log"), "svc\n");
    write_vm_log("vm\n");
    write_file(in_slot("kovra_test/Logs/VBoxStartup.log"), "startup\n");
    write_file(in_slot("vbox_trace.txt"), "trace\n");
    struct Case {
        bool include_startup;
        bool vm_started;
        bool four_sections;
    } cases[] = {{true, false, true}, {true, true, false}, {false, false, false}};
    for (const Case& c : cases) {
        vm.vm_started = c.vm_started;
        testing::internal::CaptureStderr();
        vm.dump_hypervisor_logs(c.include_startup);
        std::string out = testing::internal::GetCapturedStderr();
        std::string expected = "\n    Hypervisor System Log:\n\nsvc\n\n    VM Execution Log:\n\nvm\n\n";
        if (c.four_sections) expected += "    VM Startup Log:\n\nstartup\n\n";
        expected += "    VM Trace Log:\n\ntrace\n";
        EXPECT_EQ(out, expected) << c.include_startup << c.vm_started;
    }
}

#ifdef _WIN32
// The VM process is no child of the driver on Windows: its exit code is read
// while the ended process is still known (here: a handle of the test's own
// keeps it so).
TEST_F(VboxLogsTest, DumpEndsWithTheExitStatusOfAVmProcessThatEnded) {
    WINDOWS_START start;
    start.argv = {"cmd.exe", "/c", "exit 3"};
    WINDOWS_CHILD child;
    ASSERT_EQ(windows_start(start, child), 0u);
    ASSERT_TRUE(windows_wait(child, 30));
    vm.vm_pid = int(child.pid);
    vm.vm_started = true;
    testing::internal::CaptureStderr();
    vm.dump_hypervisor_logs(true);
    std::string out = testing::internal::GetCapturedStderr();
    windows_close(child);
    std::string expected =
        "\n    Hypervisor System Log:\n\n\n    VM Execution Log:\n\n\n    VM Trace Log:\n\n"
        "\n    VM Exit Code: 3 (0x3)\n\n";
    EXPECT_EQ(out, expected);
}
#else
TEST_F(VboxLogsTest, DumpEndsWithTheExitStatusOfAVmProcessThatEnded) {
    pid_t child = fork();
    if (child == 0) _exit(3);
    siginfo_t info;
    ASSERT_EQ(waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT), 0);
    vm.vm_pid = child;
    vm.vm_started = true;
    testing::internal::CaptureStderr();
    vm.dump_hypervisor_logs(true);
    std::string out = testing::internal::GetCapturedStderr();
    std::string expected =
        "\n    Hypervisor System Log:\n\n\n    VM Execution Log:\n\n\n    VM Trace Log:\n\n"
        "\n    VM Exit Code: 768 (0x300)\n\n";
    EXPECT_EQ(out, expected);
}
#endif

// --- Guest log relay ---------------------------------------------------------

TEST_F(VboxLogsTest, GuestLinesAreRelayedOnceInOrder) {
    write_vm_log(
        "00:00:01.000000 VMMDev: Guest Additions 6.1\n"
        "00:00:05.000123 Guest Log: first\n"
        "00:00:05.000124 Guest Log: second %s %n\n"
        "00:00:05.000124 Guest Log: same time as the last\n"
        "00:00:04.999999 Guest Log: earlier\n"
        "garbled Guest Log: no time stamp\n"
        "00:00:06.000000 Guest Log: still being written");
    testing::internal::CaptureStderr();
    vm.dump_vmguestlog_entries();
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("): Guest Log: first\n"), std::string::npos) << out;
    // Relayed as data, never as a format.
    EXPECT_NE(out.find("): Guest Log: second %s %n\n"), std::string::npos) << out;
    EXPECT_LT(out.find("first"), out.find("second"));
    for (const char* not_relayed : {"VMMDev", "same time", "earlier", "no time stamp", "still being"}) {
        EXPECT_EQ(out.find(not_relayed), std::string::npos) << not_relayed;
    }
    EXPECT_EQ(vm.vm_log_timestamp.seconds, 5);
    EXPECT_EQ(vm.vm_log_timestamp.fraction, 124);

    // The same tail a second later: nothing new, until the last line is complete.
    testing::internal::CaptureStderr();
    vm.dump_vmguestlog_entries();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Numbers are read as by "%d": white space and a sign may come first.
    append_file(in_slot("kovra_test/Logs/VBox.log"),
                "\n01:00:00.000000 Guest Log: next hour\n 01: 00:+01.-5 Guest Log: odd but readable\n"
                "01:00:02 Guest Log: no fraction\n");
    testing::internal::CaptureStderr();
    vm.dump_vmguestlog_entries();
    out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("): Guest Log: still being written\n"), std::string::npos) << out;
    EXPECT_NE(out.find("): Guest Log: next hour\n"), std::string::npos) << out;
    EXPECT_NE(out.find("): Guest Log: odd but readable\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("no fraction"), std::string::npos) << out;
    EXPECT_EQ(out.find("first"), std::string::npos) << out;
    EXPECT_EQ(vm.vm_log_timestamp.hours, 1);
    EXPECT_EQ(vm.vm_log_timestamp.seconds, 1);
    EXPECT_EQ(vm.vm_log_timestamp.fraction, -5);
}

// The guest lines relayed in `said` (standard error), each from "Guest Log:" on.
std::vector<std::string> relayed_lines(const std::string& said) {
    std::vector<std::string> lines;
    for (size_t at = said.find("Guest Log:"); at != std::string::npos; at = said.find("Guest Log:", at + 1)) {
        lines.push_back(said.substr(at, said.find('\n', at) - at));
    }
    return lines;
}

// The poll refreshes and reads the VM log once for both of its uses: what it
// keeps for the failure checks and what it relays must be what the two
// separate reads give, wherever the log's lines and NUL bytes fall.
TEST_F(VboxLogsTest, PollKeepsTheTailAndRelaysAsTheTwoReadsDo) {
    std::string filler = log_lines(0, 600);  // well over 16 KB
    std::string early = "00:01:00.000000 Guest Log: between the two tails\n";
    std::string late = "00:02:00.000000 Guest Log: in both tails\n";
    struct Case {
        const char* name;
        std::string log;
    } cases[] = {
        {"short", "00:00:01.000000 Guest Log: only line\n"},
        {"long", filler + early + std::string(9000, 'z') + "\n" + late + log_lines(700, 3)},
        {"NUL byte in the last 8 KB", filler + early + late + std::string(1, '\0') + "after\n"},
        {"NUL byte between the tails",
         filler + early + std::string(1, '\0') + std::string(10000, 'n') + "\n" + late},
        {"no line end", std::string(20000, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_vm_log(c.log);
        std::string tail;
        vm.get_vm_log(tail, true, 8192);
        vm.vm_log_timestamp = VBOX_TIMESTAMP();
        testing::internal::CaptureStderr();
        vm.dump_vmguestlog_entries();
        std::vector<std::string> expected = relayed_lines(testing::internal::GetCapturedStderr());

        vm.vm_log = "previous";
        vm.vm_log_timestamp = VBOX_TIMESTAMP();
        testing::internal::CaptureStderr();
        vm.poll_vm_log(true);
        EXPECT_EQ(relayed_lines(testing::internal::GetCapturedStderr()), expected);
        EXPECT_EQ(vm.vm_log, tail);

    }

    // A VM that is not online keeps its last tail; its guest lines are still relayed.
    write_vm_log(log_lines(0, 3));
    vm.poll_vm_log(true);
    vm.vm_log = "previous";
    append_file(in_slot("kovra_test/Logs/VBox.log"), "00:09:00.000000 Guest Log: later\n");
    testing::internal::CaptureStderr();
    vm.poll_vm_log(false);
    EXPECT_EQ(relayed_lines(testing::internal::GetCapturedStderr()),
              std::vector<std::string>{"Guest Log: later"});
    EXPECT_EQ(vm.vm_log, "previous");
}

// A VM log that did not change is not read again, but every change the
// mirror can see is: each poll after one shows the log as it now is.
TEST_F(VboxLogsTest, PollRereadsTheLogOnlyWhenItChanged) {
    const std::string src = in_slot("kovra_test/Logs/VBox.log");
    const std::string base = "00:00:01.000000 Guest Log: first\n";
    struct Case {
        const char* name;
        std::function<void()> change;  // after a poll of `base`
        std::string seen;              // the tail the next poll keeps
    } cases[] = {
        {"grown", [&] { append_file(src, "00:00:02.000000 grown\n"); },
         base + "00:00:02.000000 grown\n"},
        {"rewritten with the same size",
         [&] {
             write_file(src, "00:00:01.000000 Guest Log: FIRST\n");
             set_old_mtime(src);
         },
         "00:00:01.000000 Guest Log: FIRST\n"},
        {"rotated",
         [&] {
             write_file(src + ".new", "00:00:00.000000 new run\n");
             replace_file(src + ".new", src);
         },
         "00:00:00.000000 new run\n"},
        {"copy removed", [&] { unlink(in_slot("VBox.log").c_str()); }, base},
        {"copy refreshed by another reader in between",
         [&] {
             append_file(src, "00:00:03.000000 read elsewhere\n");
             std::string other;
             vm.get_vm_log(other, true, 8192);
         },
         base + "00:00:03.000000 read elsewhere\n"},
        // Changed behind the mirror with its size and time put back: the one
        // change the mirror cannot see, so the poll keeps what it read.
        {"copy rewritten behind the mirror, unseen",
         [&] {
             const std::string copy = in_slot("VBox.log");
#ifdef _WIN32
             std::error_code ec;
             auto size = std::filesystem::file_size(copy, ec);
             auto mtime = std::filesystem::last_write_time(copy, ec);
             ASSERT_FALSE(ec);
             write_file(copy, "00:00:01.000000 Guest Log: first, but not read\n");
             std::filesystem::resize_file(copy, size, ec);
             std::filesystem::last_write_time(copy, mtime, ec);
             ASSERT_FALSE(ec);
#else
             struct stat before;
             ASSERT_EQ(stat(copy.c_str(), &before), 0);
             write_file(copy, "00:00:01.000000 Guest Log: first, but not read\n");
             ASSERT_EQ(truncate(copy.c_str(), before.st_size), 0);
             struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
             ASSERT_EQ(utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
#endif
         },
         base},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_vm_log(base);
        vm.poll_vm_log(true);
        vm.poll_vm_log(true);  // unchanged: kept as read
        ASSERT_EQ(vm.vm_log, base);
        c.change();
        vm.vm_log.clear();
        vm.poll_vm_log(true);
        EXPECT_EQ(vm.vm_log, c.seen);
    }
}

// --- Failure signatures ------------------------------------------------------

TEST_F(VboxLogsTest, FailureSignaturesInTheVmLog) {
    enum { DISABLED, IN_USE, NOT_SUPPORTED, HOST_MEMORY, GUEST_MEMORY, NONE };
    const std::vector<bool (VBOX_BASE::*)()> checks = {
        &VBOX_BASE::is_logged_failure_vm_extensions_disabled,
        &VBOX_BASE::is_logged_failure_vm_extensions_in_use,
        &VBOX_BASE::is_logged_failure_vm_extensions_not_supported,
        &VBOX_BASE::is_logged_failure_host_out_of_memory,
        &VBOX_BASE::is_logged_failure_guest_job_out_of_memory,
    };
    struct Case {
        const char* signature;
        int check;
    } cases[] = {
        {"VERR_VMX_MSR_LOCKED_OR_DISABLED", DISABLED},
        {"VERR_SVM_DISABLED", DISABLED},
        {"VERR_VMX_MSR_VMXON_DISABLED", DISABLED},
        {"VERR_VMX_MSR_SMX_VMXON_DISABLED", DISABLED},
        {"VERR_VMX_IN_VMX_ROOT_MODE", IN_USE},
        {"VERR_SVM_IN_USE", IN_USE},
        {"VERR_VMX_NO_VMX", NOT_SUPPORTED},
        {"VERR_SVM_NO_SVM", NOT_SUPPORTED},
        {"VERR_EM_NO_MEMORY", HOST_MEMORY},
        {"VERR_NO_MEMORY", HOST_MEMORY},
        {"EXIT_OUT_OF_MEMORY", GUEST_MEMORY},
        {"VINF_SUCCESS", NONE},
    };
    for (const Case& c : cases) {
        vm.vm_log = std::string("00:00:00.512000 VMSetError: ") +
                    "/build/src/VBox/VMM/VMMR3/VM.cpp(361) int VMR3Create; rc=" + c.signature +
                    "\n00:00:00.512001 Console: VM runtime error\n";
        for (size_t i = 0; i < checks.size(); i++) {
            EXPECT_EQ((vm.*checks[i])(), int(i) == c.check) << c.signature << " check " << i;
        }
    }
}

}  // namespace
