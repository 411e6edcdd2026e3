// The VM process's exit code on Windows. The VM process is VirtualBox's
// child, not this process's: its code can be read only while some handle
// keeps the ended process known, and stays unknown (0) otherwise.
#include "vm/vboxmanage.h"

// After this program's headers: Windows' macros (CO_E_SERVER_EXEC_FAILURE and
// others) would rename the constants they declare.
#include <windows.h>

namespace vboxmanage {

int VBOX_VM::get_vm_exit_code(unsigned long& code) {
    // Kept once read, as the POSIX status once reaped: every later caller
    // (the log dump and the premature-shutdown status) sees the same.
    if (!vm_exit_status_known && vm_pid > 0) {
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, DWORD(vm_pid));
        if (process) {
            DWORD exit_code = 0;
            if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &exit_code)) {
                vm_exit_status = exit_code;
                vm_exit_status_known = true;
            }
            CloseHandle(process);
        }
    }
    code = vm_exit_status_known ? vm_exit_status : 0;
    return 0;
}

}  // namespace vboxmanage
