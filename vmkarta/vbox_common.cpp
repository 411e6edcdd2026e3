// The VM control object's hypervisor-independent operations: construction,
// the start sequence, the final clean-up, the slot directory, and the direct
// launch of VirtualBox's front ends.
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "error_numbers.h"
#include "kovra_api.h"
#include "vbox_common.h"
#include "vboxlogging.h"

namespace {

// The start sequence's result for giving up until a later run of the task.
const int VM_RUN_DEFERRED = -1000;

}  // namespace

VBOX_BASE::VBOX_BASE()
    : vm_log_timestamp{0, 0, 0, 0},
      current_cpu_time(0),
      suspended(false),
      network_suspended(false),
      online(false),
      saving(false),
      restoring(false),
      crashed(false),
      vm_started(false),
      register_only(false),
      remote_desktop_port(0),
      headless(true),
      vm_pid(0) {}

VBOX_BASE::~VBOX_BASE() {}

int VBOX_BASE::run(bool do_restore_snapshot) {
    int retval = is_registered();
    if (retval == ERR_TIMEOUT) return VM_RUN_DEFERRED;
    if (retval == ERR_NOT_FOUND) {
        if (is_vm_machine_configuration_available()) {
            retval = register_vm();
        } else {
            if (is_disk_image_registered()) {
                // An earlier VM still holds the disk image; it has to go
                // before a new VM can attach the image.
                retval = deregister_stale_vm();
                if (retval) return retval;
            }
            retval = create_vm();
        }
        if (retval) return retval;
    }

    if (register_only) return ERR_FOPEN;

    vm_name = vm_base_name;
    poll(false);
    if (online && poweroff()) return ERR_NOT_EXITED;

    if (do_restore_snapshot) {
        retval = restore_snapshot();
        if (retval) return retval;
    }

    if (kovra_status.no_heartbeat || kovra_status.quit_request) return VM_RUN_DEFERRED;
    return start();
}

void VBOX_BASE::cleanup() {
    poweroff();
    deregister_vm(true);
    // Gives VirtualBox time to finish removing the media before the process ends.
    vboxmanage_runner().sleep(5.0);
}

bool VBOX_BASE::get_slot_directory(std::string& dir) {
    char buf[256];
    if (getcwd(buf, sizeof(buf))) {
        dir = buf;
    } else {
        dir.clear();
    }
    return !dir.empty();
}

int VBOX_BASE::launch_vboxsvc() {
    return ERR_EXEC;
}

int VBOX_BASE::launch_vboxvm() {
    std::vector<std::string> args;
    args.push_back(headless ? "VboxHeadless.exe" : "VirtualBox.exe");
    args.push_back("--startvm");
    args.push_back(vm_name);
    args.push_back(headless ? "--vrde config" : "--no-startvm-errormsgbox");

    std::string command;
    for (const std::string& a : args) {
        if (!command.empty()) command += " ";
        command += a;
    }
    // Built before the fork: the child may only exec or exit.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    int retval = 0;
    pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(errno);
    }
    if (pid < 0) {
        int error = errno;
        vboxlog_msg("Status Report: Launching virtualbox/vboxheadless failed!.");
        vboxlog_msg("        Error: %s (%d)", strerror(error), error);
        retval = ERR_FORK;
    } else {
        vm_pid = int(pid);
    }
    vbm_trace(command, "", retval);
    return retval;
}
