// Checkpoints as VM snapshots: take one named after the task's elapsed time
// and delete the older ones, so that VirtualBox holds one snapshot between
// checkpoints; restore the current one when the task restarts.
#include <string>

#include "job/log.h"
#include "vm/vboxmanage.h"

namespace vboxmanage {

int VBOX_VM::create_snapshot(double elapsed_time) {
    if (job.disable_automatic_checkpoints) return 0;
    log_line("Creating new snapshot for VM.");

    // The guest stands still while its snapshot is taken.
    pause();

    VBM_COMMAND command = change(
        {"snapshot", value(vm_name), "take", word("kovra_" + std::to_string((long long)elapsed_time))});
    std::string output;
    int retval = vbm_popen(command, output, "create new snapshot", VBM_LOG_FAILURE | VBM_RETRY);
    if (retval) return retval;

    resume();
    poll(false);

    retval = cleanup_snapshots(false);
    if (retval) return retval;

    log_line("Checkpoint completed.");
    return 0;
}

int VBOX_VM::cleanup_snapshots(bool delete_active) {
    // Deleting every snapshot is part of the final deregistration, which runs
    // silently; a checkpoint's clean-up logs its failures.
    unsigned options = delete_active ? VBM_QUIET : VBM_LOG_FAILURE;
    std::string output;
    int retval = vbm_popen(query({"snapshot", value(vm_name), "list"}), output, "enumerate snapshot(s)", options);
    // A VM without snapshots answers so, with a failing exit status and no code.
    if (retval == VBOXMANAGE_FAILED && output.find("does not have any snapshots") != std::string::npos) return 0;
    if (retval) return retval;

    // Every line, the first included, now follows a newline.
    output = " \n" + output;

    // From the bottom up: a child snapshot goes before its parent. A line
    // runs from just after a newline to the next newline.
    size_t end = output.rfind('\n');
    while (end != std::string::npos && end > 0) {
        size_t newline = output.rfind('\n', end - 1);
        if (newline == std::string::npos) break;
        std::string line = output.substr(newline + 1, end - newline - 1);
        end = newline;

        if (line.find("does not have any snapshots") != std::string::npos) return 0;
        if (!delete_active && line.find('*') != std::string::npos) continue;

        const char* marker = "(UUID: ";
        size_t start = line.find(marker);
        if (start == std::string::npos) continue;
        start += std::string(marker).size();
        size_t close = line.find(')', start);
        // Without its closing parenthesis the UUID may be cut short: nothing
        // is deleted on a guess.
        if (close == std::string::npos) continue;
        std::string uuid = line.substr(start, close - start);

        log_line("Deleting stale snapshot.");
        std::string delete_output;
        retval = vbm_popen(change({"snapshot", value(vm_name), "delete", value(uuid)}), delete_output, "delete stale snapshot", options);
        if (retval) return retval;
    }
    return 0;
}

int VBOX_VM::restore_snapshot() {
    if (job.disable_automatic_checkpoints) return 0;
    log_line("Restore from previously saved snapshot.");

    std::string output;
    int retval = vbm_popen(change({"snapshot", value(vm_name), "restorecurrent"}), output, "restore current snapshot", VBM_LOG_FAILURE);
    if (retval == VBOXMANAGE_FAILED && output.find("does not have any snapshots") != std::string::npos) {
        // The checkpoint was recorded without its snapshot (an earlier run
        // ended while it took it): nothing is restored.
        log_line("NOTE: The VM has no snapshot to restore; the task starts from its beginning.");
        snapshot_missing = true;
        return 0;
    }
    if (retval) return retval;

    log_line("Restore completed.");
    return 0;
}

}  // namespace vboxmanage
