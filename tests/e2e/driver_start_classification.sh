#!/usr/bin/env bash
# How vmkarta classifies a VM that fails to start: a deferral that leaves the
# VM registered for the next attempt, or a fatal end with or without clean-up
# and log dump. Each failure is produced by the stand-in: a locked session, a
# VM that cannot be powered off, a 64-bit guest on a host without hardware
# virtualisation, a quit before the start, a crashed service, power-up
# failures whose VM log names the cause, and "--register_only". And the two
# repairs before a start that then succeeds: a stale VM still holding the
# task's disk, and a VM whose registration VirtualBox lost.
source "$(dirname "$0")/lib/e2e_lib.sh"
e2e_begin driver_start_classification

CLEANUP_NOTE_TAIL="    KOVRA will be notified that it needs to clean up the environment.
    This might be a temporary problem and so this job will be rescheduled for another time."

# A deferred start leaves the VM registered and not running.
expect_deferred_start() {
    expect_client_rc 2
    expect_exit_status 0
    expect_deferred 86400 "$1"
    expect_vm_registered
    expect_no_command unregistervm
}

# A fatal start with clean-up: the VM and its disk are gone, the checkpoint
# is written with the times unchanged.
expect_fatal_start_cleaned_up() {
    expect_finished "$1"
    expect_exit_status "$2"
    expect_command unregistervm "$(vm_name)" --delete
    expect_vm_not_registered
    [ "$(xml_value "$SLOT/vbox_checkpoint.xml" elapsed_time)" = 0.000000 ] ||
        fail "checkpoint not written with the unchanged elapsed time"
}

session_locked() {
    faults "fail count=* code=0x80BB0007 startvm"
    job_file
    guest_script 'sleep 60'
    client --job "$JOB"
    expect_deferred_start "VM environment needed to be cleaned up."
    expect_log_text "   NOTE: VM session lock error encountered.
$CLEANUP_NOTE_TAIL"
    expect_log_text "Another VirtualBox management application has locked the session for"
    [ "$(count_commands startvm)" = 6 ] || fail "startvm tried $(count_commands startvm) times, expected 6"
}

# The VM of a task killed earlier (by the client, once the VM ran) still runs
# and refuses to power off.
already_running() {
    job_file
    guest_script 'sleep 300'
    client_in_background --job "$JOB" --schedule "when $(gate kill) kill" --keep-vm
    open_gate_when kill "the VM seen running" has_seen_running
    client_wait
    expect_client_rc 4
    [ "$(vm_state)" = running ] || fail "the first run's VM is '$(vm_state)', expected running"
    faults "fail count=* controlvm $(vm_name) poweroff"
    client --job "$JOB"
    expect_deferred_start "VM environment needed to be cleaned up."
    expect_log_text "   NOTE: VM was already running.
$CLEANUP_NOTE_TAIL"
    expect_log "VM did not power off when requested."
    [ "$(count_commands startvm)" = 1 ] || fail "the running VM was started again"
}

# A 64-bit guest type needs hardware acceleration, which this host lacks.
needs_acceleration() {
    job_file "<os_name>Linux26_64</os_name>"
    guest_script 'sleep 60'
    client --job "$JOB"
    expect_deferred_start "Please upgrade KOVRA to the latest version."
    expect_log "ERROR: Invalid configuration.  VM type requires acceleration but the current configuration cannot support it."
    expect_no_log_text "NOTE:"
    expect_no_command startvm
    expect_last_line "The task will be retried in 1 day: VirtualBox has no hardware virtualisation on this computer, which the VM's 64-bit system needs."
}

# The client asks the task to quit while the VM is being built (the slow
# createvm keeps start-up busy): the VM is not started.
quit_before_start() {
    faults "delay ms=4000 createvm"
    job_file
    guest_script 'sleep 60'
    client_in_background --job "$JOB" --schedule "when $(gate quit) quit"
    open_gate_when quit "the VM's creation" has_logged "Create VM. ($(vm_name), slot#0)"
    client_wait
    expect_deferred_start "VM environment needed to be cleaned up."
    expect_log_text "
    KOVRA will be notified that it needs to clean up the environment.
    This is a temporary problem and so this job will be rescheduled for another time."
    expect_command createvm
    expect_no_command startvm
}

# A crashed service is fatal; nothing is cleaned up or dumped.
service_crashed() {
    faults "fail code=rpc startvm"
    job_file
    guest_script 'sleep 60'
    client --job "$JOB"
    expect_client_rc 1
    expect_exit_status 108
    expect_finished -148
    expect_log_text "    VboxSvc crashed while attempting to restore the current snapshot.  This is a critical
    operation and this job cannot be recovered."
    expect_no_command unregistervm
    expect_vm_registered
    expect_no_log_text "Hypervisor System Log:"
    [ "$(xml_value "$SLOT/vbox_checkpoint.xml" cpu_time)" = 0.000000 ] || fail "checkpoint not written"
    expect_last_line "The task failed (status -148): VirtualBox's service stopped answering while restoring the VM."
}

extensions_disabled() {
    faults 'powerup_fail count=* "AMD-V is disabled (VERR_SVM_DISABLED)"'
    job_file
    guest_script 'sleep 60'
    client --job "$JOB"
    expect_client_rc 1
    expect_fatal_start_cleaned_up -148 108
    expect_bios_note
    expect_no_log_text "Hypervisor System Log:"
}

extensions_not_supported() {
    faults 'powerup_fail count=* "VT-x is not available (VERR_VMX_NO_VMX)"'
    job_file
    guest_script 'sleep 60'
    client --job "$JOB"
    expect_client_rc 1
    expect_fatal_start_cleaned_up -2147467259 5
    expect_log_text "   NOTE: VirtualBox has reported an improperly configured virtual machine. It was configured to require
    hardware acceleration for virtual machines, but your processor does not support the required feature.
    Please report this issue to the project so that it can be addresssed."
    expect_no_log_text "Hypervisor System Log:"
}

extensions_in_use() {
    faults 'powerup_fail count=* "VT-x is being used by another hypervisor (VERR_VMX_IN_VMX_ROOT_MODE)"'
    job_file
    guest_script 'sleep 60'
    client --job "$JOB"
    expect_deferred_start "Forign VM Hypervisor locked hardware acceleration features."
    expect_log_text "   NOTE: VirtualBox hypervisor reports that another hypervisor has locked the hardware acceleration
    for virtual machines feature in exclusive mode."
}

host_out_of_memory() {
    faults 'powerup_fail count=* "Failed to allocate guest RAM (VERR_NO_MEMORY)"'
    job_file
    guest_script 'sleep 60'
    client --job "$JOB"
    expect_deferred_start "VM Hypervisor was unable to allocate enough memory to start VM."
    expect_log_text "   NOTE: VirtualBox has failed to allocate enough memory to start the configured virtual machine.
    This might be a temporary problem and so this job will be rescheduled for another time."
}

# A failure with no known cause: fatal with the start's code, clean-up, the
# hypervisor's logs in stderr.txt.
unexplained_failure() {
    faults "fail startvm"
    job_file
    guest_script 'sleep 60'
    client --job "$JOB"
    expect_client_rc 1
    expect_fatal_start_cleaned_up -2147467259 5
    expect_log_text "    Hypervisor System Log:"
    expect_log_text "    VM Startup Log:"
    expect_no_log_text "NOTE:"
}

# "--register_only" stops once the VM is registered, which ends the task as
# an unexplained failure with -108.
register_only() {
    job_file
    guest_script 'sleep 60'
    client --job "$JOB" -- --register_only
    expect_client_rc 1
    expect_fatal_start_cleaned_up -108 148
    expect_command createvm --name "$(vm_name)"
    expect_no_command startvm
    expect_log_text "    Hypervisor System Log:"
}

# An earlier VM, no longer in the slot's name, still holds the disk image:
# it is removed under its UUID without deleting the image, and the task's VM
# is built on the same image.
stale_vm_holds_disk() {
    job_file "<enable_shared_directory/>" "<completion_trigger_file>done.txt</completion_trigger_file>"
    guest_script 'sleep 2; drop done.txt "0\n0\n"; sleep 300'
    mkdir -p "$CASE_DIR/old"
    vbox_query createvm --name old_task --basefolder "$CASE_DIR/old" --ostype Linux26 --register >/dev/null
    vbox_query storagectl old_task --name "Hard Disk Controller" --add ide >/dev/null
    vbox_query storageattach old_task --storagectl "Hard Disk Controller" --port 0 --device 0 \
        --type hdd --medium "$SLOT/vm_image.vdi" >/dev/null
    local uuid
    uuid=$(vbox_query showvminfo old_task --machinereadable | sed -n 's/^UUID="\(.*\)"$/\1/p')
    [ -n "$uuid" ] || fail "the stale VM could not be set up"
    client --job "$JOB"
    expect_client_rc 0
    expect_finished 0
    expect_log "Deregistering VM. ($uuid, slot#0)"
    expect_command unregistervm "$uuid" --delete
    commands | grep -qxF "closemedium disk $SLOT/vm_image.vdi" || fail "the image was not closed without deletion"
    commands | awk -v u="unregistervm $uuid" -v c="createvm" '
        index($0, u) == 1 { seen = 1 } index($0, c) == 1 { ok = seen } END { exit !ok }' ||
        fail "the stale VM was not removed before the new one was created"
    vbox_query showvminfo old_task --machinereadable | grep -q VBOX_E_OBJECT_NOT_FOUND ||
        fail "the stale VM is still registered"
}

# The first run is deferred with its VM left in the slot; VirtualBox then
# loses its registry. The next run registers the VM from its settings file
# instead of creating one.
registry_lost() {
    job_file "<enable_shared_directory/>" "<completion_trigger_file>done.txt</completion_trigger_file>"
    guest_script 'if [ -f "$VBOX_SIM_SHARED_DIR/booted" ]; then drop done.txt "0\n0\n"; sleep 300; fi
drop booted "1\n"; sleep 300'
    # Once the VM runs and its guest has booted.
    client_in_background --job "$JOB" --schedule "when $(gate quit) quit"
    wait_for "the VM seen running" has_seen_running
    open_gate_when quit "the guest's boot" test -f "$SLOT/shared/booted"
    client_wait
    expect_client_rc 2
    expect_deferred 86400
    rm -rf "$VHOME"
    mkdir -p "$VHOME"
    client --job "$JOB"
    expect_client_rc 0
    expect_finished 0
    expect_log "Register VM. ($(vm_name), slot#0)"
    expect_command registervm "$SLOT/$(vm_name)/$(vm_name).vbox"
    expect_no_command createvm
    expect_command startvm "$(vm_name)"
}

run_case session_locked session_locked
run_case already_running already_running
run_case needs_acceleration needs_acceleration
run_case quit_before_start quit_before_start
run_case service_crashed service_crashed
run_case extensions_disabled extensions_disabled
run_case extensions_not_supported extensions_not_supported
run_case extensions_in_use extensions_in_use
run_case host_out_of_memory host_out_of_memory
run_case unexplained_failure unexplained_failure
run_case register_only register_only
run_case stale_vm_holds_disk stale_vm_holds_disk
run_case registry_lost registry_lost
finish_cases
