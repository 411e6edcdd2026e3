// The graphics status file and the graphics shared memory, in a temporary
// slot directory.

#include "graphics.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error_numbers.h"
#include "kovra_api.h"
#include "scratch_dir.h"
#include "shmem.h"
#include "str_util.h"

namespace {

// Checks in this very process that what the runtime writes for a graphics program can be read
// back: the status file through its writer and parser, and a memory block through two separate
// mappings. The calls use relative file names, so the fixture moves into a scratch directory first
// and returns at the end. They also work on process-wide state, kovra_status and the data from the
// task file, which has to be reset so that one test does not influence the next.
class GraphicsTest : public ::testing::Test {
protected:
    SCRATCH_DIR scratch{"graphics"};
    char old_cwd[PATH_MAX];

    void SetUp() override {
        ASSERT_TRUE(scratch.ok());
        // The old directory is recorded before the change, since TearDown has no other way back.
        ASSERT_NE(nullptr, getcwd(old_cwd, sizeof(old_cwd)));
        ASSERT_EQ(0, chdir(scratch.dir().c_str()));
        kovra_status = KOVRA_STATUS();
    }
    // Back out of the directory before `scratch` removes it.
    void TearDown() override {
        kovra_status = KOVRA_STATUS();
        if (chdir(old_cwd)) {}
    }
};

// Gives "" for a file that cannot be opened.
std::string slurp(const char* path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The flags that the file carries, in the order of its elements, so that a row {0, 1, 0, 0, 0}
// means suspended alone.
struct FLAGS {
    int no_heartbeat, suspended, quit_request, abort_request, network_suspended;
};

TEST_F(GraphicsTest, StatusFileRoundTrip) {
    FLAGS cases[] = {{0, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {1, 0, 1, 0, 0}, {0, 0, 0, 1, 1}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.suspended * 2 + c.no_heartbeat);
        kovra_status.no_heartbeat = c.no_heartbeat;
        kovra_status.suspended = c.suspended;
        kovra_status.quit_request = c.quit_request;
        kovra_status.abort_request = c.abort_request;
        kovra_status.network_suspended = c.network_suspended;
        kovra_status.reread_app_info = 1;  // not part of the file
        // Taken on both sides of the call, these two times enclose the moment that the file must
        // record.
        double before = dtime();
        ASSERT_EQ(0, kovra_write_graphics_status(12.5, 30.25, 0.5));
        double after = dtime();

        char want[1024];
        // The time of writing cannot be known in advance, so UPDATED stands in its place here and
        // is put into the text read back before the two are compared.
        snprintf(want, sizeof(want),
                 "<graphics_status>\n"
                 "    <updated_time>UPDATED</updated_time>\n"
                 "    <cpu_time>12.500000</cpu_time>\n"
                 "    <elapsed_time>30.250000</elapsed_time>\n"
                 "    <fraction_done>0.500000</fraction_done>\n"
                 "    <kovra_status>\n"
                 "        <no_heartbeat>%d</no_heartbeat>\n"
                 "        <suspended>%d</suspended>\n"
                 "        <quit_request>%d</quit_request>\n"
                 "        <abort_request>%d</abort_request>\n"
                 "        <network_suspended>%d</network_suspended>\n"
                 "    </kovra_status>\n"
                 "</graphics_status>\n",
                 c.no_heartbeat, c.suspended, c.quit_request, c.abort_request,
                 c.network_suspended);
        std::string text = slurp("graphics_status.xml");
        // The time of writing is "%f": digits, a point and six digits.
        size_t from = text.find("<updated_time>"), to = text.find("</updated_time>");
        ASSERT_NE(std::string::npos, from);
        ASSERT_NE(std::string::npos, to);
        from += strlen("<updated_time>");
        std::string stamp = text.substr(from, to - from);
        size_t point = stamp.find('.');
        // The point and six digits make 7 characters: in "1700000000.123456", 17 long, the point
        // is at 10. A stamp without a point gives npos and fails here, before erase could throw.
        ASSERT_EQ(stamp.size() - 7, point) << stamp;
        // Only the copy in `stamp` loses its point, so `from` and `to` still fit `text` in the
        // next comparison.
        EXPECT_EQ(std::string::npos, stamp.erase(point, 1).find_first_not_of("0123456789"));
        EXPECT_EQ(want, text.replace(from, to - from, "UPDATED"));

        double updated = -1, cpu = -1, elapsed = -1, fraction = -1;
        KOVRA_STATUS got;
        // Set to 1 beforehand so that the 0 expected below proves that the parser clears the flag,
        // which the file does not contain.
        got.reread_app_info = 1;
        ASSERT_EQ(0, kovra_parse_graphics_status(&updated, &cpu, &elapsed, &fraction, &got));
        // The file holds six decimals, so rounding can move the time by up to half a microsecond
        // past either bound.
        EXPECT_GE(updated, before - 1e-6);
        EXPECT_LE(updated, after + 1e-6);
        // Exact comparison works because 12.5, 30.25 and 0.5 have exact binary forms and survive
        // six decimals unchanged.
        EXPECT_EQ(12.5, cpu);
        EXPECT_EQ(30.25, elapsed);
        EXPECT_EQ(0.5, fraction);
        EXPECT_EQ(c.no_heartbeat, got.no_heartbeat);
        EXPECT_EQ(c.suspended, got.suspended);
        EXPECT_EQ(c.quit_request, got.quit_request);
        EXPECT_EQ(c.abort_request, got.abort_request);
        EXPECT_EQ(c.network_suspended, got.network_suspended);
        EXPECT_EQ(0, got.reread_app_info);
    }
}

TEST_F(GraphicsTest, ParsingOddStatusFiles) {
    // The outputs start at -1, which tells untouched from cleared. Without a file they keep the
    // -1, but once a file is open they are zeroed first, so even a wrong root leaves 0, and a file
    // cut short leaves what was read up to there.
    struct {
        const char* name;
        const char* text;  // null: no file
        int result;
        double cpu;
        int suspended;
    } cases[] = {
        {"missing file", nullptr, ERR_FOPEN, -1, -1},
        {"no status element",
         "<graphics_status>\n<cpu_time>3.5</cpu_time>\n</graphics_status>\n", 0, 3.5, 0},
        {"header and unknown tags",
         "<?xml version=\"1.0\"?>\n<graphics_status>\n<extra>7</extra><note/>\n"
         "<cpu_time>2</cpu_time>\n<kovra_status><suspended>1</suspended><other>4</other>"
         "</kovra_status>\n</graphics_status>\n",
         0, 2, 1},
        {"wrong root", "<status>\n<cpu_time>3.5</cpu_time>\n</status>\n", ERR_XML_PARSE, 0, 0},
        {"empty file", "", ERR_XML_PARSE, 0, 0},
        // Values read before the cut are kept.
        {"no end tag", "<graphics_status>\n<cpu_time>4.5</cpu_time>\n", ERR_XML_PARSE, 4.5, 0},
        {"status element not closed",
         "<graphics_status>\n<cpu_time>1</cpu_time>\n<kovra_status>\n<suspended>1</suspended>\n",
         ERR_XML_PARSE, 1, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes the row with a null text really run without a file.
        unlink("graphics_status.xml");
        if (c.text) std::ofstream("graphics_status.xml") << c.text;
        double updated = -1, cpu = -1, elapsed = -1, fraction = -1;
        KOVRA_STATUS got;
        got.suspended = -1;
        EXPECT_EQ(c.result, kovra_parse_graphics_status(&updated, &cpu, &elapsed, &fraction, &got));
        EXPECT_EQ(c.cpu, cpu);
        EXPECT_EQ(c.suspended, got.suspended);
        if (c.text) {
            // None of the texts gives these three values, so 0 here can only come from the
            // parser's clearing.
            EXPECT_EQ(0, updated);
            EXPECT_EQ(0, elapsed);
            EXPECT_EQ(0, fraction);
        }
    }
}

TEST_F(GraphicsTest, SharedMemoryIsNamedAfterTheSlot) {
    struct {
        const char* task_file;  // null: none
        const char* prefix;
        const char* name;
    } cases[] = {
        {"<app_init_data>\n<slot>3</slot>\n</app_init_data>\n", "graphics", "kovra_graphics_3"},
        {nullptr, "gfx", "kovra_gfx_0"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        unlink("init_data.xml");
        if (c.task_file) std::ofstream("init_data.xml") << c.task_file;
        // Reads the slot number anew for this row. With no file present the number is 0, which
        // gives "kovra_gfx_0".
        kovra_parse_init_data_file();
        char name[256];
        kovra_graphics_shmem_name(c.prefix, name, sizeof(name));
        EXPECT_STREQ(c.name, name);

        EXPECT_EQ(nullptr, kovra_graphics_get_shmem(c.prefix));  // not made yet
        char* made = static_cast<char*>(kovra_graphics_make_shmem(c.prefix, 4096));
        ASSERT_NE(nullptr, made);
        struct stat st;
        // The block is backed by a file of the same name in the slot directory, which is why stat
        // finds it there with the size asked for.
        ASSERT_EQ(0, stat(c.name, &st));
        EXPECT_EQ(4096, st.st_size);
#ifndef _WIN32
        EXPECT_EQ(0660u, st.st_mode & 0777);  // Windows files have no permission bits
#endif
        strcpy(made + 100, "frame 17");
        char* attached = static_cast<char*>(kovra_graphics_get_shmem(c.prefix));
        ASSERT_NE(nullptr, attached);
        // Different addresses show that the reader got a mapping of its own, so the text seen
        // through both pointers, in either direction, really passes through shared memory.
        EXPECT_NE(made, attached);
        EXPECT_STREQ("frame 17", attached + 100);
        strcpy(attached + 200, "from the reader");
        EXPECT_STREQ("from the reader", made + 200);
        EXPECT_EQ(nullptr, kovra_graphics_make_shmem(c.prefix, 0));
        // The length has to match the one mapped, because detaching is told only the address and
        // the size.
        detach_shmem_mmap(attached, 4096);
        detach_shmem_mmap(made, 4096);
    }
    unlink("init_data.xml");
    // With the file gone, parsing again leaves the process-wide task data as it is without a task
    // file, whatever the last row used.
    kovra_parse_init_data_file();
}

}  // namespace
