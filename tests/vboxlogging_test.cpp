/*
 * Checks the line vboxlog_msg writes to stderr: a time stamp, the process id in parentheses, the
 * formatted message unchanged, and a newline, with messages that are empty, span two lines or run
 * to 10000 characters.
 */
#include "vboxlogging.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

namespace {

std::string log_line(const char* format, const char* arg) {
    testing::internal::CaptureStderr();
    vboxlog_msg(format, arg);
    return testing::internal::GetCapturedStderr();
}

TEST(VboxLogging, LineHasTimeStampPidMessageAndNewline) {
    std::string pid = std::to_string(getpid());
    std::string long_text(10000, 'z');
    struct Case {
        const char* format;
        const char* arg;
        std::string message;
    } cases[] = {
        {"Detected: %s", "VirtualBox 7.0", "Detected: VirtualBox 7.0"},
        {"\n%s", "NOTE: first\nsecond", "\nNOTE: first\nsecond"},
        {"%s", "", ""},
        {"%s", long_text.c_str(), long_text},
    };
    for (const Case& c : cases) {
        std::string line = log_line(c.format, c.arg);
        std::regex shape("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \\(" + pid + "\\): ");
        EXPECT_TRUE(std::regex_search(line, shape)) << line;
        // The sample date only lends its length, 21 characters up to the parenthesis: with a
        // four-digit pid the message starts at 21 + 4 + 3 = 28.
        size_t prefix = strlen("2024-01-31 23:59:59 (") + pid.size() + strlen("): ");
        ASSERT_GE(line.size(), prefix);
        EXPECT_EQ(line.substr(prefix), c.message + "\n");
    }
}

}  // namespace
