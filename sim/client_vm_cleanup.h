// What the emulator does about the VM of a task that it killed, or that a
// Ctrl-C ended: a real client would not leave it to run on or to stay
// registered. The task's VM is powered off when it still runs, its disks
// are detached and forgotten (the files stay in the slot) and the VM is
// unregistered, through the VBoxManage on the PATH.
#pragma once

#include <string>

namespace clientsim {

// The name vmkarta gives the VM of a task with this result name:
// "kovra_" and the first 16 hexadecimal digits of the name's MD5.
std::string task_vm_name(const std::string& result_name);

// Removes the VM `vm_name` if VirtualBox still knows it; a sentence saying
// plainly what was done or what could not be done (with the commands that
// would do it), or "" when there was no such VM.
std::string clean_up_task_vm(const std::string& vm_name);

}  // namespace clientsim
