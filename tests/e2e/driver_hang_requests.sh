#!/usr/bin/env bash
# The client's abort, quit or disappearance while a VBoxManage command hangs
# (a deadlocked VirtualBox service): a hung query is ended at once, a hung
# change (start, snapshot, save) is given 30 s more and then ended, and the
# request is carried out as itself: an abort ends the task as an abort, a
# quit as a quit, and a lost client ends the process a few seconds after the
# runtime noticed it, saying so once. The disk image stays whenever the task
# is not aborted.
source "$(dirname "$0")/lib/e2e_lib.sh"
e2e_begin driver_hang_requests

# Longer than the grace a change is given after a request (30 s) and than
# the 30 s of silence after which the client is lost: every request comes
# while its command still hangs, and ends it before its limit would.
export VMKARTA_TEST_COMMAND_LIMITS=50,80

# A guest that stays up until its VM is stopped.
GUEST='burn
sleep 600'

# A VBoxManage of this case has been running for 2 s or more: the hung one.
has_hung_command() {
    local p age
    for p in /proc/[0-9]*; do
        [ "$(cat "$p/comm" 2>/dev/null)" = VBoxManage ] || continue
        tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qxF "VBOX_USER_HOME=$VHOME" || continue
        age=$(ps -o etimes= -p "${p#/proc/}" 2>/dev/null | tr -d ' ')
        [ -n "$age" ] && [ "$age" -ge 2 ] && return 0
    done
    return 1
}

# The number of lines of stderr.txt that hold TEXT.
count_log_text() {
    grep -cF -- "$1" "$SLOT/stderr.txt"
}

# hang_case HANG REQUEST: HANG is the command that hangs (start: startvm,
# snapshot: the checkpoint's snapshot, query: the loop's state query, save:
# the quit's save), REQUEST what the client does while it hangs (abort, quit,
# gone: its heartbeats stop).
hang_case() {
    local hang=$1 request=$2
    local elements=("<enable_shared_directory/>" "<minimum_checkpoint_interval>1</minimum_checkpoint_interval>")
    local emulator=() schedule="" action=$request bound=45
    [ "$request" = gone ] && action=heartbeat_off
    case $hang in
    start) faults "hang startvm" ;;
    snapshot)
        faults "hang snapshot take"
        emulator=(--checkpoint-period 1)
        ;;
    query) bound=10 ;;
    save)
        faults "hang controlvm savestate"
        elements+=("<enable_vm_savestate_usage/>")
        schedule="when $(gate quit) quit, "
        ;;
    esac
    schedule+="when $(gate request) $action"
    job_file "${elements[@]}"
    guest_script "$GUEST"
    client_in_background --job "$JOB" --schedule "$schedule" "${emulator[@]}"
    case $hang in
    query)
        wait_for "the VM seen running" has_seen_running
        add_fault "hang showvminfo"
        ;;
    save) open_gate_when quit "the VM seen running" has_seen_running ;;
    esac
    wait_for "the hung VBoxManage" has_hung_command
    local asked took
    asked=$(date +%s)
    open_gate request
    client_wait
    took=$(($(date +%s) - asked))
    case $request in
    abort)
        [ "$took" -le "$bound" ] || fail "the abort took ${took}s, more than ${bound}s"
        expect_finished 194
        expect_last_line "The task failed (status 194): the client aborted it."
        ;;
    quit)
        [ "$took" -le "$bound" ] || fail "the quit took ${took}s, more than ${bound}s"
        # A quit during the start is one before the start.
        if [ "$hang" = start ]; then
            expect_deferred 86400 "VM environment needed to be cleaned up."
        else
            expect_deferred 86400
        fi
        expect_last_line "The task will be retried in 1 day: the client asked it to stop."
        [ -f "$SLOT/vm_image.vdi" ] || fail "the disk image was deleted"
        ;;
    gone)
        # Heartbeats stop at the gate: 30 s of silence, then at most 5 s.
        [ "$took" -le 40 ] || fail "the process stayed ${took}s after the last heartbeat"
        [ "$(count_log_text "No heartbeat from client for 30 sec - exiting")" = 1 ] ||
            fail "the lost client's line was not written exactly once"
        [ -f "$SLOT/vm_image.vdi" ] || fail "the disk image was deleted"
        ;;
    esac
    if [ "$request" != gone ]; then
        [ "$(count_log_text "did not finish within its time limit")" = 0 ] ||
            fail "the hung command was waited for until its limit"
    fi
}

for hang in start snapshot query save; do
    for request in abort quit gone; do
        # The save is the quit's own: a quit does not cut it short.
        [ "$hang/$request" = save/quit ] && continue
        run_case "${hang}_${request}" hang_case "$hang" "$request"
    done
done
finish_cases
