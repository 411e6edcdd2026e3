// The VM's run state through VBoxManage: the state query that sets the flags
// the job driver acts on, and the commands that start, save, power off, pause
// and resume the VM, with the VM process's id and exit status.
#include <cstdlib>
#include <cstring>
#include <string>

#include "clock.h"
#include "error_numbers.h"
#include "job/log.h"
#include "str_util.h"
#include "vm/vboxmanage.h"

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

// The wait and the kill that save and power-off share: after `command` was
// sent (`retval` its code), polls until the VM is neither online nor saving,
// or the wait is over; a VM that stays online is killed.
int wait_until_off(vboxmanage::VBOX_VM& vm, int retval, const char* not_stopped_message) {
    // A command that ended without a result may have done its work: the
    // state tells, before the VM is killed.
    if (retval == VBOXMANAGE_FAILED) vm.poll(false);
    if (retval == 0) {
        KOVRA_CLOCK& clock = *vm.surroundings.clock;
        double start = clock.monotonic();
        int cut = vm.commands_cut_for_client();
        for (;;) {
            vm.poll(false);
            // A state query cut short for the client (an abort that overtook
            // a deferral): the request comes first, the wait ends.
            if (vm.commands_cut_for_client() != cut) break;
            if (!vm.online && !vm.saving) break;
            if (clock.monotonic() - start > STOP_WAIT_SECONDS) break;
            clock.sleep(1.0);
        }
    }
    if (vm.online) {
        vm.log_line("%s", not_stopped_message);
        int killed = vm.surroundings.processes->kill(vm.vm_pid);
        if (killed) {
            vm.log_line("VM was NOT successfully terminated.");
            return killed;
        }
        vm.log_line("VM was successfully terminated.");
        return 0;
    }
    vm.log_line("Successfully stopped VM.");
    return 0;
}

// How long a VM whose power-off VirtualBox took is given to leave, watched
// through its process rather than through VirtualBox.
const double UNANSWERED_POWEROFF_WAIT = 5.0;

// The power-off once VirtualBox stopped answering: one attempt, limited as a
// query is, whatever the VM's last known state (a hung start may have
// started it); no state queries after it, which could each hang a full
// limit. A VM process still there afterwards is killed.
int poweroff_unanswered(vboxmanage::VBOX_VM& vm) {
    std::string output;
    int retval = vm.vbm_popen(change({"controlvm", value(vm.vm_name), "poweroff"}), output, "poweroff VM",
                              VBM_LOG_FAILURE | VBM_QUERY_LIMIT);
    if (vm.vm_pid <= 0) return retval;
    KOVRA_CLOCK& clock = *vm.surroundings.clock;
    for (double waited = 0; waited < UNANSWERED_POWEROFF_WAIT; waited += 1.0) {
        if (!vm.surroundings.processes->exists(vm.vm_pid)) break;
        clock.sleep(1.0);
    }
    if (!vm.surroundings.processes->exists(vm.vm_pid)) {
        vm.online = false;
        return 0;
    }
    vm.log_line("VM did not power off when requested.");
    int killed = vm.surroundings.processes->kill(vm.vm_pid);
    vm.log_line(killed ? "VM was NOT successfully terminated." : "VM was successfully terminated.");
    if (!killed) vm.online = false;
    return killed;
}

}  // namespace

namespace vboxmanage {

int VBOX_VM::poll(bool log_state) {
    if (vm_started && vm_pid && !surroundings.processes->exists(vm_pid)) {
        log_line("Status Report: virtualbox/vboxheadless is no longer running.");
    }

    // The once-a-second steady load: kept out of the trace file.
    std::string output;
    int retval = ERR_EXEC;
    if (vbm_popen(query({"showvminfo", value(vm_name), "--machinereadable"}), output, "VM state",
                  VBM_UNTRACED) == 0) {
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
            // A VM in guru meditation keeps a stopped but live process that
            // holds its session: it must be powered off before it can be
            // deregistered (an aborted VM has no process left).
            in_guru_meditation = vmstate == "gurumeditation";
            if (!flags && log_state) {
                log_line("VM is no longer is a running state. It is in '%s'.", vmstate.c_str());
            }
            if (log_state && vmstate != logged_state) {
                log_line("VM state change detected. (old = '%s', new = '%s')",
                         logged_state.c_str(), vmstate.c_str());
                logged_state = vmstate;
            }
            // Powered up by now, with the hypervisor VirtualBox chose.
            if (vmstate == "running") report_hyper_v_fallback();
            retval = 0;
        }
    }

    poll_vm_log(online);
    return retval;
}

int VBOX_VM::start() {
    log_line("Starting VM. (%s, slot#%d)", vm_name.c_str(), task.slot);

    VBM_COMMAND command = change({"startvm", value(vm_name)});
    if (headless) command << "--type" << "headless";
    int retval = vbm_popen(command, start_output, "start VM", VBM_LOG_FAILURE);
    if (retval == 0) {
        retval = ERR_TIMEOUT;
        for (int look = 0; look < START_LOOKS; look++) {
            surroundings.clock->sleep(1.0);
            get_vm_process_id();
            if (vm_pid) {
                log_line("Successfully started VM. (PID = '%d')", vm_pid);
                vm_started = true;
                return 0;
            }
        }
    }
    log_line("VM failed to start.");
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

int VBOX_VM::stop() {
    log_line("Stopping VM.");
    if (!online) return 0;
    std::string output;
    int retval = vbm_popen(change({"controlvm", value(vm_name), "savestate"}), output, "stop VM", VBM_LOG_FAILURE | VBM_NOT_RUNNING_IS_DONE);
    return wait_until_off(*this, retval, "VM did not stop when requested.");
}

int VBOX_VM::poweroff() {
    log_line("Powering off VM.");
    if (virtualbox_stopped_answering()) return poweroff_unanswered(*this);
    if (!online && !(crashed && in_guru_meditation)) return 0;
    std::string output;
    int retval = vbm_popen(change({"controlvm", value(vm_name), "poweroff"}), output, "poweroff VM", VBM_LOG_FAILURE | VBM_NOT_RUNNING_IS_DONE);
    return wait_until_off(*this, retval, "VM did not power off when requested.");
}

int VBOX_VM::pause() {
    reset_vm_process_priority();
    std::string output;
    int retval = vbm_popen(change({"controlvm", value(vm_name), "pause"}), output, "pause VM", VBM_LOG_FAILURE | VBM_RETRY | VBM_NOT_RUNNING_IS_DONE);
    if (retval == 0) suspended = true;
    return retval;
}

int VBOX_VM::resume() {
    lower_vm_process_priority();
    std::string output;
    int retval = vbm_popen(change({"controlvm", value(vm_name), "resume"}), output, "resume VM", VBM_LOG_FAILURE | VBM_RETRY | VBM_NOT_RUNNING_IS_DONE);
    if (retval == 0) suspended = false;
    return retval;
}

}  // namespace vboxmanage
