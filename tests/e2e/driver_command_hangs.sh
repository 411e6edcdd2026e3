#!/usr/bin/env bash
# VBoxManage commands that never return, as with a deadlocked VirtualBox
# service: each is ended at its time limit (shortened here to 3 s for reads
# and 6 s for the rest) and never run again, no VBoxManage of the task is
# left running, and the task is deferred: VirtualBox is not answering.
source "$(dirname "$0")/lib/e2e_lib.sh"
e2e_begin driver_command_hangs

export VMKARTA_TEST_COMMAND_LIMITS=3,6

# A guest that stays up until its VM is stopped: the cases end with the
# driver's answer to the hung command.
GUEST='burn
sleep 600'

JOB_ELEMENTS=("<enable_shared_directory/>"
    "<completion_trigger_file>done.txt</completion_trigger_file>"
    "<minimum_checkpoint_interval>1</minimum_checkpoint_interval>")

# No VBoxManage of this case runs any more (the hung one was ended).
expect_no_vboxmanage_running() {
    local p
    for p in /proc/[0-9]*; do
        [ "$(cat "$p/comm" 2>/dev/null)" = VBoxManage ] || continue
        tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qxF "VBOX_USER_HOME=$VHOME" &&
            fail "VBoxManage ${p#/proc/} is still running"
    done
    return 0
}

# The epoch second of the driver's first log line holding TEXT.
log_time_of() {
    local stamp
    stamp=$(grep -m 1 -F -- "$1" "$SLOT/stderr.txt" | cut -c1-19)
    [ -n "$stamp" ] || fail "no log line with '$1'"
    date -d "$stamp" +%s
}

# The limit's log line, within LIMIT + 10 s of epoch second FROM.
expect_ended_in_time() {
    local from=$1 limit=$2 at
    expect_log_text "ERROR: VBoxManage did not finish within its time limit of $limit seconds and was ended."
    at=$(log_time_of "did not finish within its time limit")
    [ $((at - from)) -le $((limit + 10)) ] || fail "the hung command was ended $((at - from)) s after it began"
}

# The task ended (the emulator is done with it) within LIMIT + 10 s of
# epoch second FROM.
expect_over_in_time() {
    local from=$1 limit=$2 took
    took=$(($(date +%s) - from))
    [ "$took" -le $((limit + 10)) ] || fail "the task ended ${took} s after the hung command began"
}

# The disk image is still in the slot.
expect_disk_image_kept() {
    [ -f "$SLOT/vm_image.vdi" ] || fail "the disk image was deleted"
}

# The loop's state query hangs, and every one after it would: the task is
# deferred as one whose VM can no longer be managed, within one limit and
# 10 s, its power-off tried once without a state query.
state_query() {
    job_file "${JOB_ELEMENTS[@]}"
    guest_script "$GUEST"
    client_in_background --job "$JOB"
    wait_for "the VM seen running" has_seen_running
    local from
    from=$(date +%s)
    add_fault "hang count=* showvminfo"
    client_wait
    expect_over_in_time "$from" 3
    expect_client_rc 2
    expect_deferred 86400 "VM job unmanageable, restarting later."
    expect_ended_in_time "$from" 3
    [ "$(grep -c "did not finish within its time limit" "$SLOT/stderr.txt")" = 1 ] ||
        fail "a hung state query was run again"
    expect_log "ERROR: Vmkarta lost communication with VirtualBox, rescheduling task for a later time."
    expect_log "Powering off VM."
    expect_disk_image_kept
    expect_no_vboxmanage_running
}

# A snapshot hangs: ended after one limit, not taken again, and the task
# deferred as one whose VM can no longer be managed.
snapshot() {
    job_file "${JOB_ELEMENTS[@]}"
    guest_script 'burn; until_driver_says "Checkpoint completed."; drop done.txt "0\n"; sleep 600'
    faults "hang snapshot take"
    client --job "$JOB" --checkpoint-period 1
    expect_over_in_time "$(log_time_of "Creating new snapshot for VM.")" 6
    expect_client_rc 2
    expect_deferred 86400 "VM job unmanageable, restarting later."
    expect_log_text "ERROR: VBoxManage did not finish within its time limit of 6 seconds and was ended."
    [ "$(grep -c "did not finish within its time limit" "$SLOT/stderr.txt")" = 1 ] ||
        fail "the hung snapshot was taken again"
    if grep -qxF "Checkpoint completed." <(log_lines); then fail "a checkpoint was completed"; fi
    expect_disk_image_kept
    expect_no_vboxmanage_running
}

# The quit's save hangs: the VM is stopped by force and the task deferred.
save_on_quit() {
    job_file "${JOB_ELEMENTS[@]}" "<enable_vm_savestate_usage/>"
    guest_script "$GUEST"
    faults "hang controlvm savestate"
    # Once the VM runs: a quit during start-up leaves before the VM is started.
    client_in_background --job "$JOB" --schedule "when $(gate quit) quit"
    open_gate_when quit "the VM seen running" has_seen_running
    client_wait
    local quit
    quit=$(log_time_of "Stopping VM.")
    expect_over_in_time "$quit" 6
    expect_client_rc 2
    expect_deferred 86400
    expect_ended_in_time "$quit" 6
    expect_log "VM did not stop when requested."
    expect_disk_image_kept
    expect_no_vboxmanage_running
}

# The VM's start hangs: the start is given up until a later run, the VM and
# its disk image kept.
start() {
    job_file "${JOB_ELEMENTS[@]}"
    guest_script "$GUEST"
    faults "hang startvm"
    client --job "$JOB"
    local began
    began=$(log_time_of "Starting VM.")
    expect_over_in_time "$began" 6
    expect_client_rc 2
    expect_deferred 86400 "VM environment needed to be cleaned up."
    expect_ended_in_time "$began" 6
    expect_log "VM failed to start."
    # A start that hung may have started the VM: powered off, once.
    expect_log "Powering off VM."
    expect_command controlvm "$(vm_name)" poweroff
    expect_disk_image_kept
    expect_no_vboxmanage_running
}

run_case state_query state_query
run_case snapshot snapshot
run_case save_on_quit save_on_quit
run_case start start
finish_cases
