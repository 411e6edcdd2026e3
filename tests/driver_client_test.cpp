// The driver's client calls on the real runtime: a deferral that cannot be
// recorded still ends the task, so that no later step acts on a VM the
// deferral already stopped.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "driver_client.h"
#include "fake_clock.h"
#include "scratch_dir.h"

namespace {

TEST(KovraDriverClientDeathTest, UnrecordedDeferralEndsTheTaskWithStatusZero) {
    SCRATCH_DIR scratch{"driver_client"};
    ASSERT_TRUE(scratch.ok());
    SCOPED_CWD in(scratch.dir());
    ASSERT_TRUE(in.ok());
    // The runtime writes the file under a temporary name first; a directory
    // in its way makes the write fail.
    ASSERT_EQ(mkdir("kovra_temporary_exit.tmp", 0755), 0);
    FAKE_CLOCK clock;  // the runtime's retries of the open take no time
    SCOPED_CLOCK use(&clock);
    KOVRA_DRIVER_CLIENT client;
    EXPECT_EXIT(client.temporary_exit(86400, "VM job unmanageable, restarting later.", false),
                testing::ExitedWithCode(0),
                "ERROR: The request to run the task again later could not be recorded: .* "
                "Ending the task without it\\.");
    struct stat sb;
    EXPECT_NE(stat("kovra_temporary_exit", &sb), 0) << "no deferral was recorded";
}

}  // namespace
