// "startvm", "controlvm" and "discardstate": the VM's run state.
#include <unistd.h>

#include "vbox_cmd.h"
#include "vbox_errors.h"
#include "vbox_front_end.h"
#include "vbox_fs.h"
#include "vbox_proc.h"
#include "vbox_registry.h"
#include "vbox_text.h"
#include "vbox_vmlog.h"

namespace vboxsim {

namespace {

// How long a start, a power-off and a state save may take before the
// command gives up.
constexpr double kStartTimeout = 60;
// Once this has passed, stop_vm stops waiting and kills the processes.
constexpr double kPoweroffTimeout = 10;
constexpr double kSaveTimeout = 30;

// Puts a VM whose start failed back into the state it had, unless the front
// end already recorded another one.
void abandon_start(const std::string& home, const std::string& uuid) {
    // Loads the registry afresh, because the front end may have written to it since cmd_startvm
    // closed its own store.
    Store store(home);
    Machine* m = store.find_machine(uuid);
    // Leaves the record alone if the machine is gone, if another state has been recorded, or if a
    // different process began the start. The session pid that cmd_startvm stored tells this start
    // from a later one.
    if (!m || m->state != "starting" || m->rt.session_pid != getpid()) return;
    // The kill has to come before the runtime data is cleared below, since the process ids are
    // read from there.
    signal_vm(m->rt.vm_pid, m->rt.vm_pid_start, m->rt.guest_pgid, m->rt.guest_start, SIGKILL);
    // A saved machine whose start failed becomes saved again, because cmd_startvm noted its state
    // in prior_state. Without such a note it counts as powered off.
    Store::set_state(*m, m->rt.prior_state.empty() ? "poweroff" : m->rt.prior_state);
    m->rt = Runtime();
    store.touch(*m);
    store.save();
}

// Only builds the error; the caller throws it.
ComError invalid_state(const Machine& m, const char* wanted) {
    return ComError{VBOX_E_INVALID_VM_STATE,
                    "Invalid machine state: " + state_text(m.state) + " (must be " + wanted + ")", "ConsoleWrap",
                    "IConsole"};
}

// Asks the VM process to end (sig: SIGTERM powers off, SIGUSR1 saves) after
// the state was set to transit, and waits for it. Returns the final state.
std::string stop_vm(Context& ctx, const std::string& id, const char* transit, int sig, double timeout) {
    // These copies carry the process ids and the UUID past the end of the block, where the first
    // store and its machine go out of scope.
    Runtime rt;
    std::string uuid;
    {
        // The transitional state is saved and this store closed before any signal goes out, so it
        // is already on record when the VM process reacts.
        Store store(ctx.home);
        Machine& m = require_machine(store, id);
        require_running(m);
        // A machine that is already ending or still restoring is not signalled a second time.
        if (m.state == "stopping" || m.state == "saving" || m.state == "restoring")
            throw invalid_state(m, "running or paused");
        // A machine in this state can still be powered off, but its state cannot be saved.
        if (sig == SIGUSR1 && m.state == "gurumeditation") throw invalid_state(m, "running or paused");
        rt = m.rt;
        uuid = m.uuid;
        Store::set_state(m, transit);
        store.touch(m);
        store.save();
    }
    signal_process(rt.vm_pid, rt.vm_pid_start, sig);
    // A paused VM was halted with SIGSTOP and cannot act on SIGTERM or SIGUSR1 while it is
    // stopped. Sending SIGCONT after the request wakes it with that signal already pending.
    signal_vm(rt.vm_pid, rt.vm_pid_start, rt.guest_pgid, rt.guest_start, SIGCONT);
    bool gone = wait_process_gone(rt.vm_pid, rt.vm_pid_start, timeout);
    if (!gone) {
        // The zeros leave the guest group out of this call; the next line deals with it
        // separately.
        signal_vm(rt.vm_pid, rt.vm_pid_start, 0, 0, SIGKILL);
        kill_guest_group(rt.guest_pgid, rt.guest_start);
        // Gives the killed process up to five seconds to disappear before the registry is read
        // again.
        wait_process_gone(rt.vm_pid, rt.vm_pid_start, 5);
    }
    // A fresh load is needed to see what the front end recorded while it was ending.
    Store store(ctx.home);
    Machine* m = store.find_machine(uuid);
    // The machine was unregistered in the meantime. For a save, cmd_controlvm then reports a
    // failure, since the empty text is not "saved".
    if (!m) return "";
    // Only a power-off is completed here. After a save request the recorded state is returned as
    // found, and cmd_controlvm compares it with "saved".
    if (sig == SIGTERM && m->state != "poweroff") {
        // The front end did not record the end itself (it was killed): the
        // power-off still happened.
        kill_guest_group(rt.guest_pgid, rt.guest_start);
        Store::set_state(*m, "poweroff");
        m->rt = Runtime();
        store.touch(*m);
        store.save();
    }
    return m->state;
}

}  // namespace

void cmd_startvm(Context& ctx) {
    std::string id = ctx.arg(1, "VM name");
    for (size_t i = 2; i < ctx.args.size(); ++i) {
        const std::string& a = ctx.args[i];
        if (a == "--type") {
            const std::string& t = ctx.value(i);
            // The type is only validated: the program started is the headless one in every case.
            if (t != "headless" && t != "gui" && t != "sdl" && t != "separate")
                throw SyntaxError{"Invalid session type '" + t + "'"};
        } else if (a == "-E" || a == "--putenv") {
            // Steps over the value, which would otherwise be rejected as an unknown parameter.
            ctx.value(i);
        } else {
            throw SyntaxError{"Invalid parameter '" + a + "'"};
        }
    }
    std::string name, uuid, exe = headless_path();
    {
        Store store(ctx.home);
        Machine& m = require_machine(store, id);
        if (state_has_process(m.state))
            throw ComError{VBOX_E_INVALID_OBJECT_STATE,
                           "The machine '" + m.name + "' is already locked by a session (or being locked or unlocked)",
                           "MachineWrap", "IMachine", "LaunchVMProcess(session, \"headless\")"};
        // Checked before the record is changed, so a missing program leaves the machine in its old
        // state.
        if (!is_executable_file(exe))
            throw ComError{VBOX_E_IPRT_ERROR,
                           "Could not launch a process for the machine '" + m.name + "' (VERR_FILE_NOT_FOUND)",
                           "MachineWrap", "IMachine", "LaunchVMProcess(session, \"headless\")"};
        // Starts from empty runtime data, then records the two fields abandon_start relies on: the
        // state to go back to and the process that owns this start.
        m.rt = Runtime();
        m.rt.prior_state = m.state;
        m.rt.session_pid = static_cast<int>(getpid());
        Store::set_state(m, "starting");
        store.touch(m);
        // The "starting" state is saved and the store closed before the front end is spawned, so a
        // second startvm is refused by the state check above.
        store.save();
        name = m.name;
        uuid = m.uuid;
    }
    // The front end's output file goes into this directory, so it has to exist before the spawn.
    make_dirs(runtime_dir(ctx.home, uuid));
    ctx.out += "Waiting for VM \"" + name + "\" to power on...\n";
    int fd = spawn_front_end(exe, name, uuid, runtime_dir(ctx.home, uuid) + "/VBoxHeadless.out");
    // A failed spawn gives a negative descriptor and an empty report, which ends in the last error
    // of this function.
    std::string report = fd >= 0 ? read_report(fd, kStartTimeout) : "";
    if (fd >= 0) close(fd);
    if (report == "OK") {
        ctx.out += "VM \"" + name + "\" has been successfully started.\n";
        return;
    }
    // Comes before the throws below, so that none of these failures leaves the machine marked as
    // starting.
    abandon_start(ctx.home, uuid);
    // The prefix is four characters long, so "ERR no memory" is reported as "no memory".
    if (starts_with(report, "ERR "))
        throw ComError{E_FAIL_CODE, report.substr(4), "ConsoleWrap", "IConsole"};
    if (report == "TIMEOUT")
        throw ComError{VBOX_E_TIMEOUT, "The virtual machine '" + name + "' did not power on in time", "MachineWrap",
                       "IMachine"};
    throw ComError{E_FAIL_CODE,
                   "The virtual machine '" + name + "' has terminated unexpectedly during startup with exit code 1 (0x1)",
                   "MachineWrap", "IMachine"};
}

void cmd_controlvm(Context& ctx) {
    std::string id = ctx.arg(1, "VM name");
    std::string action = ctx.arg(2, "subcommand");
    // These two actions are handled before the store below is opened, because stop_vm opens and
    // closes its own stores around the wait.
    if (action == "poweroff" || action == "savestate") {
        if (ctx.args.size() > 3) throw SyntaxError{"Invalid parameter '" + ctx.args[3] + "'"};
        bool save = action == "savestate";
        std::string final_state = stop_vm(ctx, id, save ? "saving" : "stopping", save ? SIGUSR1 : SIGTERM,
                                          save ? kSaveTimeout : kPoweroffTimeout);
        // stop_vm hands back the state it found at the end. Only a save is judged by it; a
        // power-off prints its progress line without this check.
        if (save && final_state != "saved")
            throw ComError{VBOX_E_VM_ERROR, "Failed to save the state of the virtual machine (machine state: " +
                                                state_text(final_state) + ")",
                           "ConsoleWrap", "IConsole", "SaveState"};
        ctx.out += progress_line();
        return;
    }
    Store store(ctx.home);
    Machine& m = require_machine(store, id);
    require_running(m);
    if (action == "pause" || action == "resume") {
        bool pause = action == "pause";
        // Pausing needs exactly "running" and resuming exactly "paused", so repeating either one
        // is an error.
        if (pause && m.state != "running") throw invalid_state(m, "running");
        if (!pause && m.state != "paused") throw invalid_state(m, "paused");
        // Pausing halts the VM process and the guest group with SIGSTOP, which a process cannot
        // catch or ignore.
        signal_vm(m.rt.vm_pid, m.rt.vm_pid_start, m.rt.guest_pgid, m.rt.guest_start, pause ? SIGSTOP : SIGCONT);
        Store::set_state(m, pause ? "paused" : "running");
        store.save();
        if (pause) {
            vm_log_state(m, "RUNNING", "SUSPENDING");
            vm_log_state(m, "SUSPENDING", "SUSPENDED");
        } else {
            vm_log_state(m, "SUSPENDED", "RESUMING");
            vm_log_state(m, "RESUMING", "RUNNING");
        }
    } else if (action == "acpipowerbutton") {
        // Goes to the VM process alone and changes no recorded state.
        signal_process(m.rt.vm_pid, m.rt.vm_pid_start, SIGUSR2);
    } else if (action == "cpuexecutioncap") {
        m.hw.settings["cpuexecutioncap"] = std::to_string(parse_ranged("cpuexecutioncap", ctx.arg(3, "value"), 1, 100));
        store.touch(m);
        store.save();
        vm_log(m, "CPU execution cap set to " + m.hw.settings["cpuexecutioncap"] + "%");
    } else if (starts_with(action, "setlinkstate") && action.size() == 13 && action[12] >= '1' && action[12] <= '8') {
        // "setlinkstate" has 12 characters, so index 12 holds the adapter digit. "setlinkstate3
        // off" therefore stores "off" under "cableconnected3"; 0 and 9 are outside the accepted
        // digits.
        bool on = parse_on_off(action, ctx.arg(3, "link state"));
        m.hw.settings["cableconnected" + action.substr(12)] = on ? "on" : "off";
        store.touch(m);
        store.save();
        vm_log(m, "Link state of network adapter " + action.substr(12) + " set to " + (on ? "up" : "down"));
    } else {
        throw SyntaxError{"Invalid parameter '" + action + "'"};
    }
}

void cmd_discardstate(Context& ctx) {
    Store store(ctx.home);
    Machine& m = require_machine(store, ctx.arg(1, "VM name"));
    if (m.state != "saved")
        throw ComError{VBOX_E_INVALID_VM_STATE,
                       "Cannot discard the saved state as the machine is not in the saved state (machine state: " +
                           state_text(m.state) + ")",
                       "MachineWrap", "IMachine", "DiscardSavedState"};
    // The file has to be removed while its path is still known, as the next line clears it.
    if (!m.state_file.empty()) unlink(m.state_file.c_str());
    m.state_file.clear();
    Store::set_state(m, "poweroff");
    store.touch(m);
    store.save();
}

}  // namespace vboxsim
