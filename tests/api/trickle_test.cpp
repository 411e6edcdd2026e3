// Trickle messages, upload requests and statuses, and the two addresses as
// the client sees them from a running task; file-name resolution in this process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "kovra_api.h"
#include "kovra_test_client.h"

namespace {

using kovra_test::Slot;
using kovra_test::TaskProcess;

class TaskTrickleTest : public ::testing::Test {
protected:
    Slot slot;
    std::unique_ptr<TaskProcess> task;

    TaskProcess& start() {
        EXPECT_TRUE(slot.prepare());
        task = std::make_unique<TaskProcess>(slot.dir, std::vector<std::string>{"--options=01110000"});
        EXPECT_EQ(task->ask("init"), "init 0 0");
        return *task;
    }

    void TearDown() override { EXPECT_EQ(slot.sanitizer_reports(), ""); }
};

TEST_F(TaskTrickleTest, PendingTricklesAndUploadsShareOneNotice) {
    TaskProcess& t = start();
    MSG_CHANNEL& out = slot.block->trickle_up_out;
    // The client has not yet taken an earlier notice, so everything below waits.
    ASSERT_TRUE(out.send_msg("earlier notice"));
    EXPECT_EQ(t.ask("trickle progress first message"), "trickle 0");
    EXPECT_EQ(t.ask("trickle progress <done>1</done>"), "trickle 0");
    slot.write("result.dat", "data");
    EXPECT_EQ(t.ask("upload result.dat"), "upload 0");
    EXPECT_TRUE(slot.exists("kovra_ufr_result.dat"));
    EXPECT_EQ(slot.read("kovra_ufr_result.dat"), "");

    std::string msg;
    ASSERT_TRUE(kovra_test::take_msg(out, msg));
    ASSERT_EQ(msg, "earlier notice");
    ASSERT_TRUE(kovra_test::take_msg(out, msg));
    EXPECT_EQ(msg, "<have_new_trickle_up/>\n<have_new_upload_file/>\n");
    EXPECT_EQ(slot.read("trickle_up.xml"), "<variety>progress</variety>\n<done>1</done>");

    EXPECT_EQ(t.ask("trickle empty"), "trickle 0");
    ASSERT_TRUE(kovra_test::take_msg(out, msg));
    EXPECT_EQ(msg, "<have_new_trickle_up/>\n");
    EXPECT_EQ(slot.read("trickle_up.xml"), "<variety>empty</variety>\n");
}

TEST_F(TaskTrickleTest, UploadStatusesComeFromTheClientsFiles) {
    TaskProcess& t = start();
    struct Case {
        const char* name;
        const char* first_line;
        const char* answer;
    };
    const Case cases[] = {
        {"ok.dat", "<status>0</status>\n", "upload_status 0"},
        {"failed.dat", "<status>-161</status>\n", "upload_status -161"},
        {"hex.dat", "<status>0x10</status>\n", "upload_status 16"},
        {"junk.dat", "no status here\n", "upload_status -161"},
        {"empty.dat", "<status></status>\n", "upload_status -161"},
    };
    for (const Case& c : cases) {
        slot.write(c.name, "contents");
        EXPECT_EQ(t.ask(std::string("upload ") + c.name), "upload 0");
        EXPECT_EQ(t.ask(std::string("upload_status ") + c.name), "upload_status -161");
        slot.write(std::string("kovra_ufs_") + c.name, c.first_line);
    }
    ASSERT_TRUE(slot.block->trickle_down_in.send_msg("<upload_file_status/>"));
    // The timer thread reads the files one after the other, in the order of
    // the directory's listing: each status that comes is waited for, and
    // the files that give none are known to be read by their log lines.
    EXPECT_TRUE(slot.wait_log("handle_upload_file_status: can't parse no status here\n"));
    EXPECT_TRUE(slot.wait_log("handle_upload_file_status: can't parse <status></status>\n"));
    for (const Case& c : cases) {
        bool comes = std::string(c.answer) != "upload_status -161";
        EXPECT_EQ(t.ask(std::string(comes ? "wait_upload_status " : "upload_status ") + c.name),
                  c.answer)
            << c.name;
    }
    EXPECT_TRUE(slot.exists("kovra_ufs_ok.dat"));  // left for the client
}

TEST_F(TaskTrickleTest, TrickleDownsAreLookedForOnlyAfterAnAnnouncement) {
    TaskProcess& t = start();
    slot.write("trickle_down_1", "<msg/>");
    EXPECT_EQ(t.ask("trickle_down"), "trickle_down 1 trickle_down_1");
    EXPECT_EQ(t.ask("trickle_down"), "trickle_down 1 trickle_down_1");  // not consumed
    unlink(slot.path("trickle_down_1").c_str());
    EXPECT_EQ(t.ask("trickle_down"), "trickle_down 0 ");
    slot.write("x_trickle_down_2", "<msg/>");
    EXPECT_EQ(t.ask("trickle_down"), "trickle_down 0 ");  // no announcement yet

    ASSERT_TRUE(slot.block->trickle_down_in.send_msg("<have_trickle_down/>"));
    std::string answer;
    double deadline = dtime() + kovra_test::kDeadline;
    do {
        answer = t.ask("trickle_down");
    } while (answer != "trickle_down 1 x_trickle_down_2" && dtime() < deadline);
    EXPECT_EQ(answer, "trickle_down 1 x_trickle_down_2");
}

TEST_F(TaskTrickleTest, AddressesGoOutOneAtATime) {
    TaskProcess& t = start();
    EXPECT_EQ(t.ask("url http://localhost:52000/"), "ok");
    EXPECT_EQ(t.ask("rdp localhost:5901"), "ok");
    std::string msg;
    ASSERT_TRUE(kovra_test::take_msg(slot.block->address_out, msg));
    EXPECT_EQ(msg, "<web_graphics_url>http://localhost:52000/</web_graphics_url>");
    ASSERT_TRUE(kovra_test::take_msg(slot.block->address_out, msg));
    EXPECT_EQ(msg, "<remote_desktop_addr>localhost:5901</remote_desktop_addr>");
}

TEST(ResolveFilenameTest, SoftLinksSymlinksAndPlainFiles) {
    Slot slot;
    slot.write("plain", "just data\n");
    slot.write("linked", "<soft_link>../../projects/example/vm_image.vdi</soft_link>\nmore\n");
#ifndef _WIN32
    // Symbolic links on Windows need a privilege an ordinary account lacks.
    ASSERT_EQ(symlink(slot.path("linked").c_str(), slot.path("symlinked").c_str()), 0);
#endif
    struct Case {
        std::string name;
        std::string expected;
    };
    const Case cases[] = {
        {slot.path("plain"), slot.path("plain")},
        {slot.path("linked"), "../../projects/example/vm_image.vdi"},
#ifndef _WIN32
        {slot.path("symlinked"), slot.path("symlinked")},  // a link is the file itself
#endif
        {slot.path("missing"), slot.path("missing")},
    };
    for (const Case& c : cases) {
        char buf[1024];
        EXPECT_EQ(kovra_resolve_filename(c.name.c_str(), buf, sizeof(buf)), 0);
        EXPECT_EQ(std::string(buf), c.expected);
        std::string s;
        EXPECT_EQ(kovra_resolve_filename_s(c.name.c_str(), s), 0);
        EXPECT_EQ(s, c.expected);
    }
    char small[9];
    EXPECT_EQ(kovra_resolve_filename(slot.path("linked").c_str(), small, sizeof(small)), 0);
    EXPECT_STREQ(small, "../../pr");
    char buf[16];
    std::string s;
    EXPECT_EQ(kovra_resolve_filename(nullptr, buf, sizeof(buf)), -116);
    EXPECT_EQ(kovra_resolve_filename_s(nullptr, s), -116);
}

TEST(ProjectDirTest, UrlBecomesADirectoryName) {
    char dir[1024];
    url_to_project_dir("http://kovra.example.org/vm_project/", dir);
    EXPECT_STREQ(dir, "projects/kovra.example.org_vm_project");
}

}  // namespace
