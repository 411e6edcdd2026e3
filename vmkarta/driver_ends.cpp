/*
 * Tests, one step at a time, whether the task has to end, and does the closing work before the
 * client is told. A step whose condition does not hold returns and leaves the task running. Ends
 * that remove the VM record the outcome, clean up and then finish; deferrals stop or power off the
 * VM but keep it for the next run. The steps count on the client's finish and temporary_exit calls
 * not to return.
 */
#include "driver_ends.h"

#include <sys/wait.h>

#include <cstdio>

#include "driver_checkpoint.h"
#include "driver_client.h"
#include "driver_outcomes.h"
#include "kovra_api.h"
#include "snapshot_room.h"
#include "vbox_triggers.h"
#include "vbox_vboxmanage.h"
#include "vboxlogging.h"

void poll_vm_or_defer(DRIVER& d) {
    // poll returns true on failure.
    if (d.vm->poll(true)) {
        vboxlog_msg("ERROR: Vmkarta lost communication with VirtualBox, rescheduling task for a "
                    "later time.");
        defer_as_unmanageable(d);
    }
}

void defer_on_quit_or_lost_client(DRIVER& d) {
    if (!kovra_status.no_heartbeat && !kovra_status.quit_request) return;
    d.vm->reset_vm_process_priority();
    // Cleared below when the disk is too full, which turns the save into a plain power-off.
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
    if (save) {
        // The checkpoint is taken before the VM is stopped.
        record_snapshot(d);
        d.vm->stop();
    } else {
        // Work done since the last checkpoint is lost on this path.
        d.vm->poweroff();
    }
    // The VM stays registered: the next run resumes it.
    d.client->temporary_exit(RETRY_DELAY, nullptr, false);
}

void finish_on_abort(DRIVER& d) {
    if (!kovra_status.abort_request) return;
    d.vm->reset_vm_process_priority();
    FINAL_OUTCOME aborted;
    aborted.status = EXIT_ABORTED_BY_CLIENT;
    // Recorded before the clean-up: if this process dies half-way through it, the next run can
    // still finish with the same outcome although the VM is gone.
    record_outcome(aborted);
    d.vm->cleanup();
    d.vm->dump_hypervisor_logs(true);
    finish_with(*d.client, aborted);
}

void finish_on_completion_file(DRIVER& d) {
    if (!completion_file_exists(*d.vm)) return;
    vboxlog_msg("VM Completion File Detected.");
    GUEST_EXIT done = read_completion_file(*d.vm);
    if (!done.message.empty()) vboxlog_msg("VM Completion Message: %s.", done.message.c_str());
    d.vm->reset_vm_process_priority();
    FINAL_OUTCOME finished;
    finished.status = done.value;
    // Both flags follow the file, so a message that is no notice is logged and kept but not marked
    // for the client.
    finished.has_message = finished.is_notice = done.is_notice;
    finished.message = done.message;
    record_outcome(finished);
    d.vm->cleanup();
    finish_with(*d.client, finished);
}

void defer_on_temporary_exit_file(DRIVER& d) {
    if (!temporary_exit_file_exists(*d.vm)) return;
    vboxlog_msg("VM Temporary Exit File Detected.");
    GUEST_EXIT later = read_temporary_exit_file(*d.vm);
    if (!later.message.empty()) vboxlog_msg("VM Temporary Exit Message: %s.", later.message.c_str());
    // Left in place, the file would make the next run defer again at once.
    delete_temporary_exit_trigger_file(*d.vm);
    d.vm->reset_vm_process_priority();
    // Taken before the power-off, so the next run continues from the point where the guest asked
    // to pause.
    record_snapshot(d);
    d.vm->poweroff();
    // Ends the process; the call below serves only a file without a notice.
    if (later.is_notice) d.client->temporary_exit(later.value, later.message.c_str(), true);
    d.client->temporary_exit(later.value, nullptr, false);
}

void end_if_vm_stopped_or_out_of_memory(DRIVER& d) {
    VBOX_VM& vm = *d.vm;
    // A running VM can end here only because its guest ran out of memory; the checks below are for
    // a VM that has stopped.
    if (vm.online) {
        if (vm.is_logged_failure_guest_job_out_of_memory()) {
            vboxlog_msg("ERROR: VM reports there is not enough memory to finish the task.");
            vm.reset_vm_process_priority();
            vm.dump_hypervisor_logs(true);
            vm.poweroff();
            d.client->finish(EXIT_OUT_OF_MEMORY);
        }
        return;
    }
    // A shortage on the host may pass, so the task is deferred: no outcome is recorded and the VM
    // is powered off, not removed.
    if (vm.is_logged_failure_host_out_of_memory()) {
        vboxlog_msg("NOTE: VirtualBox has failed to allocate enough memory to continue.");
        vboxlog_msg("  This might be a temporary problem and so this job will be rescheduled for "
                    "another time.");
        vm.reset_vm_process_priority();
        vm.poweroff();
        d.client->temporary_exit(RETRY_DELAY, reason::HOST_OUT_OF_MEMORY, false);
    }
    // Judged before the clean-up, which powers off a VM in guru meditation and
    // so clears the flag.
    bool premature = vm.crashed || vm.job.job_duration > d.elapsed_time;
    // Keeps its default status, success, unless the stop was premature. With a run time of 3600
    // and 1200 seconds elapsed, even a clean shutdown is premature; with a run time of 0 only a
    // crash is.
    FINAL_OUTCOME stopped;
    if (premature) {
        // Read before the dump, which shows it too: the process can be reaped once.
        unsigned long code = 0;
        vm.get_vm_exit_code(code);
        stopped.status = premature_shutdown_status(code);
    }
    record_outcome(stopped);
    vm.cleanup();
    if (premature) {
        vboxlog_msg("VM Premature Shutdown Detected.");
        vm.dump_hypervisor_logs(true);
        finish_with(*d.client, stopped);
    }
    vboxlog_msg("Virtual machine exited.");
    vm.dump_hypervisor_logs(false);
    finish_with(*d.client, stopped);
}

void finish_if_run_time_over(DRIVER& d) {
    // A run time of 0 sets no limit. The elapsed time must exceed the limit, so at exactly 3600 of
    // 3600 seconds the task goes on.
    if (d.vm->job.job_duration == 0 || d.elapsed_time <= d.vm->job.job_duration) return;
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
    FINAL_OUTCOME done;
    record_outcome(done);
    d.vm->cleanup();
    finish_with(*d.client, done);
}

int premature_shutdown_status(unsigned long raw_wait_status) {
    int raw = static_cast<int>(raw_wait_status);
    int status = 0;
    if (WIFEXITED(raw)) {
        status = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        status = 128 + WTERMSIG(raw);
    }
    // An early stop must not look like success, so a clean exit becomes 194. Raw 9, a process
    // killed by signal 9, gives 128 + 9 = 137.
    return status ? status : EXIT_ABORTED_BY_CLIENT;
}
