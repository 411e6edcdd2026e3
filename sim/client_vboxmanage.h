// The emulator's own VBoxManage commands (the clean-up of a task's VM).
#pragma once

#include <string>
#include <vector>

namespace clientsim {

// Runs "VBoxManage -q ARGS..." (found on PATH); what it printed on both
// streams, and whether it exited with 0.
bool vboxmanage(const std::vector<std::string>& args, std::string& output);

}  // namespace clientsim
