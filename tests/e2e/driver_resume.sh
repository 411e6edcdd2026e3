#!/usr/bin/env bash
# A task that stops part-way and runs again in the same slot: after a quit or
# a lost client, with the VM's state saved or the VM powered off, and after
# the task was killed outright. The second run finds the VM still registered,
# restores its last snapshot and goes on from there; the guest keeps a count
# of its seconds in its memory, so what it lost is visible.
source "$(dirname "$0")/lib/e2e_lib.sh"
e2e_begin driver_resume

# Counts seconds from the moment the driver saw it running (when the
# driver's count of run time starts too); once resumed from a saved state or
# snapshot, finishes when the case opens its gate "resumed_reported"
# (resumed_progress_then_done), so that the resumed run has reported
# progress.
RESUMING_GUEST='if resumed; then until_gate resumed_reported; drop done.txt "0\n0\n"; sleep 300; fi
burn
until_seen_running
ticker 1000'

JOB_BASE=("<enable_shared_directory/>" "<job_duration>1000</job_duration>"
    "<completion_trigger_file>done.txt</completion_trigger_file>")
# Periodic checkpoints early in the run: the client asks every second, the
# job allows one a second, and the image's date fixes the first one's offset.
EARLY_CHECKPOINTS=("<minimum_checkpoint_interval>1</minimum_checkpoint_interval>")

# resumed_progress_then_done RUN: lets the resumed guest finish once the
# emulator has a progress report of that run's loop (a report lost to a full
# channel is only sent again on the next pass).
resumed_progress_then_done() {
    open_gate_when resumed_reported "a progress report of run $1" has_reported "$1" 1
}

# The count the guest resumed with (written by the resumed guest).
resumed_tick() {
    cat "$SLOT/shared/resumed" 2>/dev/null
}

# expect_near A B SLACK WHAT
expect_near() {
    awk -v a="$1" -v b="$2" -v s="$3" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d <= s) }' ||
        fail "$4: $1 and $2 differ by more than $3"
}

# The second run of a restarted task (emulator run 2, or the run given)
# found the VM registered, restored its snapshot and resumed the guest,
# whose progress and count go on from the checkpoint; the task then ends
# normally and cleans up.
expect_second_run_resumed() {
    local run=${1:-2} cmds
    cmds=$(run_commands "$run")
    echo "$cmds" | grep -q '^createvm' && fail "run $run created the VM again"
    echo "$cmds" | grep -qxF "snapshot $(vm_name) restorecurrent" || fail "run $run restored no snapshot"
    echo "$cmds" | grep -q "^startvm $(vm_name)" || fail "run $run did not start the VM"
    run_log "$run" | grep -qxF "Restore from previously saved snapshot." || fail "no restore logged in run $run"
    run_log "$run" | grep -qxF "Restore completed." || fail "restore not completed in run $run"
    [ -n "$(resumed_tick)" ] || fail "the guest booted afresh instead of resuming"
    local elapsed
    elapsed=$(xml_value "$SLOT/vbox_checkpoint.xml" elapsed_time)
    awk -v e="$elapsed" 'BEGIN { exit !(e >= 5) }' || fail "checkpoint elapsed time $elapsed"
    local low
    low=$(fractions "$run" | sort -g | head -n 1)
    [ -n "$low" ] || fail "no progress reported in run $run"
    awk -v f="$low" -v e="$elapsed" 'BEGIN { exit !(f >= e / 1000 - 0.0005) }' ||
        fail "run $run reported progress $low below the checkpoint's $elapsed s of 1000 s"
    expect_finished 0
    expect_command unregistervm "$(vm_name)" --delete
}

# The first run of a task that quit or lost its client saved the VM's
# state after a snapshot, and asked for a restart without a reason.
expect_first_run_saved() {
    local cmds
    cmds=$(run_commands 1)
    expect_outcome 1 "asked to be restarted in 86400 s"
    echo "$cmds" | grep -q "^snapshot $(vm_name) take kovra_" || fail "no snapshot on leaving"
    echo "$cmds" | grep -qxF "controlvm $(vm_name) savestate" || fail "VM state not saved"
    echo "$cmds" | grep -qxF "controlvm $(vm_name) poweroff" && fail "VM powered off instead of saved"
    echo "$cmds" | grep -q '^unregistervm' && fail "VM deregistered on leaving"
    # The guest's memory and the checkpoint agree on how far the task got.
    expect_near "$(resumed_tick)" "$(xml_value "$SLOT/vbox_checkpoint.xml" elapsed_time)" 3 \
        "guest count at resume vs checkpoint elapsed time"
}

# The first run powered the VM off; the snapshot it restores is the last
# periodic checkpoint.
expect_first_run_powered_off() {
    local cmds snap
    cmds=$(run_commands 1)
    expect_outcome 1 "asked to be restarted in 86400 s"
    run_log 1 | grep -qxF "Checkpoint completed." || fail "no periodic checkpoint in run 1"
    echo "$cmds" | grep -qxF "controlvm $(vm_name) poweroff" || fail "VM not powered off"
    echo "$cmds" | grep -q "savestate" && fail "VM state saved without the job's leave"
    snap=$(echo "$cmds" | sed -n "s/^snapshot $(vm_name) take kovra_\([0-9]*\).*/\1/p" | tail -n 1)
    [ -n "$snap" ] || fail "no snapshot taken in run 1"
    expect_near "$(resumed_tick)" "$snap" 2 "guest count at resume vs elapsed time of the last snapshot"
}

# The client asks the task to quit once the loop has counted eight seconds
# of its run time and read the VM's CPU time (a checkpoint without CPU time
# is not restored).
quit_with_saved_state() {
    job_file "${JOB_BASE[@]}" "<enable_vm_savestate_usage/>"
    guest_script "$RESUMING_GUEST"
    client_in_background --job "$JOB" --schedule "when $(gate quit) quit" --restarts 1
    wait_for "eight progress reports" has_reported 1 8
    open_gate_when quit "a report of the VM's CPU time" has_reported_cpu 1
    resumed_progress_then_done 2
    client_wait
    expect_client_rc 0
    expect_first_run_saved
    expect_second_run_resumed
}

# The client asks the task to quit once the first periodic checkpoint is done.
quit_powered_off() {
    job_file "${JOB_BASE[@]}" "${EARLY_CHECKPOINTS[@]}"
    guest_script "$RESUMING_GUEST"
    client_in_background --job "$JOB" --checkpoint-period 1 --schedule "when $(gate quit) quit" --restarts 1
    open_gate_when quit "the first checkpoint" has_logged "Checkpoint completed."
    resumed_progress_then_done 2
    client_wait
    expect_client_rc 0
    expect_first_run_powered_off
    expect_second_run_resumed
}

# No heartbeats once the loop has read the VM's CPU time (the save on giving
# up records it, and a checkpoint without CPU time is not restored): the task
# gives up on its client 30 s later.
heartbeat_lost_saved_state() {
    job_file "${JOB_BASE[@]}" "<enable_vm_savestate_usage/>"
    guest_script "$RESUMING_GUEST"
    client_in_background --job "$JOB" --schedule "when $(gate lost) heartbeat_off" --restarts 1
    open_gate_when lost "a report of the VM's CPU time" has_reported_cpu 1
    resumed_progress_then_done 2
    client_wait
    expect_client_rc 0
    expect_first_run_saved
    expect_second_run_resumed
}

# No heartbeats once the first periodic checkpoint is done (the give-up 30 s
# later must not come before it): the run that follows starts from it.
heartbeat_lost_powered_off() {
    job_file "${JOB_BASE[@]}" "${EARLY_CHECKPOINTS[@]}"
    guest_script "$RESUMING_GUEST"
    client_in_background --job "$JOB" --checkpoint-period 1 --schedule "when $(gate lost) heartbeat_off" \
        --restarts 1
    open_gate_when lost "the first checkpoint" has_logged "Checkpoint completed."
    resumed_progress_then_done 2
    client_wait
    expect_client_rc 0
    expect_first_run_powered_off
    expect_second_run_resumed
}

# The task is killed hard five seconds after its first checkpoint (at
# elapsed 10 + 18 s; the next would be 10 s of run time later); its VM runs
# on. Started again in the same slot, it takes the running VM back to the
# checkpoint: the guest loses the time since it, and no more.
killed_and_started_again() {
    job_file "${JOB_BASE[@]}" "<minimum_checkpoint_interval>10</minimum_checkpoint_interval>"
    guest_script "$RESUMING_GUEST"
    client_in_background --job "$JOB" --checkpoint-period 1 --schedule "when $(gate kill) kill" --keep-vm
    wait_for "the first checkpoint" has_logged "Checkpoint completed."
    sleep 5
    open_gate kill
    client_wait
    local killed_at ticks_at_kill snapshot_at
    killed_at=$(date +%s.%N)
    ticks_at_kill=$(cat "$SLOT/shared/ticks")
    expect_client_rc 4
    expect_exit_status "signal 9"
    [ "$(log_lines | grep -cxF "Checkpoint completed.")" = 1 ] || fail "not exactly one checkpoint before the kill"
    snapshot_at=$(awk -F'\t' '$6 == "snapshot" && $8 == "take" { t = $1 } END { print t }' \
        "$VHOME/VBoxManage.invocations")
    [ "$(vm_state)" = running ] || fail "the killed task's VM is '$(vm_state)', expected running"

    EVENTS="$CASE_DIR/events_second.jsonl"
    client_in_background --job "$JOB"
    resumed_progress_then_done 1
    client_wait
    expect_client_rc 0
    expect_second_run_resumed 1
    expect_command controlvm "$(vm_name)" poweroff
    local lost
    lost=$((ticks_at_kill - $(resumed_tick)))
    awk -v lost="$lost" -v k="$killed_at" -v s="$snapshot_at" \
        'BEGIN { exit !(lost >= k - s - 2 && lost <= k - s + 2) }' ||
        fail "guest lost $lost s of work; $(echo "$killed_at - $snapshot_at" | bc) s passed from the snapshot to the kill"
}

run_case quit_with_saved_state quit_with_saved_state
run_case quit_powered_off quit_powered_off
run_case heartbeat_lost_saved_state heartbeat_lost_saved_state
run_case heartbeat_lost_powered_off heartbeat_lost_powered_off
run_case killed_and_started_again killed_and_started_again
finish_cases
