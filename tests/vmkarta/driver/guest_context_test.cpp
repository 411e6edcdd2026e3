// The guest's context in the floppy image, and the web-graphics and
// remote-desktop announcements as the runtime holds them for the timer thread.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_ipc.h"
#include "driver/client.h"
#include "driver/guest_context.h"
#include "fake_vboxmanage_runner.h"
#include "runtime_state.h"
#include "vm/vboxmanage.h"

namespace {

// Checks what the driver hands to the guest through the floppy image, and what it hands to the
// runtime about web graphics and remote desktop. The floppy tests make a real image file, call
// set_floppy_image and read the bytes back from disk. The announcement tests set a port, run the
// report function with stderr captured, then compare the log with the global text buffers and send
// flags of kovra_runtime. Those globals outlive a test, so the announcement fixture clears them
// before and after and restores the standalone setting.
const std::string VM = "\"kovra_test\"";
const size_t HOST_AREA_SIZE = 14335;
// Zero-based offset of the flag byte, 28670: it comes straight after two areas of 14335 bytes, so
// an image must hold at least 28671 bytes before the flag can be read.
const size_t HOST_FLAG = 2 * 14335;

class ContextTest : public VboxVmTest {
protected:
    APP_INIT_DATA aid;

    void SetUp() override {
        VboxVmTest::SetUp();
        // Set after the base SetUp, so that nothing done there to vm can replace these
        // capabilities.
        vm.virtualbox = capabilities_from_version_answer("5.2.44");
    }
    // Replaces a file that already exists. Binary mode keeps newlines as given, and an empty text
    // still creates the file, which is enough where only its presence counts.
    static void write(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    // Runs op and returns what it wrote to stderr meanwhile. Googletest allows one stderr capture
    // at a time, so calls must not be nested.
    template <typename F>
    static std::string logged(F op) {
        testing::internal::CaptureStderr();
        op();
        return testing::internal::GetCapturedStderr();
    }
    // A fresh host-side floppy channel, as VM creation makes it.
    void make_floppy() {
        vm.floppy.reset(new FloppyIONS::FloppyIO("vm_floppy.img", 0));
        ASSERT_TRUE(vm.floppy->ready());
    }
    // The host-to-guest text in the image and whether its flag is raised.
    static std::pair<std::string, bool> floppy_contents() {
        std::ifstream in("vm_floppy.img", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string image = ss.str();
        // Guards the flag read below; the marker text makes a truncated image show up as a plain
        // mismatch in the comparison.
        if (image.size() <= HOST_FLAG) return {"<short image>", false};
        std::string area = image.substr(0, HOST_AREA_SIZE);
        // The text ends at the first NUL. If the area has none, find gives npos and substr returns
        // all 14335 bytes.
        return {area.substr(0, area.find('\0')), image[HOST_FLAG] == 1};
    }
};

// --- Floppy context ----------------------------------------------------------------

TEST_F(ContextTest, FloppyCarriesTheAccountVariablesInCernFormat) {
    make_floppy();
    vm.job.enable_floppyio = true;
    vm.job.enable_cern_dataformat = true;
    strcpy(aid.user_name, "Ada Lovelace");
    strcpy(aid.authenticator, "0123456789abcdef");
    aid.userid = 42;
    aid.hostid = 7;
    // The two credits pin the number format: 1234.5 is exact in binary and prints short, while 0.1
    // is not and shows its 17 significant digits, 0.10000000000000001.
    aid.user_total_credit = 1234.5;
    aid.host_total_credit = 0.1;
    set_floppy_image(aid, vm);
    auto contents = floppy_contents();
    EXPECT_EQ(contents.first,
              "KOVRA_USERNAME=Ada Lovelace\n"
              "KOVRA_AUTHENTICATOR=0123456789abcdef\n"
              "KOVRA_USERID=42\n"
              "KOVRA_HOSTID=7\n"
              "KOVRA_USER_TOTAL_CREDIT=1234.5\n"
              "KOVRA_HOST_TOTAL_CREDIT=0.10000000000000001\n");
    EXPECT_TRUE(contents.second);
}

TEST_F(ContextTest, FloppyCarriesTheTaskFileOtherwise) {
    // A missing task file still raises the flag, with empty text and a warning; with floppy I/O
    // off the flag stays down and no warning is logged.
    struct Case {
        const char* name;
        bool enable_floppyio;
        bool task_file;
        std::string text;  // expected in the image
        bool flag;
        bool warning;
    } cases[] = {
        {"task_file", true, true, "<app_init_data>\n<slot>3</slot>\n</app_init_data>\n", true, false},
        {"task_file_missing", true, false, "", true, true},
        {"floppyio_off", false, false, "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_floppy();
        // Removes the file left by the previous case, so that task_file_missing really runs
        // without one. On the first pass there may be nothing to remove, and the result is
        // ignored.
        unlink("init_data.xml");
        if (c.task_file) write("init_data.xml", "<app_init_data>\n<slot>3</slot>\n</app_init_data>\n");
        vm.job.enable_floppyio = c.enable_floppyio;
        std::string log = logged([&] { set_floppy_image(aid, vm); });
        auto contents = floppy_contents();
        EXPECT_EQ(contents.first, c.text);
        EXPECT_EQ(contents.second, c.flag);
        EXPECT_EQ(log.find("WARNING: Cannot write init_data.xml to floppy abstration device") !=
                      std::string::npos,
                  c.warning)
            << log;
    }
}

// --- Announcements --------------------------------------------------------------------

class AnnounceTest : public ContextTest {
protected:
    KOVRA_DRIVER_CLIENT client;  // the real runtime, which keeps the texts
    // Holds the process-wide setting from before the test, for TearDown to put back.
    bool saved_standalone = false;

    void SetUp() override {
        ContextTest::SetUp();
        // As with a client: the runtime keeps the texts for the timer thread.
        saved_standalone = kovra_runtime::standalone;
        kovra_runtime::standalone = false;
        clear_announcements();
    }
    void TearDown() override {
        clear_announcements();
        kovra_runtime::standalone = saved_standalone;
        ContextTest::TearDown();
    }
    // Ending each buffer at its first character makes it compare equal to "", so a text left by an
    // earlier case cannot pass for a new announcement.
    static void clear_announcements() {
        kovra_runtime::send_web_graphics_url = false;
        kovra_runtime::send_remote_desktop_addr = false;
        kovra_runtime::web_graphics_url[0] = 0;
        kovra_runtime::remote_desktop_addr[0] = 0;
    }
};

TEST_F(AnnounceTest, WebGraphicsUrl) {
    struct Case {
        int port;
        bool graphics_app;
        const char* url;  // "" when nothing is announced
    } cases[] = {
        {8080, false, "http://localhost:8080"},
        {8080, true, ""},
        {0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.port << " " << c.graphics_app);
        clear_announcements();
        unlink("graphics_app");
        if (c.graphics_app) write("graphics_app", "");
        vm.job.pf_host_port = c.port;
        std::string log = logged([&] { report_web_graphics_url(vm, client); });
        EXPECT_STREQ(kovra_runtime::web_graphics_url, c.url);
        // The expected flag follows from the expected text: a non-empty URL must come with a
        // raised flag, an empty one with a lowered flag.
        EXPECT_EQ(bool(kovra_runtime::send_web_graphics_url), *c.url != 0);
        if (*c.url) {
            EXPECT_NE(log.find(std::string("Detected: Web Application Enabled (") + c.url + ")"),
                      std::string::npos)
                << log;
        } else {
            EXPECT_EQ(log, "");
        }
        // The two announcements have separate flags, so reporting web graphics must leave the
        // remote desktop one down.
        EXPECT_FALSE(kovra_runtime::send_remote_desktop_addr);
    }
}

TEST_F(AnnounceTest, RemoteDesktopAddress) {
    // Port 0 means there is nothing to report, so the log stays empty too. The flags need no
    // clearing before the second half, since this call must leave them down.
    vm.remote_desktop_port = 0;
    EXPECT_EQ(logged([&] { report_remote_desktop_info(vm, client); }), "");
    EXPECT_FALSE(kovra_runtime::send_remote_desktop_addr);

    vm.remote_desktop_port = 5901;
    std::string log = logged([&] { report_remote_desktop_info(vm, client); });
    EXPECT_NE(log.find("Detected: Remote Desktop Enabled (localhost:5901)"), std::string::npos) << log;
    EXPECT_STREQ(kovra_runtime::remote_desktop_addr, "localhost:5901");
    EXPECT_TRUE(kovra_runtime::send_remote_desktop_addr);
    EXPECT_FALSE(kovra_runtime::send_web_graphics_url);
}

// VirtualBox 7.1.14 and 7.1.16, with the pack installed, may still fail to
// start the server: nothing is announced, and the log says why.
TEST_F(AnnounceTest, RemoteDesktopThatVirtualBoxCouldNotStartIsNotAnnounced) {
    // The parent directory has to be made first. mkdir fails if the directory exists, so the test
    // also needs a slot without a kovra_test directory.
    ASSERT_EQ(mkdir(in_slot("kovra_test").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(in_slot("kovra_test/Logs").c_str(), 0755), 0);
    write(in_slot("kovra_test/Logs/VBox.log"),
          "00:00:00.812200 VRDE: VirtualBox Remote Desktop Extension is not available.\n"
          "00:00:00.901317 Changing the VM state from 'POWERING_ON' to 'RUNNING'\n");
    // The same port is announced in the previous test, so here it is the VBox.log text that must
    // hold the announcement back, even though that log goes on to report the VM as running.
    vm.remote_desktop_port = 5901;
    std::string log = logged([&] { report_remote_desktop_info(vm, client); });
    EXPECT_EQ(log.find("Detected: Remote Desktop Enabled"), std::string::npos) << log;
    EXPECT_NE(log.find("NOTE: VirtualBox could not start the VM's remote desktop"), std::string::npos) << log;
    EXPECT_FALSE(kovra_runtime::send_remote_desktop_addr);
    EXPECT_STREQ(kovra_runtime::remote_desktop_addr, "");
}

}  // namespace
