// The VBoxManage stand-in's entry point: global options, injected faults,
// the command words, error printing and the invocation log.
#pragma once

namespace vboxsim {

// Runs one VBoxManage command line; returns its exit status (0 success,
// 1 failure, 2 syntax error).
int vboxmanage_main(int argc, char** argv);

}  // namespace vboxsim
