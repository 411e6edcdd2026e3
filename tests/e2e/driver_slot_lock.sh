#!/usr/bin/env bash
# A task started in a slot whose lock another task holds never runs there:
# the runtime asks for a restart in 10 minutes and ends the task, and when
# even that request cannot be written, vmkarta ends the task itself (status 0,
# which the client reads as a quit) instead of running on without the lock.
# Either way no VBoxManage command is run. The other task is the runtime's
# test task holding the lock; the runtime's wait before its second try for
# the lock is shortened to nothing.
source "$(dirname "$0")/lib/e2e_lib.sh"
e2e_begin driver_slot_lock

HOLDER_PROGRAM="$BUILD_DIR/tests/helpers/kovra_test_task"
[ -x "$HOLDER_PROGRAM" ] || { echo "FAIL: $HOLDER_PROGRAM is not built"; exit 1; }
export VMKARTA_TEST_LOCK_WAIT=0

# hold_slot: another task, started in the slot as a main task, takes the
# slot's lock and keeps it until release_slot.
hold_slot() {
    coproc HOLDER { cd "$SLOT" && exec "$HOLDER_PROGRAM" --options=01000000 2>"$CASE_DIR/holder.err"; }
    echo init >&"${HOLDER[1]}"
    local answer=
    read -r -t 20 answer <&"${HOLDER[0]}"
    [ "$answer" = "init 0 1" ] || fail "the other task did not take the slot's lock: '$answer'"
}

# release_slot: the other task ends (at the end of its input) and frees the lock.
release_slot() {
    local pid=$HOLDER_PID
    eval "exec ${HOLDER[1]}>&-"
    wait "$pid"
}

# Neither run may start: no banner, no VBoxManage command, the other task's lock kept.
expect_not_started() {
    log_lines | grep -q '^vmkarta (.*): starting$' && fail "vmkarta started although the slot is held"
    local ran
    ran=$(commands)
    [ -z "$ran" ] || fail "VBoxManage was run although the slot is held: $ran"
    [ -e "$SLOT/kovra_lockfile" ] || fail "the other task's lock file is gone"
}

# The runtime's own deferral, written as asked.
deferral_written() {
    job_file "<job_duration>2</job_duration>"
    guest_script 'sleep 30'
    hold_slot
    standalone
    expect_client_rc 0
    expect_deferred 600 "Waiting to acquire lock"
    expect_log_text "Can't acquire lockfile (-154) - exiting"
    expect_last_line "The task will be retried in 10 minutes: another copy of the task holds this slot."
    expect_not_started
    release_slot
}
run_case deferral_written deferral_written

# A directory where the request belongs: the runtime cannot write it and its
# start-up fails; vmkarta ends the task rather than run on without the lock.
deferral_not_written() {
    job_file "<job_duration>2</job_duration>"
    guest_script 'sleep 30'
    mkdir "$SLOT/kovra_temporary_exit"
    hold_slot
    standalone
    expect_client_rc 0
    expect_log_text "Giving up on kovra_temporary_exit after 3 more tries"
    expect_log "ERROR: Another task holds this slot, and the request to run this task again later could not be recorded: fopen() failed (-108). Ending the task without it."
    expect_last_line "The task will be retried when the client starts it again: another copy of the task holds this slot, and its request to be retried later could not be written."
    [ -d "$SLOT/kovra_temporary_exit" ] || fail "kovra_temporary_exit is no longer the directory"
    expect_no_file "$SLOT/kovra_finish_called"
    expect_not_started
    release_slot
}
run_case deferral_not_written deferral_not_written

finish_cases
