// Guest OS type identifiers the stand-in accepts for "--ostype".
#pragma once

#include <string>

namespace vboxsim {

// True when id is a known guest OS type (case-insensitive, as VirtualBox compares).
bool is_known_ostype(const std::string& id);
// "VBoxManage list ostypes": an "ID:", "Description:", "Family ID:",
// "Family Desc:" and "64 bit:" block per known type, each followed by a blank line.
std::string ostype_listing();
// Human-readable description of a known OS type ("Linux 2.6 / 3.x / 4.x (64-bit)"), or the id itself.
std::string ostype_description(const std::string& id);

}  // namespace vboxsim
