/*
 * Pins the exact texts that the library returns for error codes and for state values. Codes with a
 * message of their own must give it unchanged, other codes must come back as "Error " plus the
 * number, and the state functions need a fallback wording.
 */
#include "error_numbers.h"

#include <gtest/gtest.h>

#include <string>

TEST(KovraError, FixedMessages) {
    struct { int code; const char* text; } cases[] = {
        {0, "Success"},
        {-108, "fopen() failed"},
        {-112, "unexpected XML tag or syntax"},
        {-139, "gets()/fgets() failedj"},
        {-148, "exec() failed"},
        {-197, "result aborted via GUI"},
        {-238, "HTTPS needed"},
        {404, "HTTP file not found"},
        {504, "HTTP gateway timeout"},
    };
    for (auto& c : cases) EXPECT_STREQ(kovraerror(c.code), c.text) << c.code;
}

TEST(KovraError, UnknownCodesAreNumbered) {
    // The sign counts: 404 has a message above, but -404 must give "Error -404".
    for (int code : {-1, -99, -141, -177, -236, 200, -404}) {
        EXPECT_EQ(std::string(kovraerror(code)), "Error " + std::to_string(code));
    }
}

// The fallback wording differs between functions, for example "unknown reason", "Unknown" and
// "unknown", so each is compared in full.
TEST(StateNames, DefaultsAndValues) {
    EXPECT_STREQ(suspend_reason_string(3), "unknown reason");
    EXPECT_STREQ(suspend_reason_string(4097), "not connected to WiFi network");
    EXPECT_STREQ(active_task_state_string(11), "Unknown");
    EXPECT_STREQ(active_task_state_string(10), "COPY_PENDING");
    EXPECT_STREQ(rpc_reason_string(0), "Unknown reason");
    EXPECT_STREQ(network_status_string(2), "don't need connection");
    EXPECT_STREQ(network_status_string(-1), "unknown");
    EXPECT_STREQ(run_mode_string(2), "according to prefs");
    EXPECT_STREQ(battery_state_string(4), "overheated");
    EXPECT_STREQ(result_client_state_string(7), "upload failed");
    EXPECT_STREQ(result_scheduler_state_string(3), "unknown");
    EXPECT_STREQ(batch_state_string(4), "retired");
}
