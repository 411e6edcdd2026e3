#!/usr/bin/env bash
# A VBoxManage that is killed by a signal (the OOM killer, a crash, a restart
# of VirtualBox's service) is never read as a success. One table: each kind
# of command killed by SIGKILL before and after it acts, with the client
# restarting the task in the same slot, ends with the task completed with
# the guest's status, no checkpoint reported without its snapshot, and
# nothing of the task left registered. And a run killed after each creation
# step of a job with neither floppy nor shared folder leaves a VM that the
# next run builds again.
source "$(dirname "$0")/lib/e2e_lib.sh"
e2e_begin driver_command_killed

JOB_ELEMENTS=("<enable_shared_directory/>" "<enable_floppyio/>"
    "<completion_trigger_file>done.txt</completion_trigger_file>"
    "<minimum_checkpoint_interval>1</minimum_checkpoint_interval>")

# No run completed more checkpoints than it took snapshots, nor did the
# client hear of more: a checkpoint is completed and reported only after its
# snapshot command ended well (a take killed before it acted is not in the
# stand-in's record).
expect_no_checkpoint_without_snapshot() {
    local run=1 completed reported taken
    while [ -n "$(run_pid "$run")" ]; do
        completed=$(run_log "$run" | grep -cxF "Checkpoint completed.")
        reported=$(grep -c "\"run\":$run,\"event\":\"checkpoint\"" "$EVENTS")
        taken=$(run_commands "$run" | grep -c "^snapshot $(vm_name) take ")
        [ "$completed" -le "$taken" ] && [ "$reported" -le "$taken" ] ||
            fail "run $run completed $completed and reported $reported checkpoints after $taken snapshots"
        run=$((run + 1))
    done
}

# killed_command_case WHEN WORDS...: the first command selected by WORDS is
# killed (before or after it acts, WHEN). The guest is done once that
# command ran to its end, or when it boots a second time (the killed command
# ended its first boot); at once with END_OF_TASK set (the command comes
# after the guest is done). DONE_AFTER, when set, is the start of the
# command's arguments that the guest waits for instead. EMULATOR_OPTS and
# WHILE_RUNNING as in driver_crash_restart.sh; EXTRA_ELEMENTS join the job.
killed_command_case() {
    local when=$1 wait
    shift
    wait="until_command ${DONE_AFTER:-$*}"
    [ -z "$END_OF_TASK" ] || wait=:
    job_file "${JOB_ELEMENTS[@]}" "${EXTRA_ELEMENTS[@]}"
    guest_script "burn
if [ -e \"\$E2E_SLOT/shared/booted\" ]; then
    drop done.txt \"0\\n\"
    sleep 600
fi
drop booted \"1\\n\"
$wait
drop done.txt \"0\\n\"
sleep 600"
    faults "die when=$when $*"
    client_in_background --job "$JOB" --restarts 4 --restart-killed "${EMULATOR_OPTS[@]}"
    [ ${#WHILE_RUNNING[@]} -eq 0 ] || "${WHILE_RUNNING[@]}"
    client_wait
    expect_client_rc 0
    expect_completed_and_gone
    expect_no_checkpoint_without_snapshot
    expect_log "ERROR: VBoxManage was ended by a signal before it finished."
}

# kind_case KIND WHEN: one row of the table.
kind_case() {
    local kind=$1 when=$2 vm
    vm=$(vm_name)
    EMULATOR_OPTS=()
    WHILE_RUNNING=()
    EXTRA_ELEMENTS=()
    END_OF_TASK=
    DONE_AFTER=
    case $kind in
        create) killed_command_case "$when" createvm ;;
        attach)
            # The disk is the first medium attached.
            DONE_AFTER="storageattach $vm"
            killed_command_case "$when" storageattach hdd
            ;;
        shared_folder) killed_command_case "$when" sharedfolder add ;;
        start) killed_command_case "$when" startvm ;;
        snapshot)
            # The client asks for a checkpoint every second.
            EMULATOR_OPTS=(--checkpoint-period 1)
            killed_command_case "$when" snapshot "$vm" take
            ;;
        save)
            # The quit's save, asked for once the VM runs.
            EMULATOR_OPTS=(--schedule "when $(gate quit) quit")
            WHILE_RUNNING=(open_gate_when quit "the VM seen running" has_seen_running)
            EXTRA_ELEMENTS=("<enable_vm_savestate_usage/>")
            killed_command_case "$when" controlvm "$vm" savestate
            ;;
        # The final clean-up's.
        power_off)
            END_OF_TASK=1
            killed_command_case "$when" controlvm "$vm" poweroff
            ;;
        unregister)
            END_OF_TASK=1
            killed_command_case "$when" unregistervm "$vm"
            ;;
    esac
}
EXTRA_ELEMENTS=()
END_OF_TASK=
DONE_AFTER=

for kind in create attach shared_folder start snapshot save power_off unregister; do
    for when in before after; do
        run_case "${kind}_killed_${when}_it_acts" kind_case "$kind" "$when"
    done
done

# A job with neither floppy nor shared folder, with a web API port forward
# and the guest additions: the task is killed after one creation command,
# and the next run finds the VM incomplete and builds it again, with the
# forward it announces. The guest's end decides (it exits).
creation_step_case() {
    job_file "<enable_network/>" "<pf_guest_port>80</pf_guest_port>"
    # The guest waits to be seen running: one that ended before the rebuilt
    # VM's first look (a slow host) would be the VM that never came online.
    guest_script "until_seen_running
burn
sleep 1"
    faults "kill_caller $*"
    client --job "$JOB" --restarts 4 --restart-killed
    expect_client_rc 0
    [ "$(exit_status_of_run 1)" = "signal 9" ] || fail "run 1 ended with '$(exit_status_of_run 1)', not SIGKILL"
    expect_log "NOTE: The VM that an earlier run left is incomplete. Removing it (its disk image is kept) and creating it again."
    grep -v '"run":1,' "$EVENTS" | grep -q '"event":"address"' || fail "the rebuilt VM's address was not announced"
    expect_completed_and_gone
}

run_case after_createvm creation_step_case createvm
run_case after_memory creation_step_case modifyvm --memory
run_case after_controller creation_step_case storagectl --add
run_case after_disk creation_step_case storageattach hdd
run_case after_guest_additions creation_step_case storageattach dvddrive
run_case after_bandwidth_group creation_step_case bandwidthctl add
run_case after_port_forward creation_step_case modifyvm --natpf1

finish_cases
