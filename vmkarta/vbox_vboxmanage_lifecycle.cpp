// The VM's run state through VBoxManage: the state query that sets the flags
// the job driver acts on, and the commands that start, save, power off, pause
// and resume the VM, with the VM process's id and exit status.
#include <sys/types.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app_ipc.h"
#include "error_numbers.h"
#include "kovra_api.h"
#include "str_util.h"
#include "vbox_vboxmanage.h"
#include "vboxlogging.h"

namespace {

// How many times start looks for the VM's process, one second apart.
const int START_LOOKS = 46;
// How long stop and poweroff wait for the VM to leave the online states.
const double STOP_WAIT_SECONDS = 300.0;

// The flags a VM state stands for.
struct STATE_FLAGS {
    const char* state;
    bool online;
    bool saving;
    bool restoring;
    bool suspended;
    bool crashed;
};

// Every state not listed here means the VM is off, without a crash.
const STATE_FLAGS known_states[] = {
    {"running", true, false, false, false, false},
    {"paused", true, false, false, true, false},
    {"starting", true, false, false, false, false},
    {"stopping", true, false, false, false, false},
    {"saving", true, true, false, false, false},
    {"restoring", true, false, true, false, false},
    {"livesnapshotting", true, false, false, false, false},
    {"deletingsnapshotlive", true, false, false, false, false},
    {"deletingsnapshotlivepaused", true, false, false, false, false},
    {"aborted", false, false, false, false, true},
    // VirtualBox 7: a VM that aborted while it had a saved state.
    {"aborted-saved", false, false, false, false, true},
    {"gurumeditation", false, false, false, false, true},
};

// The last state that poll logged, for the whole process.
std::string vmstate_old = "poweroff";

// Whether the last state read was a guru meditation: the VM process is
// stopped but alive and still holds the VM's session, so it must be powered
// off before the VM can be deregistered (an aborted VM has no process left).
bool in_guru_meditation = false;

// The wait and the kill that save and power-off share: after `command` was
// sent (`retval` its code), polls until the VM is neither online nor saving,
// or the wait is over; a VM that stays online is killed.
int wait_until_off(vboxmanage::VBOX_VM& vm, int retval, const char* not_stopped_message) {
    if (retval == 0) {
        double start = vboxmanage_runner().now();
        for (;;) {
            vm.poll(false);
            if (!vm.online && !vm.saving) break;
            if (vboxmanage_runner().now() - start > STOP_WAIT_SECONDS) break;
            vboxmanage_runner().sleep(1.0);
        }
    }
    if (vm.online) {
        vboxlog_msg("%s", not_stopped_message);
        int killed = kill_program(vm.vm_pid);
        if (killed) {
            vboxlog_msg("VM was NOT successfully terminated.");
            return killed;
        }
        vboxlog_msg("VM was successfully terminated.");
        return 0;
    }
    vboxlog_msg("Successfully stopped VM.");
    return 0;
}

}  // namespace

namespace vboxmanage {

int VBOX_VM::poll(bool log_state) {
    if (vm_started && vm_pid && !process_exists(vm_pid)) {
        vboxlog_msg("Status Report: virtualbox/vboxheadless is no longer running.");
    }

    // The once-a-second steady load: kept out of the trace file.
    std::string command = "showvminfo " + vbm_quote(vm_name) + " --machinereadable ";
    std::string output;
    int retval = ERR_EXEC;
    if (vbm_popen(command, output, "VM state", false, false, false) == 0) {
        const char* marker = "VMState=\"";
        size_t start = output.find(marker);
        size_t end = std::string::npos;
        if (start != std::string::npos) {
            start += strlen(marker);
            end = output.find('"', start);
        }
        // A state cut off before its closing quote is no state: taking the
        // fragment would report a running VM as off.
        if (end != std::string::npos) {
            std::string vmstate = output.substr(start, end - start);

            const STATE_FLAGS* flags = nullptr;
            for (const STATE_FLAGS& s : known_states) {
                if (vmstate == s.state) flags = &s;
            }
            online = flags && flags->online;
            saving = flags && flags->saving;
            restoring = flags && flags->restoring;
            suspended = flags && flags->suspended;
            crashed = flags && flags->crashed;
            in_guru_meditation = vmstate == "gurumeditation";
            if (!flags && log_state) {
                vboxlog_msg("VM is no longer is a running state. It is in '%s'.", vmstate.c_str());
            }
            if (log_state && vmstate != vmstate_old) {
                vboxlog_msg("VM state change detected. (old = '%s', new = '%s')",
                            vmstate_old.c_str(), vmstate.c_str());
                vmstate_old = vmstate;
            }
            retval = 0;
        }
    }

    if (online) get_vm_log(vm_log, true, 8192);
    dump_vmguestlog_entries();
    return retval;
}

int VBOX_VM::start() {
    APP_INIT_DATA aid;
    kovra_get_init_data_p(&aid);
    vboxlog_msg("Starting VM. (%s, slot#%d)", vm_name.c_str(), aid.slot);

    std::string command = "startvm " + vbm_quote(vm_name);
    if (headless) command += " --type headless";
    std::string output;
    int retval = vbm_popen(command, output, "start VM", true, false);
    if (retval == 0) {
        retval = ERR_TIMEOUT;
        for (int look = 0; look < START_LOOKS; look++) {
            vboxmanage_runner().sleep(1.0);
            get_vm_process_id();
            if (vm_pid) {
                vboxlog_msg("Successfully started VM. (PID = '%d')", vm_pid);
                vm_started = true;
                return 0;
            }
        }
    }
    vboxlog_msg("VM failed to start.");
    return retval;
}

int VBOX_VM::get_vm_process_id() {
    // The whole log is searched, piece by piece, so that a large log costs
    // no memory.
    std::string pid;
    if (find_in_vm_log("Process ID: ", pid) != 0 || pid.empty()) return ERR_NOT_FOUND;
    vm_pid = int(atol(pid.c_str()));
    return 0;
}

int VBOX_VM::get_vm_exit_code(unsigned long& code) {
    code = 0;
    // waitpid of 0 or less would reap any child of the process group.
    if (vm_pid <= 0) return 0;
    int status = 0;
    if (waitpid(vm_pid, &status, WNOHANG) > 0) code = (unsigned long)status;
    return 0;
}

int VBOX_VM::stop() {
    vboxlog_msg("Stopping VM.");
    if (!online) return 0;
    std::string command = "controlvm " + vbm_quote(vm_name) + " savestate";
    std::string output;
    int retval = vbm_popen(command, output, "stop VM", true, false);
    return wait_until_off(*this, retval, "VM did not stop when requested.");
}

int VBOX_VM::poweroff() {
    vboxlog_msg("Powering off VM.");
    if (!online && !(crashed && in_guru_meditation)) return 0;
    std::string command = "controlvm " + vbm_quote(vm_name) + " poweroff";
    std::string output;
    int retval = vbm_popen(command, output, "poweroff VM", true, false);
    return wait_until_off(*this, retval, "VM did not power off when requested.");
}

int VBOX_VM::pause() {
    reset_vm_process_priority();
    std::string command = "controlvm " + vbm_quote(vm_name) + " pause";
    std::string output;
    int retval = vbm_popen(command, output, "pause VM", true, true);
    if (retval == 0) suspended = true;
    return retval;
}

int VBOX_VM::resume() {
    lower_vm_process_priority();
    std::string command = "controlvm " + vbm_quote(vm_name) + " resume";
    std::string output;
    int retval = vbm_popen(command, output, "resume VM", true, true);
    if (retval == 0) suspended = false;
    return retval;
}

}  // namespace vboxmanage
