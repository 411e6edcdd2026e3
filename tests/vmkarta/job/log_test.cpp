#include "job/log.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

namespace {

// "YYYY-mm-dd HH:MM:SS" at the start of `line`.
bool starts_with_stamp(const std::string& line) {
    const char* shape = "0000-00-00 00:00:00";
    if (line.size() < strlen(shape)) return false;
    for (size_t i = 0; shape[i]; i++) {
        bool digit = isdigit(static_cast<unsigned char>(line[i])) != 0;
        if (shape[i] == '0' ? !digit : line[i] != shape[i]) return false;
    }
    return true;
}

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
        EXPECT_TRUE(starts_with_stamp(line)) << line;
        EXPECT_EQ(line.compare(19, pid.size() + 5, " (" + pid + "): "), 0) << line;
        size_t prefix = strlen("2024-01-31 23:59:59 (") + pid.size() + strlen("): ");
        ASSERT_GE(line.size(), prefix);
        EXPECT_EQ(line.substr(prefix), c.message + "\n");
    }
}

}  // namespace
