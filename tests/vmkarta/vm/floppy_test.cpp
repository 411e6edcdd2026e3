// The VM control object's side of the floppy channel: it writes only when
// the job uses the channel and VM creation made it.
#include <string>

#include <gtest/gtest.h>

#include "fake_vboxmanage_runner.h"
#include "vm/floppyio.h"

namespace {

class VboxFloppyTest : public VboxVmTest {};

TEST_F(VboxFloppyTest, WritesNeedTheChannel) {
    std::string data = "context";
    vm.job.enable_floppyio = true;
    EXPECT_EQ(vm.write_floppy(data), 1) << "no channel";

    vm.floppy.reset(new FloppyIONS::FloppyIO(in_slot("floppy.img").c_str()));
    vm.job.enable_floppyio = false;
    EXPECT_EQ(vm.write_floppy(data), 1) << "the job does not use it";

    vm.job.enable_floppyio = true;
    FloppyIONS::FloppyIO guest(in_slot("floppy.img").c_str(), FloppyIONS::F_GUEST | FloppyIONS::F_NOCREATE |
                                                 FloppyIONS::F_NORESET);
    EXPECT_EQ(guest.receive(), "") << "nothing was written while it was off";
    EXPECT_EQ(vm.write_floppy(data), 0);
    EXPECT_EQ(guest.receive(), "context");
}

}  // namespace
