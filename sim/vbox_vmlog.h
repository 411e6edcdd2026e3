// The VM's own logs in its "Logs" folder: "VBox.log" (the execution log with
// the process id and the guest's "Guest Log:" lines) and "VBoxStartup.log".
#pragma once

#include <string>

#include "vbox_model.h"

namespace vboxsim {

// Path of the VM's execution log.
std::string vm_log_path(const Machine& m);
// Path of the VM's startup log.
std::string vm_startup_log_path(const Machine& m);
// Appends text, each line stamped with the time since the VM process started
// (m.rt.started_at), to the execution log in one write.
void vm_log(const Machine& m, const std::string& text);
// The line VirtualBox writes when the VM's state changes.
void vm_log_state(const Machine& m, const char* from, const char* to);
// Shifts "name" to "name.1", "name.1" to "name.2", "name.2" to "name.3" in folder.
void rotate_log(const std::string& folder, const std::string& name);

}  // namespace vboxsim
