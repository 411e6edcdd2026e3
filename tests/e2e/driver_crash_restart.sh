#!/usr/bin/env bash
# A task killed outright (SIGKILL, as in a crash of the host or the task) at
# every point of its life, then started again in the same slot as a client
# does after a crash: after each distinct start-up command, during the loop,
# right after a snapshot, during the quit's save and after each command of
# the final clean-up. Every case must end with the guest's status, with
# nothing of the task left registered in VirtualBox. A 64-bit job deferred on
# a host without hardware acceleration must complete on a host with it.
source "$(dirname "$0")/lib/e2e_lib.sh"
e2e_begin driver_crash_restart

# Counts to 8 in its memory (so that a restored snapshot goes on where it
# was), then reports success and stays up until it is powered off.
GUEST='burn
ticker 8
drop done.txt "0\n"
sleep 600'

# guest_done_after WORD...: the guest of a case whose kill must come before
# the guest is done: it reports success only once the VBoxManage command
# with these arguments has run (in the killed run, or in a later one).
guest_done_after() {
    GUEST="burn
ticker 8
until_command $*
drop done.txt \"0\\n\"
sleep 600"
}

JOB_ELEMENTS=("<enable_shared_directory/>" "<enable_floppyio/>"
    "<completion_trigger_file>done.txt</completion_trigger_file>"
    "<minimum_checkpoint_interval>1</minimum_checkpoint_interval>")

# The first run was the one killed (by the stand-in's kill_caller rule).
expect_first_run_killed() {
    [ "$(exit_status_of_run 1)" = "signal 9" ] || fail "run 1 ended with '$(exit_status_of_run 1)', not SIGKILL"
}

# killed_case RULE [JOB ELEMENTS...]: the job runs with RULE in force, the
# emulator with EMULATOR_OPTS; WHILE_RUNNING, a command, runs while the task
# does (to open the gates of the scenario). The killed task is restarted
# until it ends.
killed_case() {
    local rule=$1
    shift
    job_file "${JOB_ELEMENTS[@]}" "$@"
    guest_script "$GUEST"
    faults "$rule"
    client_in_background --job "$JOB" --restarts 4 --restart-killed "${EMULATOR_OPTS[@]}"
    [ ${#WHILE_RUNNING[@]} -eq 0 ] || "${WHILE_RUNNING[@]}"
    client_wait
    expect_client_rc 0
    expect_first_run_killed
    expect_completed_and_gone
}
EMULATOR_OPTS=()
WHILE_RUNNING=()

# An unharmed run, whose command record tells the start-up's and the
# clean-up's commands. Without periodic checkpoints (the client's period is
# 300 s), so that no command of the clean-up occurs before it.
reference() {
    job_file "${JOB_ELEMENTS[@]}"
    guest_script "$GUEST"
    client --job "$JOB"
    expect_client_rc 0
    expect_completed_and_gone
}

run_case reference reference
finish_cases

# Start-up: from the first command up to and including the VM's start, then
# the VM's first looks while it comes online.
REFERENCE_LOG="$E2E_WORK/reference/vbox/VBoxManage.invocations"
START=$(awk -F'\t' '$6 == "startvm" { print NR; exit }' "$REFERENCE_LOG")
[ -n "$START" ] || { echo "FAIL: the reference run started no VM"; exit 1; }
for n in $(seq 1 $((START + 3))); do
    word=$(awk -F'\t' -v n="$n" 'NR == n { print $6 " " $7 }' "$REFERENCE_LOG")
    # The emulator's own look at the OS types, before it starts the task.
    [ "$word" = "list ostypes" ] && continue
    run_case "startup_${n}_${word%% *}" killed_case "kill_caller skip=$((n - 1))"
done

# A snapshot taken and the task killed before it could record it; the client
# asks for a checkpoint every second, and the first comes once the image's
# date has delayed it by its offset (18 s), so this guest is done only after
# that snapshot.
after_snapshot() {
    EMULATOR_OPTS=(--checkpoint-period 1)
    guest_done_after snapshot "$(vm_name)" take
    killed_case "kill_caller snapshot take"
}
run_case after_snapshot after_snapshot

# The quit's save of the VM state: the client asks the task to quit once the
# VM runs (a quit during start-up leaves before the VM is started), and the
# guest is done only after the save.
quit_save() {
    EMULATOR_OPTS=(--schedule "when $(gate quit) quit")
    WHILE_RUNNING=(open_gate_when quit "the VM seen running" has_seen_running)
    guest_done_after controlvm "$(vm_name)" savestate
    killed_case "kill_caller controlvm savestate" "<enable_vm_savestate_usage/>"
}
run_case during_quit_save quit_save

# Each command of the final clean-up, from the power-off to the last medium.
CLEANUP_FROM=$(awk -F'\t' '$6 == "controlvm" && $8 == "poweroff" { print NR }' "$REFERENCE_LOG" | tail -n 1)
[ -n "$CLEANUP_FROM" ] || { echo "FAIL: the reference run had no final power-off"; exit 1; }
declare -A SEEN=()
while IFS=$'\t' read -r -a f; do
    word=${f[0]}
    [ "$word" = showvminfo ] && continue  # the power-off's own waiting looks
    # The command word and its last argument select the command; earlier
    # clean-up commands of the same selection are skipped.
    last=${f[${#f[@]} - 1]}
    key="$word $last"
    skip=${SEEN[$key]:-0}
    SEEN[$key]=$((skip + 1))
    run_case "cleanup_${word}_$(echo "$last" | tr -c 'A-Za-z0-9\n' '_')_$skip" \
        killed_case "kill_caller skip=$skip $word $last"
done < <(awk -v from="$CLEANUP_FROM" 'NR >= from' "$REFERENCE_LOG" | cut -f6-)

# A 64-bit job on a host without hardware acceleration is deferred after the
# VM was registered; on a host with it, the next run builds the VM anew.
sixty_four_bit() {
    job_file "<os_name>Linux26_64</os_name>" "${JOB_ELEMENTS[@]}"
    sed -i '/<os_name>Linux26<\/os_name>/d' "$JOB"
    guest_script "$GUEST"
    client --job "$JOB"
    expect_client_rc 2
    expect_deferred 86400 "Please upgrade KOVRA to the latest version."
    clean_query list vms | grep -q . || fail "the deferred run left no VM to build on"
    guest_script "$GUEST"
    VBOX_USER_HOME="$VHOME" PATH="$CLIENT_PATH" \
        "$E2E_CLIENT" --slot "$SLOT" --event-log "$EVENTS" --display events \
        --features "fpu tsc msr pae sse sse2 vmx" --timeout 150 \
        --job "$JOB" -- "$E2E_VMKARTA" >>"$CLIENT_OUT" 2>&1
    CLIENT_RC=$?
    expect_client_rc 0
    expect_log "NOTE: The VM that an earlier run left is incomplete. Removing it (its disk image is kept) and creating it again."
    expect_completed_and_gone
}
run_case sixty_four_bit_then_acceleration sixty_four_bit

finish_cases
