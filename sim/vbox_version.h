// The VirtualBox release the stand-in presents itself as unless the
// "profile" setting picks another (vbox_profile.h).
#pragma once

namespace vboxsim {

constexpr const char* kVersion = "5.2.44";
constexpr const char* kRevision = "139111";

}  // namespace vboxsim
