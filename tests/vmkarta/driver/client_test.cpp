// The driver's client calls on the real runtime: the client's requests are
// read from the runtime's status record field by field, and a deferral that
// cannot be recorded comes back with the runtime's code (end_task then ends
// the task), leaving no request behind.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "driver/client.h"
#include "kovra_api.h"
#include "runtime_seams.h"
#include "scratch_dir.h"
#include "windows_posix.h"

namespace {

void clear_status() {
    kovra_status.suspended = 0;
    kovra_status.quit_request = 0;
    kovra_status.no_heartbeat = 0;
    kovra_status.abort_request = 0;
    kovra_status.reread_app_info = 0;
    kovra_status.network_suspended = 0;
}

TEST(KovraDriverClient, EachRequestIsReadFromItsOwnField) {
    struct {
        const char* name;
        std::atomic<int>& field;
        bool CLIENT_REQUESTS::*request;
    } fields[] = {
        {"suspended", kovra_status.suspended, &CLIENT_REQUESTS::suspended},
        {"quit", kovra_status.quit_request, &CLIENT_REQUESTS::quit},
        {"no_heartbeat", kovra_status.no_heartbeat, &CLIENT_REQUESTS::no_heartbeat},
        {"abort", kovra_status.abort_request, &CLIENT_REQUESTS::abort},
        {"reread", kovra_status.reread_app_info, &CLIENT_REQUESTS::reread_task_data},
        {"network", kovra_status.network_suspended, &CLIENT_REQUESTS::network_suspended},
    };
    KOVRA_DRIVER_CLIENT client;
    for (auto& set : fields) {
        clear_status();
        set.field = 1;
        CLIENT_REQUESTS asked = client.requests();
        for (auto& read : fields) {
            EXPECT_EQ(asked.*read.request, &read == &set) << "set " << set.name << ", read " << read.name;
        }
    }
    clear_status();
}

TEST(KovraDriverClient, PreferenceRereadIsAskedForAndCleared) {
    clear_status();
    KOVRA_DRIVER_CLIENT client;
    client.request_preference_reread();
    EXPECT_EQ(kovra_status.reread_app_info, 1);
    EXPECT_TRUE(client.requests().reread_task_data);
    client.clear_preference_reread();
    EXPECT_EQ(kovra_status.reread_app_info, 0);
    clear_status();
}

TEST(KovraDriverClient, UnrecordedDeferralReturnsTheRuntimesCode) {
    SCRATCH_DIR scratch{"driver_client"};
    ASSERT_TRUE(scratch.ok());
    SCOPED_CWD in(scratch.dir());
    ASSERT_TRUE(in.ok());
    // The runtime writes the file under a temporary name first; a directory
    // in its way makes the write fail.
    ASSERT_EQ(mkdir("kovra_temporary_exit.tmp", 0755), 0);
    // The runtime's retries of the write take no time.
    KOVRA_RUNTIME_SEAMS seams = kovra_runtime_seams();
    KOVRA_RUNTIME_SEAMS quick = seams;
    quick.result_file_retry_wait = 0;
    set_kovra_runtime_seams(quick);
    KOVRA_DRIVER_CLIENT client;
    testing::internal::CaptureStderr();
    int retval = client.temporary_exit(86400, "VM job unmanageable, restarting later.", false,
                                       "The task will be retried in 1 day: ...");
    std::string log = testing::internal::GetCapturedStderr();
    set_kovra_runtime_seams(seams);
    EXPECT_EQ(retval, -108);
    struct stat sb;
    EXPECT_NE(stat("kovra_temporary_exit", &sb), 0) << "no deferral was recorded";
    EXPECT_NE(log.find("Giving up on kovra_temporary_exit after 3 more tries"), std::string::npos) << log;
}

}  // namespace
