// The VM process's exit status on Linux and macOS: reaped when it was this
// process's child.
#include <sys/types.h>
#include <sys/wait.h>

#include "vm/vboxmanage.h"

namespace vboxmanage {

int VBOX_VM::get_vm_exit_code(unsigned long& code) {
    // A process can be reaped only once: its status is kept for every later
    // caller (the log dump and the premature-shutdown status both ask).
    if (!vm_exit_status_known && vm_pid > 0) {
        // waitpid of 0 or less would reap any child of the process group.
        int status = 0;
        if (waitpid(vm_pid, &status, WNOHANG) > 0) {
            vm_exit_status = (unsigned long)status;
            vm_exit_status_known = true;
        }
    }
    code = vm_exit_status_known ? vm_exit_status : 0;
    return 0;
}

}  // namespace vboxmanage
