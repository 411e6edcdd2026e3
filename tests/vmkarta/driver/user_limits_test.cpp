// The user's CPU and network limits as VBoxManage commands (fake runner).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_ipc.h"
#include "driver/user_limits.h"
#include "fake_vboxmanage_runner.h"

namespace {

// The quotes belong to the value, because the expected commands hold the VM name in quotes.
const std::string VM = "\"kovra_test\"";

class UserLimitsTest : public VboxVmTest {
protected:
    APP_INIT_DATA aid;

    void SetUp() override {
        VboxVmTest::SetUp();
        vm.virtualbox = capabilities_from_version_answer("5.2.44");
    }
    template <typename F>
    static std::string logged(F op) {
        testing::internal::CaptureStderr();
        op();
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(UserLimitsTest, ThrottlesFollowThePreferences) {
    // The CPU percentage drops its fraction but never falls below 1: 75.9 gives 75 and 0.5 gives
    // 1, while 0 means no limit and gives 100. The network limit is the lower of the two rates
    // that are not 0, in units of 1024 bytes: 102400 down and 51200 up give 50.
    struct Case {
        double cpu_limit;
        double down;
        double up;
        int cpu_percent;
        int net_kilobytes;  // -1: no network command
    } cases[] = {
        {0, 0, 0, 100, -1},
        {0.5, 0, 51200, 1, 50},
        {75.9, 102400, 51200, 75, 50},
        {100, 51200, 0, 100, 50},
        {50, 51200, 102400, 50, 50},
        // Under 1 KB/s: the strictest limit the VM takes, not "no limit".
        {20, 1000, 0, 20, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cpu_limit << " " << c.down << " " << c.up);
        // The fake runner keeps adding to this list, so the commands of the case before must go
        // first.
        fake.commands.clear();
        aid.global_preferences.cpu_usage_limit = c.cpu_limit;
        aid.global_preferences.max_bytes_sec_down = c.down;
        aid.global_preferences.max_bytes_sec_up = c.up;
        logged([&] { set_throttles(aid, vm); });
        std::vector<std::string> expected = {"VBoxManage -q controlvm " + VM + " cpuexecutioncap " +
                                             std::to_string(c.cpu_percent)};
        if (c.net_kilobytes >= 0) {
            expected.push_back("VBoxManage -q bandwidthctl " + VM + " set \"kovra_test_net\" --limit " +
                               std::to_string(c.net_kilobytes) + "K");
        }
        // Comparing the whole list also catches an extra or reordered command, so -1 proves that
        // no bandwidthctl command was run.
        EXPECT_EQ(fake.commands, expected);
    }
}

}  // namespace
