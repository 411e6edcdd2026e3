#include "driver/ends.h"

#include <cstdio>

#include "driver/checkpoint.h"
#include "driver/client.h"
#include "driver/triggers.h"
#include "job/log.h"
#include "vm/results.h"
#include "vm/snapshot_room.h"
#include "vm/vboxmanage.h"

namespace {

// Fatal status for a crashed service or disabled hardware acceleration.
const int FATAL_EXEC = ERR_EXEC;

const char* const SESSION_LOCK_NOTE =
    "   NOTE: VM session lock error encountered.\n"
    "    KOVRA will be notified that it needs to clean up the environment.\n"
    "    This might be a temporary problem and so this job will be rescheduled for another time.\n";
const char* const ALREADY_RUNNING_NOTE =
    "   NOTE: VM was already running.\n"
    "    KOVRA will be notified that it needs to clean up the environment.\n"
    "    This might be a temporary problem and so this job will be rescheduled for another time.\n";
const char* const TRY_LATER_NOTE =
    "    KOVRA will be notified that it needs to clean up the environment.\n"
    "    This is a temporary problem and so this job will be rescheduled for another time.\n";
const char* const SERVICE_GONE_NOTE =
    "    VboxSvc crashed while attempting to restore the current snapshot.  This is a critical\n"
    "    operation and this job cannot be recovered.\n";
const char* const EXTENSIONS_DISABLED_NOTE =
    "   NOTE: KOVRA has detected that your computer's processor supports hardware acceleration for\n"
    "    virtual machines but the hypervisor failed to successfully launch with this feature enabled.\n"
    "    This means that the hardware acceleration feature has been disabled in the computer's BIOS.\n"
    "    Please enable this feature in your computer's BIOS.\n"
    "    Intel calls it 'VT-x'\n"
    "    AMD calls it 'AMD-V'\n"
    "    More information can be found here: https://en.wikipedia.org/wiki/X86_virtualization\n"
    "    Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED\n";
const char* const EXTENSIONS_NOT_SUPPORTED_NOTE =
    "   NOTE: VirtualBox has reported an improperly configured virtual machine. It was configured to require\n"
    "    hardware acceleration for virtual machines, but your processor does not support the required feature.\n"
    "    Please report this issue to the project so that it can be addresssed.\n";
const char* const EXTENSIONS_IN_USE_NOTE =
    "   NOTE: VirtualBox hypervisor reports that another hypervisor has locked the hardware acceleration\n"
    "    for virtual machines feature in exclusive mode.\n";
const char* const HYPER_V_NOTE =
    "   NOTE: VirtualBox reports that Windows' Hyper-V holds the hardware acceleration for virtual\n"
    "    machines feature. WSL2, Memory Integrity (Core Isolation), the Virtual Machine Platform and\n"
    "    Windows Sandbox turn Hyper-V on.\n";
const char* const KERNEL_DRIVER_NOTE =
    "   NOTE: VirtualBox's kernel driver is not loaded, or it was built for another kernel.\n"
    "    As root, \"/sbin/vboxconfig\" rebuilds and loads it; with Secure Boot its modules must be signed.\n";
const char* const HOST_OUT_OF_MEMORY_NOTE =
    "   NOTE: VirtualBox has failed to allocate enough memory to start the configured virtual machine.\n"
    "    This might be a temporary problem and so this job will be rescheduled for another time.\n";

// What frees the processor's virtualisation features from the hypervisor
// that holds them, as the closing sentence says it.
const char* const KVM_HOLDS_ACCELERATION =
    "another hypervisor, KVM, holds the processor's virtualisation features (VT-x/AMD-V); stopping "
    "its VMs and unloading its modules (as root, \"modprobe -r kvm_intel\" or \"modprobe -r kvm_amd\") "
    "frees them";
const char* const HYPER_V_HOLDS_ACCELERATION =
    "Windows' Hyper-V holds the processor's virtualisation features (VT-x/AMD-V), as it does while "
    "WSL2, Memory Integrity (Core Isolation), the Virtual Machine Platform or Windows Sandbox is on; "
    "turning them off (or, as administrator, \"bcdedit /set hypervisorlaunchtype off\") and "
    "restarting the computer frees them";

// A failed start deferred with `note` and `reason`, its closing sentence
// giving `why`, which says more than the reason's own words.
END deferred_start(const char* note, const char* reason, const char* why, const CLIENT_REQUESTS& asked) {
    END e = END::failed_start_deferred(note, reason, asked);
    e.sentence = "The task will be retried in " + delay_text(e.delay) + ": " + why + ".";
    return e;
}

// The failure checks read the VM log's tail that `poll` keeps, but a VM that
// failed to start was never seen online, so that tail is still empty and a
// host out of memory would end the task instead of deferring it. The log
// VirtualBox wrote during the failed start is read first; without one, what
// was kept stays.
void refresh_vm_log_after_failed_start(VBOX_BASE& vm) {
    std::string log;
    vm.get_vm_log(log, true, 8192);
    if (!log.empty()) vm.vm_log = log;
}

// The loop never stops the VM itself (only an end does, and the process
// ends with it), so a VM the loop finds saved or aborted was stopped behind
// vmkarta's back: by the volunteer, a host going to sleep, the kernel's
// out-of-memory killer or a crash of VirtualBox. Such a stop says nothing of
// the job; the task goes on. A guru meditation is the guest's own failure,
// which it would meet again, and ends the task as before.
std::optional<END> on_vm_stopped_outside(DRIVER& d) {
    const std::string& state = d.vm->logged_state;
    if (state == "saved") {
        vboxlog_msg("NOTE: The VM was saved by another program. The task will resume from that "
                    "state.");
        // The next start resumes the saved state, which holds the run up to now.
        d.checkpoint.elapsed_time = d.elapsed_time;
        d.checkpoint.cpu_time = d.current_cpu_time;
        d.checkpoint.resume_saved_state = true;
        d.checkpoint.write();
        return END::vm_stopped_outside(true);
    }
    if (state != "aborted" && state != "aborted-saved") return std::nullopt;
    // Without a snapshot the restart would boot the guest afresh.
    if (d.vm->job.disable_automatic_checkpoints || d.checkpoint.cpu_time <= 0) return std::nullopt;
    if (d.checkpoint.unplanned_restarts + 1 >= UNPLANNED_STOPS_THAT_END) {
        vboxlog_msg("NOTE: The VM's process was ended from outside again (%d times in a row without "
                    "a new checkpoint). Ending the task.",
                    d.checkpoint.unplanned_restarts + 1);
        return std::nullopt;
    }
    d.checkpoint.unplanned_restarts++;
    vboxlog_msg("NOTE: The VM's process was ended from outside (restart %d of at most %d without "
                "a new checkpoint). The task will restart from its last checkpoint.",
                d.checkpoint.unplanned_restarts, UNPLANNED_STOPS_THAT_END - 1);
    d.checkpoint.write();
    return END::vm_stopped_outside(false);
}

}  // namespace

std::optional<END> poll_vm(DRIVER& d) {
    if (!d.vm->poll(true)) return std::nullopt;
    if (auto end = on_command_ended_for_client(d)) return end;
    vboxlog_msg("ERROR: Vmkarta lost communication with VirtualBox, rescheduling task for a "
                "later time.");
    return END::unmanageable(d.client->requests());
}

std::optional<END> on_quit_or_lost_client(DRIVER& d) {
    CLIENT_REQUESTS asked = d.client->requests();
    if (!asked.no_heartbeat && !asked.quit) return std::nullopt;
    bool save = d.vm->job.enable_vm_savestate_usage;
    if (save) {
        // The snapshot and the saved state both hold the VM's memory; a disk
        // without room for it would fail the save half-way.
        SNAPSHOT_ROOM room = snapshot_room(*d.vm);
        if (!room.enough()) {
            vboxlog_msg("NOTE: Not enough disk space to save the VM: %.0f MB free, %.0f MB needed. "
                        "Powering it off instead; the next run starts from the last checkpoint.",
                        room.free / 1048576.0, room.needed / 1048576.0);
            save = false;
        }
    }
    return END::client_stop(save, asked);
}

std::optional<END> pause_vm(DRIVER& d) {
    if (d.vm->suspended) return std::nullopt;
    // VirtualBox's answer when the VM's state does not allow the change.
    if (d.vm->pause() != VBOX_E_INVALID_OBJECT_STATE) return std::nullopt;
    vboxlog_msg("ERROR: VM task failed to pause, rescheduling task for a later time.");
    return END::unmanageable(d.client->requests());
}

std::optional<END> resume_vm(DRIVER& d) {
    if (!d.vm->suspended) return std::nullopt;
    if (d.vm->resume() != VBOX_E_INVALID_OBJECT_STATE) return std::nullopt;
    vboxlog_msg("ERROR: VM task failed to resume, rescheduling task for a later time.");
    return END::unmanageable(d.client->requests());
}

std::optional<END> on_command_ended_for_client(DRIVER& d) {
    if (!d.vm->command_ended_for_client()) return std::nullopt;
    // In the loop's order: a quit or a lost client, then an abort.
    if (auto end = on_quit_or_lost_client(d)) return end;
    if (auto end = on_abort(d)) return end;
    return END::unmanageable(d.client->requests());
}

std::optional<END> on_unanswered_command(DRIVER& d) {
    if (auto end = on_command_ended_for_client(d)) return end;
    if (!d.vm->virtualbox_stopped_answering()) return std::nullopt;
    vboxlog_msg("ERROR: VirtualBox did not answer a command within its time limit, rescheduling "
                "task for a later time.");
    return END::unmanageable(d.client->requests());
}

std::optional<END> on_abort(DRIVER& d) {
    if (!d.client->requests().abort) return std::nullopt;
    return END::aborted();
}

std::optional<END> on_completion_file(DRIVER& d) {
    if (!completion_file_exists(*d.vm)) return std::nullopt;
    vboxlog_msg("VM Completion File Detected.");
    GUEST_EXIT done = read_completion_file(*d.vm);
    if (!done.message.empty()) vboxlog_msg("VM Completion Message: %s.", done.message.c_str());
    return END::guest_completed(done);
}

std::optional<END> on_temporary_exit_file(DRIVER& d) {
    if (!temporary_exit_file_exists(*d.vm)) return std::nullopt;
    vboxlog_msg("VM Temporary Exit File Detected.");
    GUEST_EXIT later = read_temporary_exit_file(*d.vm);
    if (!later.message.empty()) vboxlog_msg("VM Temporary Exit Message: %s.", later.message.c_str());
    delete_temporary_exit_trigger_file(*d.vm);
    return END::guest_deferred(later, d.client->requests());
}

std::optional<END> on_vm_stopped_or_out_of_memory(DRIVER& d) {
    VBOX_VM& vm = *d.vm;
    if (vm.online) {
        if (!vm.is_logged_failure_guest_job_out_of_memory()) return std::nullopt;
        vboxlog_msg("ERROR: VM reports there is not enough memory to finish the task.");
        return END::guest_out_of_memory();
    }
    if (vm.is_logged_failure_host_out_of_memory()) {
        vboxlog_msg("NOTE: VirtualBox has failed to allocate enough memory to continue.");
        vboxlog_msg("  This might be a temporary problem and so this job will be rescheduled for "
                    "another time.");
        return END::host_out_of_memory(d.client->requests());
    }
    if (auto end = on_vm_stopped_outside(d)) return end;
    // Judged before the clean-up, which powers off a VM in guru meditation and
    // so clears the flag.
    bool premature = vm.crashed || vm.job.job_duration > d.elapsed_time;
    if (!premature) return END::vm_exited(vm.job.job_duration, vm.vm_started);
    // The VM process's wait status; VM control keeps it once reaped, so the
    // log dump that follows shows the same one.
    unsigned long code = 0;
    vm.get_vm_exit_code(code);
    return END::vm_stopped_early(premature_shutdown_status(code),
                                 vm.is_logged_failure_guest_job_out_of_memory());
}

std::optional<END> checkpoint_if_due(DRIVER& d) {
    int retval = take_checkpoint_if_due(d);
    if (retval == 0) return std::nullopt;
    if (auto end = on_command_ended_for_client(d)) return end;
    vboxlog_msg("ERROR: Checkpoint maintenance failed, rescheduling task for a later time. (%d)",
                retval);
    return END::unmanageable(d.client->requests());
}

std::optional<END> on_run_time_over(DRIVER& d) {
    if (d.vm->job.job_duration == 0 || d.elapsed_time <= d.vm->job.job_duration) return std::nullopt;
    if (d.vm->job.enable_cern_dataformat) {
        // The project's result checks look for this file; nothing is
        // reported when it cannot be written. Written before the clean-up,
        // so that a run which only finishes the clean-up needs not know of it.
        FILE* f = fopen("output", "w");
        if (f) {
            fputs("Work Unit completed!\n", f);
            fclose(f);
        }
    }
    return END::run_time_over(d.vm->job.job_duration, d.vm->vm_started);
}

END classify_start_failure(int retval, VBOX_BASE& vm, const CLIENT_REQUESTS& asked) {
    switch (retval) {
    case VBOX_E_INVALID_OBJECT_STATE:  // the VM's session is locked
        return END::failed_start_deferred(SESSION_LOCK_NOTE, reason::ENVIRONMENT_CLEAN_UP, asked);
    case VM_RUN_ALREADY_RUNNING:
        return END::failed_start_deferred(ALREADY_RUNNING_NOTE, reason::ENVIRONMENT_CLEAN_UP, asked);
    case VM_RUN_NEEDS_ACCELERATION:  // a newer client could run the job without it
        return END::failed_start_deferred("", reason::CLIENT_TOO_OLD, asked);
    case VM_RUN_DEFERRED: {
        // A command cut short for an abort: the abort, carried out as itself.
        // A quit or a lost client ends as one that came before the start.
        if (vm.command_ended_for_client() && asked.abort && !asked.quit && !asked.no_heartbeat) {
            return END::aborted();
        }
        END e = END::failed_start_deferred(TRY_LATER_NOTE, reason::ENVIRONMENT_CLEAN_UP, asked);
        // Given up because a command went unanswered: the sentence says so,
        // not that VirtualBox held the VM from before, and a hung start may
        // have left the VM running (the power-off is a bounded one).
        if (vm.virtualbox_stopped_answering()) {
            e.sentence = "The task will be retried in " + delay_text(e.delay) +
                         ": VirtualBox did not answer a command within its time limit.";
            e.stop = END::POWER_OFF;
        }
        return e;
    }
    case VBOXMANAGE_FAILED: {
        // A command that was killed or refused without a code: what it did is
        // unknown, and the next run judges what VirtualBox shows then.
        END e = END::failed_start_deferred(TRY_LATER_NOTE, reason::ENVIRONMENT_CLEAN_UP, asked);
        e.sentence = "The task will be retried in " + delay_text(e.delay) +
                     ": a VirtualBox command ended without a result.";
        return e;
    }
    case RPC_S_SERVER_UNAVAILABLE:
        return END::failed_start(FATAL_EXEC, SERVICE_GONE_NOTE, false, false, vm);
    default:
        break;
    }
    refresh_vm_log_after_failed_start(vm);
    // The VM log and startvm's output, by the same rules. The driver first:
    // without it nothing else could have run. Hyper-V before the processor
    // checks: its texts come with a "VT-x is not available" that would blame
    // the processor.
    if (vm.is_logged_failure_kernel_driver()) {
        return END::failed_start_deferred(KERNEL_DRIVER_NOTE, not_ready::KERNEL_DRIVER_MISSING, asked);
    }
    if (vm.is_logged_failure_hyper_v()) {
        return deferred_start(HYPER_V_NOTE, reason::ACCELERATION_IN_USE, HYPER_V_HOLDS_ACCELERATION, asked);
    }
    if (vm.is_logged_failure_vm_extensions_disabled()) {
        return END::failed_start(FATAL_EXEC, EXTENSIONS_DISABLED_NOTE, true, false, vm);
    }
    if (vm.is_logged_failure_vm_extensions_not_supported()) {
        return END::failed_start(retval, EXTENSIONS_NOT_SUPPORTED_NOTE, true, false, vm);
    }
    if (vm.is_logged_failure_vm_extensions_in_use()) {
        return deferred_start(EXTENSIONS_IN_USE_NOTE, reason::ACCELERATION_IN_USE, KVM_HOLDS_ACCELERATION,
                              asked);
    }
    if (vm.is_logged_failure_host_out_of_memory()) {
        return END::failed_start_deferred(HOST_OUT_OF_MEMORY_NOTE, reason::HOST_OUT_OF_MEMORY_AT_START,
                                          asked);
    }
    return END::failed_start(retval, "", true, true, vm);
}
