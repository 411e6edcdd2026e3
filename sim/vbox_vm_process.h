// The VM process ("VBoxHeadless"): started by "startvm", detached from it,
// it writes the VM's logs, runs the scripted guest and records in the
// registry how the VM ends.
#pragma once

namespace vboxsim {

// Entry point of the VM front end: "--startvm <uuid>" (and "--sim-notify-fd
// <fd>", on which it reports "OK" once running or "ERR <text>"). Returns the
// process exit status: the guest's exit status when it ended by itself.
int vm_process_main(int argc, char** argv);

}  // namespace vboxsim
