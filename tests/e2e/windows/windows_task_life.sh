#!/usr/bin/env bash
# The Windows programs through a task's life under wine: created and
# started, suspended and resumed, a periodic checkpoint, a quit with the
# VM's state saved and the restart that restores it, and a completion with
# its clean-up.
source "$(dirname "$0")/lib/wine_e2e_lib.sh"
e2e_begin windows_task_life

# The guest reports success two seconds into its run: the task completes,
# and the VM and its disk are gone from VirtualBox.
completion() {
    job_file "<enable_shared_directory/>" "<completion_trigger_file>done.txt</completion_trigger_file>"
    guest_script 'burn; sleep 2; drop done.txt "0\n"; sleep 300'
    client --job "$(winpath "$JOB")"
    expect_client_rc 0
    expect_finished 0
    expect_command createvm --name "$(vm_name)"
    expect_command startvm "$(vm_name)"
    expect_command unregistervm "$(vm_name)" --delete
    expect_vm_not_registered
}

# The client suspends the task after a few progress reports and resumes it
# seven seconds later: the VM is paused meanwhile, its guest stands still,
# and the job's time is counted without the pause.
suspend_and_resume() {
    job_file "<enable_shared_directory/>" "<job_duration>12</job_duration>"
    guest_script 'ticker 1000'
    client_in_background --job "$(winpath "$JOB")" --schedule "when $(gate suspend) suspend, when $(gate resume) resume"
    open_gate_when suspend "three progress reports" has_reported 1 3
    suspended_then_resumed
    [ "$(fractions | tail -n 1)" = 1 ] || fail "progress did not reach 1: $(fractions | tr '\n' ' ')"
}

# The client asks for a checkpoint every second and the job allows one a
# second: the driver takes a snapshot, and the guest reports success once it
# sees the checkpoint done.
periodic_checkpoint() {
    job_file "<enable_shared_directory/>" "<completion_trigger_file>done.txt</completion_trigger_file>" \
        "<minimum_checkpoint_interval>1</minimum_checkpoint_interval>"
    guest_script 'burn; until_driver_says "Checkpoint completed."; drop done.txt "0\n"; sleep 600'
    client --job "$(winpath "$JOB")" --checkpoint-period 1
    expect_client_rc 0
    expect_finished 0
    expect_log "Checkpoint completed."
    has_command snapshot "$(vm_name)" take || fail "no snapshot taken for the checkpoint"
    [ -f "$SLOT/vbox_checkpoint.xml" ] || fail "no vbox_checkpoint.xml"
}

# Counts seconds from the moment the driver saw it running; resumed from a
# saved state, it finishes once the case opens its gate "resumed_reported".
RESUMING_GUEST='resumed? until_gate resumed_reported; drop done.txt "0\n0\n"; sleep 300
burn
until_seen_running
ticker 1000'

# The client asks the task to quit once the loop has read the VM's CPU time:
# the VM's state is saved after a snapshot, and the restarted task restores
# it and goes on from there to its end.
quit_with_saved_state() {
    job_file "<enable_shared_directory/>" "<job_duration>1000</job_duration>" \
        "<completion_trigger_file>done.txt</completion_trigger_file>" "<enable_vm_savestate_usage/>"
    guest_script "$RESUMING_GUEST"
    client_in_background --job "$(winpath "$JOB")" --schedule "when $(gate quit) quit" --restarts 1
    wait_for "eight progress reports" has_reported 1 8
    open_gate_when quit "a report of the VM's CPU time" has_reported_cpu 1
    open_gate_when resumed_reported "a progress report of run 2" has_reported 2 1
    client_wait
    expect_client_rc 0
    local first second
    first=$(run_commands 1)
    second=$(run_commands 2)
    expect_outcome 1 "asked to be restarted in 86400 s"
    echo "$first" | grep -q "^snapshot $(vm_name) take kovra_" || fail "no snapshot on leaving"
    echo "$first" | grep -qxF "controlvm $(vm_name) savestate" || fail "VM state not saved"
    echo "$first" | grep -q '^unregistervm' && fail "VM deregistered on leaving"
    echo "$second" | grep -q '^createvm' && fail "run 2 created the VM again"
    echo "$second" | grep -qxF "snapshot $(vm_name) restorecurrent" || fail "run 2 restored no snapshot"
    run_log 2 | grep -qxF "Restore completed." || fail "restore not completed in run 2"
    [ -n "$(cat "$SLOT/shared/resumed" 2>/dev/null)" ] || fail "the guest booted afresh instead of resuming"
    expect_finished 0
    expect_command unregistervm "$(vm_name)" --delete
}

run_case completion completion
run_case suspend_and_resume suspend_and_resume
run_case periodic_checkpoint periodic_checkpoint
run_case quit_with_saved_state quit_with_saved_state
finish_cases
