#!/usr/bin/env bash
# Bounded by the host, never by the guest: a guest that writes huge trigger
# files, a disk without room for a snapshot, and a task file asking for more
# processors than VirtualBox allows. (A disk that fills up: driver_full_disk.sh.)
source "$(dirname "$0")/lib/e2e_lib.sh"
e2e_begin driver_host_limits

TRIGGERS=("<enable_shared_directory/>" "<completion_trigger_file>done.txt</completion_trigger_file>")

# The task's process id in the first run, once the emulator has started it.
task_pid() {
    wait_for "the task's start" grep -qs '"run":1,"event":"start"' "$EVENTS"
    run_pid 1
}

# sample_peak_rss PID FILE: writes the peak resident size (VmHWM, kB) of the
# process into FILE every 0.2 s while it lives.
sample_peak_rss() {
    local hwm
    while hwm=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB$/\1/p' "/proc/$1/status" 2>/dev/null) &&
        [ -n "$hwm" ]; do
        echo "$hwm" >"$2.part" && mv "$2.part" "$2"
        sleep 0.2
    done
}

# The bound on vmkarta's resident size: 16 MB. A sanitizer build adds its own
# shadow memory and bookkeeping to every process, so it is held to 64 MB,
# which still shows any guest file read whole.
rss_bound_kb() {
    if grep -q '^VMKARTA_SANITIZE:BOOL=ON$' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null; then
        echo 65536
    else
        echo 16384
    fi
}

# A guest that writes a sparse trickle file of a gigabyte (which costs it
# nothing) and then a completion message of 100 MB: vmkarta stays small,
# sends no such trickle, and the finish file carries 4 KB of the message.
huge_guest_files() {
    job_file "${TRIGGERS[@]}" "<trickle_trigger_file>big.xml</trickle_trigger_file>"
    guest_script '
truncate -s 1G "$VBOX_SIM_SHARED_DIR/.big.part" && mv "$VBOX_SIM_SHARED_DIR/.big.part" "$VBOX_SIM_SHARED_DIR/big.xml"
while [ -e "$VBOX_SIM_SHARED_DIR/big.xml" ]; do sleep 1; done
{ printf "0\n1\n"; head -c 104857600 /dev/zero | tr "\0" m; } >"$VBOX_SIM_SHARED_DIR/.done.part" &&
    mv "$VBOX_SIM_SHARED_DIR/.done.part" "$VBOX_SIM_SHARED_DIR/done.txt"
sleep 300'
    client_in_background --job "$JOB"
    sample_peak_rss "$(task_pid)" "$CASE_DIR/peak_rss" &
    client_wait
    expect_client_rc 0
    expect_exit_status 0
    local peak
    peak=$(cat "$CASE_DIR/peak_rss" 2>/dev/null)
    [ -n "$peak" ] || fail "no resident size sampled"
    local bound
    bound=$(rss_bound_kb)
    echo "peak resident size of vmkarta: $peak kB (bound $bound kB)"
    [ "$peak" -lt "$bound" ] || fail "vmkarta's peak resident size $peak kB, expected under $bound kB"
    local size
    size=$(stat -c %s "$SLOT/kovra_finish_called")
    [ "$size" -lt 8192 ] || fail "kovra_finish_called is $size bytes, expected under 8192"
    [ "$(head -n 1 "$SLOT/kovra_finish_called")" = 0 ] || fail "the finish file does not hold status 0"
    [ "$(sed -n 2p "$SLOT/kovra_finish_called")" = "$(head -c 4093 /dev/zero | tr '\0' m)..." ] ||
        fail "the finish file's message is not the first 4093 bytes and \"...\""
    [ "$(sed -n 3p "$SLOT/kovra_finish_called")" = notice ] || fail "the message lost its notice flag"
    expect_log "ERROR: trickle trigger file big.xml is 1073741824 bytes long, more than the 65536 a trickle may have; it is removed unsent"
    expect_log "NOTE: The message in shared/done.txt is 104857600 bytes long; only its first 4093 bytes are kept."
    grep -q '"event":"trickle_up"' "$EVENTS" && fail "the oversized trickle was sent"
    [ "$(stat -c %s "$SLOT/stderr.txt")" -lt 1048576 ] || fail "stderr.txt grew past 1 MB"
}

# A disk that looks nearly full (the stand-in cannot be asked, so vmkarta's
# test knob tells the room check 50 MB): the periodic checkpoints are
# skipped, and the quit's save of the VM becomes a power-off.
no_room_for_snapshots() {
    export VMKARTA_TEST_FREE_MB=50
    job_file "${TRIGGERS[@]}" "<enable_vm_savestate_usage/>" \
        "<minimum_checkpoint_interval>1</minimum_checkpoint_interval>"
    guest_script 'sleep 300'
    # The first checkpoint is due at 19 s of elapsed time (the image's date
    # fixes the offset); the client asks the task to quit once it was skipped.
    client_in_background --job "$JOB" --checkpoint-period 1 --schedule "when $(gate quit) quit"
    open_gate_when quit "the skipped checkpoint" has_logged "NOTE: Checkpoint skipped: 50 MB free on the disk of the VM's folder, 170 MB needed (the VM's memory, 10% more and 100 MB). Trying again in 1 seconds."
    client_wait
    expect_client_rc 2
    expect_outcome 1 "asked to be restarted in 86400 s"
    expect_log "NOTE: Checkpoint skipped: 50 MB free on the disk of the VM's folder, 170 MB needed (the VM's memory, 10% more and 100 MB). Trying again in 1 seconds."
    expect_log "NOTE: Not enough disk space to save the VM: 50 MB free, 170 MB needed. Powering it off instead; the next run starts from the last checkpoint."
    expect_no_command snapshot "$(vm_name)" take
    expect_no_command controlvm "$(vm_name)" savestate
    expect_command controlvm "$(vm_name)" poweroff
    expect_no_log "Checkpoint completed."
    expect_vm_registered
}

# ncpus above VirtualBox's limit ("Maximum guest CPU count:" 32 in the
# stand-in): the VM gets 32 and runs to its end.
clamped_cpu_count() {
    job_file "${TRIGGERS[@]}"
    guest_script 'sleep 2; drop done.txt "0\n0\n"; sleep 300'
    client --job "$JOB" --ncpus "$1"
    expect_client_rc 0
    expect_finished 0
    expect_log "NOTE: CPU count $2 is above VirtualBox's maximum guest CPU count; using 32."
    expect_command modifyvm "$(vm_name)" --cpus 32
    [ "$(count_commands modifyvm "$(vm_name)" --cpus)" = 1 ] || fail "the CPU count was set more than once"
}

cpus_33() { clamped_cpu_count 33 33; }
cpus_1e9() { clamped_cpu_count 1e9 1000000000; }

run_case huge_guest_files huge_guest_files
run_case no_room_for_snapshots no_room_for_snapshots
run_case cpus_33 cpus_33
run_case cpus_1e9 cpus_1e9
finish_cases
