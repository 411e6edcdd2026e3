#!/usr/bin/env bash
# A slot whose disk fills up during the run and is full when the guest's
# completion arrives: each file that cannot be written is said once, the
# checkpoint state is never torn, the run ends with its status all the same,
# and once there is room again the next run completes.
#
# The slot needs a small file system of its own (a tmpfs of 24 MB). Where
# this test cannot mount one (not root, or no mount allowed), it says so and
# exits with 77, which CTest reports as skipped.
source "$(dirname "$0")/lib/e2e_lib.sh"
e2e_begin driver_full_disk

TRIGGERS=("<enable_shared_directory/>" "<completion_trigger_file>done.txt</completion_trigger_file>")

# lines_of TEXT: how many driver log lines are exactly TEXT.
lines_of() {
    log_lines | grep -cxF -- "$1"
}

# The state file is whole: a root element with all four values.
expect_well_formed_checkpoint() {
    local f="$SLOT/vbox_checkpoint.xml" tag
    [ "$(head -n 1 "$f")" = "<vbox_checkpoint>" ] || fail "vbox_checkpoint.xml has no start tag"
    [ "$(tail -n 1 "$f")" = "</vbox_checkpoint>" ] || fail "vbox_checkpoint.xml is torn: $(cat "$f")"
    for tag in elapsed_time cpu_time webapi_port remote_desktop_port; do
        [ -n "$(xml_value "$f" "$tag")" ] || fail "vbox_checkpoint.xml lacks $tag"
    done
}

# The task's log goes to a file beside the slot, so that what is said while
# the disk is full can be read.
full_disk() {
    mount -t tmpfs -o size=24m tmpfs "$SLOT" || fail "cannot mount a tmpfs on the slot"
    # Unmounted however the case ends; the emulator's processes are gone by then.
    trap 'umount -l "$SLOT" 2>/dev/null' EXIT
    ln -s "$CASE_DIR/stderr.log" "$SLOT/stderr.txt"
    # Checkpoints every second without snapshots: the state file is rewritten
    # every second, and no room check stands in the way.
    job_file "${TRIGGERS[@]}" "<disable_automatic_checkpoints/>" \
        "<minimum_checkpoint_interval>1</minimum_checkpoint_interval>"
    # The completion is written while there is room, and put in place (a
    # rename, which needs none) once the disk is full. The disk fills once
    # the state file is rewritten every second (the first periodic checkpoint
    # comes after the loop's first pass); the completion follows some seconds
    # after the driver said that the state file cannot be written, so that
    # the failures that are not said again come too. A second run finds it.
    guest_script '
shared=$VBOX_SIM_SHARED_DIR
[ -e "$shared/done.txt" ] && sleep 300
printf "1\n0\n" >"$shared/.done.ready"
until_driver_says "Preference change detected"
: >"$E2E_GATES/loop_started"
e2e_await "a periodic rewrite of vbox_checkpoint.xml" [ "$E2E_SLOT/vbox_checkpoint.xml" -nt "$E2E_GATES/loop_started" ]
dd if=/dev/zero of="$shared/fill" bs=64k 2>/dev/null
cat /dev/zero >"$shared/fill2" 2>/dev/null
until_driver_says "ERROR: Cannot write vbox_checkpoint.xml: No space left on device (errno 28). The task goes on; later failures of this file are not logged."
sleep 8
mv "$shared/.done.ready" "$shared/done.txt"
sleep 300'
    client --job "$JOB" --checkpoint-period 1 --timeout 120
    local free
    free=$(df -k --output=avail "$SLOT" | tail -n 1 | tr -d ' ')
    [ "$free" -lt 64 ] || fail "the slot's disk was not full at the end ($free kB free)"
    # The run ends, with the guest's status, although its finish file could not be written.
    expect_exit_status 1
    expect_no_file "$SLOT/kovra_finish_called"
    local file
    for file in vbox_checkpoint.xml vbox_trace.txt; do
        [ "$(lines_of "ERROR: Cannot write $file: No space left on device (errno 28). The task goes on; later failures of this file are not logged.")" = 1 ] ||
            fail "the failure to write $file was not said exactly once"
    done
    local said
    said=$(log_lines | grep -c "Can't write kovra_finish_called: No space left on device (errno 28)$")
    [ "$said" = 1 ] || fail "the finish file's failure was said $said times"
    log_lines | grep -q "Giving up on kovra_finish_called after 3 more tries$" ||
        fail "no word of giving up on the finish file"
    log_lines | grep -q "Exiting with status 1 without kovra_finish_called$" ||
        fail "no word of the exit without the finish file"
    expect_well_formed_checkpoint

    # Room again: the next run finds the completion file and ends properly.
    rm -f "$SLOT/shared/fill" "$SLOT/shared/fill2"
    EVENTS="$CASE_DIR/events2.jsonl"
    client --job "$JOB" --checkpoint-period 1 --timeout 120
    expect_client_rc 1
    expect_exit_status 1
    expect_finished 1
    expect_well_formed_checkpoint
}

probe=$E2E_WORK/mount_probe
mkdir -p "$probe"
if [ "$(id -u)" != 0 ] || ! mount -t tmpfs -o size=1m tmpfs "$probe" 2>/dev/null; then
    echo "SKIPPED: the slot needs a small tmpfs of its own, and this machine lets the test mount none (user $(id -un))"
    exit 77
fi
umount "$probe"

run_case full_disk full_disk
finish_cases
