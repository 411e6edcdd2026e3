// Replacing a slot file whole: the new text or the old, never a mixture,
// and no temporary file left behind.

#include "atomic_write.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "filesys.h"
#include "scratch_dir.h"
#include "str_util.h"

namespace {

std::string contents(const std::string& path) {
    std::string out;
    return read_file_string(path.c_str(), out) == 0 ? out : "<missing>";
}

TEST(ReplaceFileWhole, NewOrReplacedAndNoTemporaryLeft) {
    SCRATCH_DIR scratch{"atomic_write"};
    ASSERT_TRUE(scratch.ok());
    struct {
        const char* what;
        const char* before;  // null: no file yet
        std::string text;
    } cases[] = {
        {"new file", nullptr, "<checkpoint>1</checkpoint>\n"},
        {"longer than before", "short", std::string(100000, 'x')},
        {"shorter than before", "a much longer old text", "new"},
        {"emptied", "old", ""},
    };
    int i = 0;
    for (const auto& c : cases) {
        std::string path = scratch.path("state" + std::to_string(i++));
        if (c.before) {
            ASSERT_NE(scratch.write(path.substr(path.rfind('/') + 1), c.before), "");
        }
        EXPECT_EQ(replace_file_whole(path.c_str(), c.text), 0) << c.what;
        EXPECT_EQ(contents(path), c.text) << c.what;
        EXPECT_FALSE(kovra_file_or_symlink_exists((path + ".tmp").c_str())) << c.what;
    }
}

TEST(ReplaceFileWhole, FailureLeavesTheFileAsItWas) {
    SCRATCH_DIR scratch{"atomic_write"};
    ASSERT_TRUE(scratch.ok());
    // No folder for the temporary file: the errno of the failed create.
    EXPECT_EQ(replace_file_whole(scratch.path("missing/state").c_str(), "x"), ENOENT);

    // A folder where the file should be cannot be replaced by a file; the
    // folder stays and the temporary file is removed.
    std::string path = scratch.path("taken");
    ASSERT_EQ(kovra_mkdir(path.c_str()), 0);
    EXPECT_NE(replace_file_whole(path.c_str(), "x"), 0);
    EXPECT_TRUE(is_dir(path.c_str()));
    EXPECT_FALSE(kovra_file_or_symlink_exists((path + ".tmp").c_str()));
}

}  // namespace
