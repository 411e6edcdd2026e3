// The guest's trigger files in a fresh slot: completion, temporary exit,
// progress, trickle triggers, intermediate uploads and the periodic trickle;
// and what a hostile guest can plant under a trigger name (links to host
// files, dangling links, fifos, directories, linked directories on the way,
// names that leave "shared/"). The runtime is not started, so trickles and
// upload requests are seen as the slot files the client would read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/client.h"
#include "driver/triggers.h"
#include "fake_vboxmanage_runner.h"
#include "filesys.h"
#include "job/guest_files.h"
#include "timer_thread.h"
#include "vm/vboxmanage.h"

namespace {

class TriggerTest : public VboxSlotTest {
protected:
    vboxmanage::VBOX_VM vm{surroundings};
    KOVRA_DRIVER_CLIENT client;  // the real runtime: its trickle and upload files are checked
    double last_trickle = 0;     // the driver's record of the last periodic trickle
    FILESYS_SEAMS saved_seams;

    void SetUp() override {
        VboxSlotTest::SetUp();
        // The guest's files are read in the working directory.
        enter_slot();
        // The runtime's file opens wait between retries, on the fake clock.
        saved_seams = set_filesys_seams(FILESYS_SEAMS{[] { return 0; }});
        ASSERT_EQ(mkdir("shared", 0777), 0);
    }
    void TearDown() override {
        set_filesys_seams(saved_seams);
        VboxSlotTest::TearDown();
    }
    static void write(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static bool present(const std::string& path) {
#ifdef _WIN32
        // A link there counts as there, as with lstat.
        std::error_code ec;
        return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found &&
               !ec;
#else
        struct stat sb;
        return lstat(path.c_str(), &sb) == 0;
#endif
    }
    // "shared/" made anew, empty.
    static bool fresh_shared() {
#ifdef _WIN32
        std::error_code ec;
        std::filesystem::remove_all("shared", ec);
        return std::filesystem::create_directory("shared", ec);
#else
        return system("rm -rf shared && mkdir shared") == 0;
#endif
    }
    // Runs `op` and returns what it logged.
    template <typename F>
    static std::string logged(F op) {
        testing::internal::CaptureStderr();
        op();
        return testing::internal::GetCapturedStderr();
    }
    static bool has(const std::string& log, const std::string& text) {
        return log.find(text) != std::string::npos;
    }
};

// --- Completion and temporary exit --------------------------------------------

TEST_F(TriggerTest, CompletionFileGivesStatusNoticeAndMessage) {
    struct Case {
        const char* content;
        int exit_code;
        bool notice;
        const char* message;
    } cases[] = {
        {"3\n1\nDone.\n", 1, true, "Done.\n"},
        {"0\n1\nDone.\n", 0, true, "Done.\n"},
        {"", 0, false, ""},
        {"-2\n0\nfirst\nsecond", 1, false, "first\nsecond"},
        {"1\n", 1, false, ""},
    };
    vm.job.completion_trigger_file = "job_done";
    EXPECT_FALSE(completion_file_exists(vm));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        write("shared/job_done", c.content);
        EXPECT_TRUE(completion_file_exists(vm));
        GUEST_EXIT done = read_completion_file(vm);
        EXPECT_EQ(done.value, c.exit_code);
        EXPECT_EQ(done.is_notice, c.notice);
        EXPECT_EQ(done.message, c.message);
        EXPECT_TRUE(present("shared/job_done")) << "the completion file is kept";
    }
}

TEST_F(TriggerTest, TemporaryExitFileGivesDelayNoticeAndReasonAndIsDeleted) {
    struct Case {
        const char* content;
        int delay;
        bool notice;
        const char* message;
    } cases[] = {
        {"3600\n0\n", 3600, false, ""},
        {"3600\n1\nDisk full\n", 3600, true, "Disk full\n"},
        {"", 0, false, ""},
        {"120", 120, false, ""},
    };
    vm.job.temporary_exit_trigger_file = "later";
    EXPECT_FALSE(temporary_exit_file_exists(vm));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        write("shared/later", c.content);
        EXPECT_TRUE(temporary_exit_file_exists(vm));
        GUEST_EXIT later = read_temporary_exit_file(vm);
        EXPECT_EQ(later.value, c.delay);
        EXPECT_EQ(later.is_notice, c.notice);
        EXPECT_EQ(later.message, c.message);
        EXPECT_EQ(delete_temporary_exit_trigger_file(vm), 0);
        EXPECT_FALSE(present("shared/later"));
        EXPECT_FALSE(temporary_exit_file_exists(vm));
    }
}

// The guest may write a message of any size; the driver keeps 4096 bytes
// of it, the end marked, and says so.
TEST_F(TriggerTest, ExitMessagesAreCutTo4096Bytes) {
    const std::string whole(4096, 'm');
    // "é" is two bytes: a cut at byte 4093 would fall inside the last one.
    const std::string accented = std::string(4092, 'a') + "\xc3\xa9" + std::string(100, 'z');
    struct Case {
        std::string message;
        std::string kept;
        const char* note;  // expected in the log, or "" for no log at all
    } cases[] = {
        {whole, whole, ""},
        {whole + "\nmore\n", std::string(4093, 'm') + "...",
         "NOTE: The message in shared/job_done is 4102 bytes long; only its first 4093 bytes are kept."},
        {accented, std::string(4092, 'a') + "...", "is 4194 bytes long; only its first 4092 bytes"},
    };
    vm.job.completion_trigger_file = "job_done";
    vm.job.temporary_exit_trigger_file = "job_done";
    for (const Case& c : cases) {
        write("shared/job_done", "1\n1\n" + c.message);
        GUEST_EXIT done;
        std::string log = logged([&] { done = read_completion_file(vm); });
        EXPECT_EQ(done.message, c.kept);
        EXPECT_LE(done.message.size(), 4096u);
        if (*c.note) {
            EXPECT_TRUE(has(log, c.note)) << log;
        } else {
            EXPECT_EQ(log, "");
        }
        GUEST_EXIT later;
        log = logged([&] { later = read_temporary_exit_file(vm); });
        EXPECT_EQ(later.message, c.kept);
        EXPECT_EQ(later.value, 1);
    }

    // A sparse message of a gigabyte is read no further than the limit; its
    // NUL bytes end each line's text, as they always did.
    write("shared/job_done", "0\n1\nstart\n");
    ASSERT_EQ(truncate("shared/job_done", 1LL << 30), 0);
    GUEST_EXIT done;
    std::string log = logged([&] { done = read_completion_file(vm); });
    EXPECT_EQ(done.message, "start\n...");
    EXPECT_TRUE(has(log, "is 1073741820 bytes long")) << log;
}

TEST_F(TriggerTest, UnnamedTriggerFilesNeverExist) {
    write("shared/job_done", "1\n");
    EXPECT_FALSE(completion_file_exists(vm));
    EXPECT_FALSE(temporary_exit_file_exists(vm));
    double fraction = 0.3;
    read_fraction_done(fraction, vm);
    EXPECT_EQ(fraction, 0.3);
}

// --- Fraction done -------------------------------------------------------------

std::string lines(int count, const std::string& line) {
    std::string text;
    for (int i = 0; i < count; i++) text += line;
    return text;
}

TEST_F(TriggerTest, FractionDoneFromTheFileTail) {
    struct Case {
        const char* name;
        std::string content;
        double fraction;
    } cases[] = {
        {"last_number_wins", "0.25\n0.5\n", 0.5},
        {"above_one", "1.7\n", 1},
        {"below_zero", "-3\n", 0},
        {"no_number", "working\n", 0},
        {"empty", "", 0},
        {"text_after_number", "0.4 of the events\n", 0.4},
        {"not_a_number_is_skipped", "0.6\nnan\n", 0.6},
        // Only the final 32 bytes are read: the early 0.7 is out of reach.
        {"long_log_tail_only", "0.7\n" + lines(99, "status: running\n"), 0},
        // The tail starts inside "12.5", so what is read is ".5".
        {"number_cut_by_tail", "0.1\n12.5\n" + std::string(28, 'z') + "\n", 0.5},
    };
    vm.job.fraction_done_filename = "progress";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write("shared/progress", c.content);
        double fraction = 0.9;
        read_fraction_done(fraction, vm);
        EXPECT_DOUBLE_EQ(fraction, c.fraction);
    }
    unlink("shared/progress");
    double fraction = 0.3;
    read_fraction_done(fraction, vm);
    EXPECT_EQ(fraction, 0.3) << "a missing file leaves the progress alone";
}

// --- Hostile entries -------------------------------------------------------------

// Every trigger name pointed at what a hostile guest can plant. Nothing of the
// host is read, sent, uploaded or deleted; nothing blocks.
TEST_F(TriggerTest, EntriesOtherThanRegularFilesAreAbsent) {
    // A host file outside "shared/", with content that would end the task.
    write("host_secret", "1\n1\nsecret\n");
    ASSERT_EQ(mkdir("host_dir", 0777), 0);
    write("host_dir/t", "1\n1\nsecret\n");
    std::string secret = slot_dir + "/host_secret";
    struct Case {
        const char* name;     // trigger name, relative to "shared/"
        const char* planted;  // the entry the guest planted ("" for none)
        std::function<void()> plant;
        GUEST_ENTRY_KIND kind;
        bool link_removed;    // a trickle trigger of this name removes the entry
    } cases[] = {
#ifndef _WIN32
        // Under wine no link can be planted (CreateSymbolicLinkW says it made
        // one, and nothing is there), and Windows has no fifos.
        {"t", "shared/t", [&] { ASSERT_EQ(symlink(secret.c_str(), "shared/t"), 0); }, GUEST_ENTRY_LINK, true},
        {"t", "shared/t", [] { ASSERT_EQ(symlink("../host_secret", "shared/t"), 0); }, GUEST_ENTRY_LINK, true},
        {"t", "shared/t", [] { ASSERT_EQ(symlink("/nonexistent/x", "shared/t"), 0); }, GUEST_ENTRY_LINK, true},
        {"t", "shared/t", [] { ASSERT_EQ(mkfifo("shared/t", 0666), 0); }, GUEST_ENTRY_OTHER, false},
#endif
        {"t", "shared/t", [] { ASSERT_EQ(mkdir("shared/t", 0777), 0); }, GUEST_ENTRY_OTHER, false},
#ifndef _WIN32
        {"sub/t", "shared/sub",
         [&] { ASSERT_EQ(symlink((slot_dir + "/host_dir").c_str(), "shared/sub"), 0); },
         GUEST_ENTRY_ABSENT, false},
#endif
        {"../host_secret", "", [] {}, GUEST_ENTRY_ABSENT, false},
        {"sub/../../host_secret", "shared/sub", [] { ASSERT_EQ(mkdir("shared/sub", 0777), 0); },
         GUEST_ENTRY_ABSENT, false},
        {"/etc/passwd", "", [] {}, GUEST_ENTRY_ABSENT, false},
        // What Windows reads as another separator, a drive or a stream
        // (elsewhere mere names that are not there).
        {"..\\host_secret", "", [] {}, GUEST_ENTRY_ABSENT, false},
        {"sub\\..\\..\\host_secret", "shared/sub", [] { ASSERT_EQ(mkdir("shared/sub", 0777), 0); },
         GUEST_ENTRY_ABSENT, false},
        {"C:host_secret", "", [] {}, GUEST_ENTRY_ABSENT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fresh_shared());
        c.plant();
        vm.job.completion_trigger_file = c.name;
        vm.job.temporary_exit_trigger_file = c.name;
        vm.job.fraction_done_filename = c.name;
        vm.job.trickle_trigger_files = {c.name};
        vm.job.intermediate_upload_files.assign(1, VBOX_INTERMEDIATE_UPLOAD());
        vm.job.intermediate_upload_files[0].file = c.name;

        EXPECT_EQ(guest_entry_kind(c.name), c.kind);
        EXPECT_FALSE(is_regular_guest_file(c.name));
        std::string content = "untouched";
        long long size = 7;
        EXPECT_EQ(read_guest_file(c.name, content, 65536, size), -108);
        EXPECT_EQ(size, 0);
        EXPECT_EQ(content, "");
        EXPECT_FALSE(completion_file_exists(vm));
        EXPECT_FALSE(temporary_exit_file_exists(vm));
        GUEST_EXIT done = read_completion_file(vm);
        EXPECT_EQ(done.value, 0);
        EXPECT_FALSE(done.is_notice);
        EXPECT_EQ(done.message, "");
        GUEST_EXIT later = read_temporary_exit_file(vm);
        EXPECT_EQ(later.value, 0);
        EXPECT_EQ(later.message, "");
        double fraction = 0.3;
        read_fraction_done(fraction, vm);
        EXPECT_EQ(fraction, 0.3);

        std::string log = logged([&] {
            check_trickle_triggers(vm, client);
            check_intermediate_uploads(vm, client);
        });
        EXPECT_EQ(log, "");
        EXPECT_FALSE(present("trickle_up.xml"));
        EXPECT_FALSE(present(std::string("kovra_ufr_") + c.name));
        EXPECT_FALSE(vm.job.intermediate_upload_files[0].requested);
        if (*c.planted) {
            EXPECT_EQ(present(c.planted), !c.link_removed);
        }

        EXPECT_EQ(delete_temporary_exit_trigger_file(vm), 0);
        EXPECT_EQ(read("host_secret"), "1\n1\nsecret\n");
        EXPECT_EQ(read("host_dir/t"), "1\n1\nsecret\n");
    }
}

TEST_F(TriggerTest, NamesBeyondTheLimitsAreNeverLookedFor) {
    std::string long_name = "d/" + std::string(254, 'n');
    ASSERT_EQ(mkdir("shared/d", 0777), 0);
    std::string too_long_path(GUEST_PATH_MAX - 6, 'p');  // "shared/" + it is 1024 characters
    EXPECT_FALSE(is_usable_guest_name(too_long_path));
    EXPECT_TRUE(is_usable_guest_name(std::string(GUEST_PATH_MAX - 7, 'p')));
    write("shared/" + long_name, "body");
    vm.job.trickle_trigger_files = {long_name};
    vm.job.intermediate_upload_files.assign(1, VBOX_INTERMEDIATE_UPLOAD());
    vm.job.intermediate_upload_files[0].file = long_name;
    std::string log = logged([&] {
        check_trickle_triggers(vm, client);
        check_intermediate_uploads(vm, client);
    });
    EXPECT_EQ(log, "");
    EXPECT_TRUE(present("shared/" + long_name));
    EXPECT_FALSE(present("trickle_up.xml"));
    EXPECT_FALSE(vm.job.intermediate_upload_files[0].requested);
}

// --- Trickle triggers ------------------------------------------------------------

TEST_F(TriggerTest, TrickleTriggerIsSentAndDeleted) {
    vm.job.trickle_trigger_files = {"absent_trickle", "result_trickle"};
    write("shared/result_trickle", "<result>42</result>\n");
    std::string log = logged([&] { check_trickle_triggers(vm, client); });
    EXPECT_TRUE(has(log, "Reporting a trickle. (result_trickle)")) << log;
    EXPECT_FALSE(has(log, "absent_trickle")) << log;
    EXPECT_EQ(read("trickle_up.xml"), "<variety>result_trickle</variety>\n<result>42</result>\n");
    EXPECT_FALSE(present("shared/result_trickle"));

    // A later file of the same name is a new trickle.
    write("shared/result_trickle", "<result>43</result>");
    log = logged([&] { check_trickle_triggers(vm, client); });
    EXPECT_TRUE(has(log, "Reporting a trickle. (result_trickle)")) << log;
    EXPECT_EQ(read("trickle_up.xml"), "<variety>result_trickle</variety>\n<result>43</result>");

    // Nothing there: nothing logged, nothing sent.
    unlink("trickle_up.xml");
    EXPECT_EQ(logged([&] { check_trickle_triggers(vm, client); }), "");
    EXPECT_FALSE(present("trickle_up.xml"));
}

// A trickle goes to the project as it is, so it has a size limit: a larger
// file (even a sparse one that costs the guest nothing) is removed unsent.
TEST_F(TriggerTest, TrickleOverTheSizeLimitIsRemovedUnsent) {
    vm.job.trickle_trigger_files = {"big"};
    write("shared/big", std::string(65536, 'b'));
    std::string log = logged([&] { check_trickle_triggers(vm, client); });
    EXPECT_EQ(read("trickle_up.xml"), "<variety>big</variety>\n" + std::string(65536, 'b'));
    EXPECT_FALSE(has(log, "ERROR")) << log;
    unlink("trickle_up.xml");

    for (long long size : {65537LL, 1LL << 30}) {
        write("shared/big", "x");
        ASSERT_EQ(truncate("shared/big", size), 0);
        log = logged([&] { check_trickle_triggers(vm, client); });
        EXPECT_TRUE(has(log, "ERROR: trickle trigger file big is " + std::to_string(size) +
                                 " bytes long, more than the 65536 a trickle may have; it is "
                                 "removed unsent"))
            << log;
        EXPECT_FALSE(present("trickle_up.xml"));
        EXPECT_FALSE(present("shared/big"));
    }
}

TEST_F(TriggerTest, FailedTrickleIsLoggedAndDropped) {
    // The client's trickle file cannot be created.
    ASSERT_EQ(mkdir("trickle_up.xml", 0777), 0);
    vm.job.trickle_trigger_files = {"t1"};
    write("shared/t1", "body");
    std::string log = logged([&] { check_trickle_triggers(vm, client); });
    EXPECT_TRUE(has(log, "Reporting a trickle. (t1)")) << log;
    EXPECT_TRUE(has(log, "kovra_send_trickle_up() failed: fopen() failed (-108)")) << log;
    EXPECT_FALSE(present("shared/t1"));
}

// --- Intermediate uploads -----------------------------------------------------------

TEST_F(TriggerTest, IntermediateUploadIsRequestedOnceAndReportedWhenDone) {
    vm.job.intermediate_upload_files.assign(1, VBOX_INTERMEDIATE_UPLOAD());
    VBOX_INTERMEDIATE_UPLOAD& upload = vm.job.intermediate_upload_files[0];
    upload.file = "partial_ok.dat";

    EXPECT_EQ(logged([&] { check_intermediate_uploads(vm, client); }), "");
    EXPECT_FALSE(upload.requested);

    write("shared/partial_ok.dat", "data");
    std::string log = logged([&] { check_intermediate_uploads(vm, client); });
    EXPECT_TRUE(has(log, "Reporting an intermediate file. (partial_ok.dat)")) << log;
    EXPECT_TRUE(present("kovra_ufr_partial_ok.dat"));
    EXPECT_TRUE(upload.requested);
    EXPECT_FALSE(upload.done);

    // No status from the client yet: the entry waits, without a new request.
    unlink("kovra_ufr_partial_ok.dat");
    EXPECT_EQ(logged([&] { check_intermediate_uploads(vm, client); }), "");
    EXPECT_FALSE(present("kovra_ufr_partial_ok.dat"));
    EXPECT_FALSE(upload.done);

    // The client reports success, as the timer thread reads it.
    write("kovra_ufs_partial_ok.dat", "<status>0</status>\n");
    kovra_runtime::handle_upload_file_status();
    log = logged([&] { check_intermediate_uploads(vm, client); });
    EXPECT_TRUE(has(log, "Intermediate file uploaded. (partial_ok.dat)")) << log;
    EXPECT_TRUE(upload.done);

    // Changed later: not uploaded again; the file stays.
    write("shared/partial_ok.dat", "more data");
    EXPECT_EQ(logged([&] { check_intermediate_uploads(vm, client); }), "");
    EXPECT_FALSE(present("kovra_ufr_partial_ok.dat"));
    EXPECT_TRUE(present("shared/partial_ok.dat"));
}

TEST_F(TriggerTest, FailedUploadWaitsAndRefusedRequestIsGivenUp) {
    vm.job.intermediate_upload_files.assign(2, VBOX_INTERMEDIATE_UPLOAD());
    vm.job.intermediate_upload_files[0].file = "partial_failed.dat";
    vm.job.intermediate_upload_files[1].file = "partial_refused.dat";
    write("shared/partial_failed.dat", "a");
    write("shared/partial_refused.dat", "b");
    // The request file for the second one cannot be created.
    ASSERT_EQ(mkdir("kovra_ufr_partial_refused.dat", 0777), 0);
    std::string log = logged([&] { check_intermediate_uploads(vm, client); });
    EXPECT_TRUE(has(log, "Reporting an intermediate file. (partial_refused.dat)")) << log;
    EXPECT_TRUE(has(log, "kovra_upload_file() failed: fopen() failed")) << log;
    EXPECT_FALSE(vm.job.intermediate_upload_files[1].requested);
    EXPECT_TRUE(vm.job.intermediate_upload_files[1].done);
    EXPECT_TRUE(vm.job.intermediate_upload_files[0].requested);

    write("kovra_ufs_partial_failed.dat", "<status>-131</status>\n");
    kovra_runtime::handle_upload_file_status();
    for (int pass = 0; pass < 2; pass++) {
        EXPECT_EQ(logged([&] { check_intermediate_uploads(vm, client); }), "");
        EXPECT_TRUE(vm.job.intermediate_upload_files[0].requested);
        EXPECT_FALSE(vm.job.intermediate_upload_files[0].done);
    }
}

// --- Periodic trickle ---------------------------------------------------------------

TEST_F(TriggerTest, PeriodicTrickleFollowsElapsedTime) {
    struct Step {
        double elapsed;
        bool sent;
    };
    struct Case {
        const char* name;
        double period;
        std::vector<Step> steps;
    } cases[] = {
        {"every_600", 600, {{0, false}, {599, false}, {600, true}, {601, false}, {1199, false}, {1200, true}}},
        {"resumed_beyond_period", 3600, {{7200, true}, {7201, false}, {10800, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        last_trickle = 0;
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.elapsed);
            unlink("trickle_up.xml");
            double elapsed = s.elapsed;
            double period = c.period;
            std::string log = logged([&] { check_trickle_period(elapsed, period, last_trickle, client); });
            EXPECT_EQ(has(log, "Status Report: Trickle-Up Event."), s.sent) << log;
            if (s.sent) {
                char body[128];
                snprintf(body, sizeof(body), "<variety>cpu_time</variety>\n<cpu_time>%f</cpu_time>",
                         s.elapsed);
                EXPECT_EQ(read("trickle_up.xml"), body);
            } else {
                EXPECT_FALSE(present("trickle_up.xml"));
            }
        }
    }
}

TEST_F(TriggerTest, FailedPeriodicTrickleStillRestartsThePeriod) {
    ASSERT_EQ(mkdir("trickle_up.xml", 0777), 0);
    double period = 600;
    double elapsed = 600;
    std::string log = logged([&] { check_trickle_period(elapsed, period, last_trickle, client); });
    EXPECT_TRUE(has(log, "Sending Trickle-Up Event failed (-108).")) << log;
    elapsed = 1199;
    EXPECT_EQ(logged([&] { check_trickle_period(elapsed, period, last_trickle, client); }), "");
}

}  // namespace
