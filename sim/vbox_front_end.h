// Starting the VM front end ("VBoxHeadless") from "startvm", detached so
// that it outlives the command, and reading its one-line report.
#pragma once

#include <string>

namespace vboxsim {

// Starts the VM front end detached from this invocation (its own session, no
// inherited descriptors but the notification pipe) and returns the read end
// of that pipe, or -1.
int spawn_front_end(const std::string& exe, const std::string& name, const std::string& uuid,
                    const std::string& out_path);
// The front end's one-line report: "OK" or "ERR <message>"; empty when it
// ended without one, "TIMEOUT" when none came in time.
std::string read_report(int fd, double timeout);

}  // namespace vboxsim
