// The VM control object's hypervisor-independent operations: construction,
// the start sequence, the final clean-up and the slot directory.
#include "vm/control.h"

#include <cstdarg>

#include "error_numbers.h"
#include "job/log.h"

VBOX_BASE::VBOX_BASE(const VM_SURROUNDINGS& surroundings)
    : surroundings(surroundings),
      hyper_v_fallback_reported(false),
      vm_log_timestamp{0, 0, 0, 0},
      media_are_authors(false),
      current_cpu_time(0),
      suspended(false),
      network_suspended(false),
      online(false),
      saving(false),
      restoring(false),
      crashed(false),
      in_guru_meditation(false),
      logged_state("poweroff"),
      vm_started(false),
      register_only(false),
      remote_desktop_port(0),
      headless(true),
      vm_pid(0),
      vm_exit_status_known(false),
      vm_exit_status(0),
      snapshot_missing(false),
      failure_code(0) {}

VBOX_BASE::~VBOX_BASE() {}

int VBOX_BASE::run(bool do_restore_snapshot, const std::function<bool()>& stop_requested) {
    // After each step: a command that VirtualBox left unanswered gives the
    // task up until a later run, whatever code the step made of it, and so
    // does one ended for the client's request to stop.
    int retval = is_registered();
    if (commands_given_up()) return VM_RUN_DEFERRED;
    // No answer at all is no judgement of whether the VM is there.
    if (retval == VBOXMANAGE_FAILED) return retval;
    if (retval == ERR_NOT_FOUND && is_vm_machine_configuration_available()) {
        retval = register_vm();
        if (commands_given_up()) return VM_RUN_DEFERRED;
        if (retval) return retval;
        // What the settings file holds is judged as any registered VM is.
        retval = is_registered();
        if (commands_given_up()) return VM_RUN_DEFERRED;
    }
    if (retval == 0 && !is_vm_complete(machine_info)) {
        // An earlier run ended while it built the VM: started as it is, the VM
        // would lack its disk or its shared folder and never complete.
        log_line("NOTE: The VM that an earlier run left is incomplete. Removing it (its disk "
                 "image is kept) and creating it again.");
        vm_name = vm_base_name;
        // A half-built VM that runs holds its session: off first.
        poll(false);
        if (commands_given_up()) return VM_RUN_DEFERRED;
        if (online) poweroff();
        if (commands_given_up()) return VM_RUN_DEFERRED;
        int removed = deregister_vm(false);
        if (commands_given_up()) return VM_RUN_DEFERRED;
        // Still registered: a new VM of the same name would be refused.
        if (removed) return VM_RUN_DEFERRED;
        retval = ERR_NOT_FOUND;
    }
    if (retval == ERR_NOT_FOUND) {
        bool held = is_disk_image_registered();
        if (commands_given_up()) return VM_RUN_DEFERRED;
        if (held) {
            // An earlier VM still holds the disk image; it has to go
            // before a new VM can attach the image.
            retval = deregister_stale_vm();
            if (commands_given_up()) return VM_RUN_DEFERRED;
            if (retval) return retval;
        }
        retval = create_vm();
        if (commands_given_up()) return VM_RUN_DEFERRED;
        if (retval) return retval;
    }

    if (register_only) return ERR_FOPEN;

    vm_name = vm_base_name;
    poll(false);
    if (commands_given_up()) return VM_RUN_DEFERRED;
    if (online && poweroff()) return VM_RUN_ALREADY_RUNNING;
    if (commands_given_up()) return VM_RUN_DEFERRED;

    if (do_restore_snapshot) {
        retval = restore_snapshot();
        if (commands_given_up()) return VM_RUN_DEFERRED;
        if (retval) return retval;
    }

    if (stop_requested()) return VM_RUN_DEFERRED;
    retval = start();
    // A start whose VM process never appeared keeps its own code (-182).
    if (commands_given_up()) return VM_RUN_DEFERRED;
    return retval;
}

void VBOX_BASE::cleanup() {
    poweroff();
    deregister_vm(true);
    // Gives VirtualBox time to finish removing the media before the process ends.
    surroundings.clock->sleep(5.0);
}

bool VBOX_BASE::get_slot_directory(std::string& dir) {
    dir = surroundings.slot_directory;
    return !dir.empty();
}

std::string VBOX_BASE::vm_folder_file(const std::string& name) const {
    return surroundings.slot_directory + "/" + vm_base_name + "/" + name;
}

std::string VBOX_BASE::own_file(const std::string& name) const {
    return surroundings.files_directory + "/" + name;
}

void VBOX_BASE::log_line(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    vboxlog_vmsg(surroundings.log, format, args);
    va_end(args);
}
