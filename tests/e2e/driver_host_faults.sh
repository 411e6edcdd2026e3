#!/usr/bin/env bash
# Faults from the host and from the client, each with its sound end: the VM's
# process ended from outside after a checkpoint (the task comes back and goes
# on from the snapshot; the third time in a row it ends as a crash), the VM
# saved by another program (the task comes back and resumes it), the system
# clock stepped back and forward by an hour (for vmkarta and its children
# only, through libfaketime: checkpoints keep coming), the client's shared
# block truncated while mapped, a FIFO in place of the task file, checkpoint
# values out of range, a completion file no file system can hold, and a job
# check of a million nested elements.
source "$(dirname "$0")/lib/e2e_lib.sh"
e2e_begin driver_host_faults

# Counts seconds in its memory from the moment the driver saw it running;
# resumed from a saved state or a snapshot, it reports success. It keeps its
# process group's id in shared/guest.pid, so that a case can end the VM's
# processes as a crash of the VM would.
RESUMING_GUEST='echo $$ >"$VBOX_SIM_SHARED_DIR/guest.pid"
if resumed; then drop done.txt "0\n"; sleep 600; fi
burn
until_seen_running
ticker 1000'

JOB_BASE=("<enable_shared_directory/>" "<completion_trigger_file>done.txt</completion_trigger_file>")

RUNNING_LINE="VM state change detected. (old = 'poweroff', new = 'running')"

# The VM's process as VirtualBox's log names it (the current start's log).
vm_process() {
    sed -n 's/.*Process ID: \([0-9]*\).*/\1/p' "$SLOT/$(vm_name)/Logs/VBox.log" 2>/dev/null | tail -n 1
}

# kill_vm: ends the VM's process and its guest with SIGKILL, as the kernel's
# out-of-memory killer or a crash of VirtualBox does.
kill_vm() {
    local pid guest
    pid=$(vm_process)
    guest=$(cat "$SLOT/shared/guest.pid" 2>/dev/null)
    [ -n "$pid" ] || fail "no VM process in VBox.log"
    [ -n "$guest" ] && kill -KILL -- "-$guest" 2>/dev/null
    kill -KILL "$pid" || fail "could not kill the VM process $pid"
}

# has_run_logged RUN TEXT: that run's driver logged the line TEXT.
has_run_logged() {
    run_log "$1" | grep -qxF -- "$2"
}

# has_cpu_checkpoint: the checkpoint state records a CPU time (a restart
# restores the snapshot only then).
has_cpu_checkpoint() {
    [ -f "$SLOT/vbox_checkpoint.xml" ] &&
        awk -v c="$(xml_value "$SLOT/vbox_checkpoint.xml" cpu_time)" 'BEGIN { exit !(c > 0) }'
}

# The VM's process is killed once a checkpoint with CPU time is on record
# (checkpoints 10 s apart, so that the kill meets no snapshot being taken):
# the task asks to come back in 5 minutes (the emulator restarts it sooner),
# the restart restores the snapshot, and the guest finishes from there.
killed_after_checkpoint() {
    job_file "${JOB_BASE[@]}" "<minimum_checkpoint_interval>10</minimum_checkpoint_interval>"
    guest_script "$RESUMING_GUEST"
    client_in_background --job "$JOB" --checkpoint-period 1 --restarts 1
    wait_for "a checkpoint with CPU time" has_cpu_checkpoint
    kill_vm
    client_wait
    expect_client_rc 0
    expect_outcome 1 "asked to be restarted in 300 s: VM stopped unexpectedly, restarting from the last checkpoint."
    run_log 1 | grep -qxF "NOTE: The VM's process was ended from outside (restart 1 of at most 2 without a new checkpoint). The task will restart from its last checkpoint." ||
        fail "no note of the stop in run 1"
    run_log 1 | tail -n 1 | grep -qxF "The task will be retried in 5 minutes: the VM's process was ended from outside; the task goes on from its last checkpoint." ||
        fail "run 1 closed with '$(run_log 1 | tail -n 1)'"
    run_commands 2 | grep -qxF "snapshot $(vm_name) restorecurrent" || fail "run 2 restored no snapshot"
    [ -s "$SLOT/shared/resumed" ] || fail "the guest booted afresh instead of resuming its snapshot"
    expect_finished 0
}

# Killed in every run, with no new checkpoint after the first run's: two
# restarts, and the third stop ends the task as a crash did before.
killed_three_times() {
    # Checkpoints 10 s of run time apart, the first delayed by the image's
    # offset (18 s): a restarted run's first would come 28 s after its start,
    # long after its VM is killed.
    job_file "${JOB_BASE[@]}" "<minimum_checkpoint_interval>10</minimum_checkpoint_interval>"
    guest_script 'echo $$ >"$VBOX_SIM_SHARED_DIR/guest.pid"
burn
ticker 1000'
    client_in_background --job "$JOB" --checkpoint-period 1 --restarts 3
    wait_for "a checkpoint with CPU time" has_cpu_checkpoint
    kill_vm
    local run
    for run in 2 3; do
        wait_for "run $run to see its VM running" has_run_logged "$run" "$RUNNING_LINE"
        kill_vm
    done
    client_wait
    expect_outcome 1 "asked to be restarted in 300 s: VM stopped unexpectedly, restarting from the last checkpoint."
    expect_outcome 2 "asked to be restarted in 300 s: VM stopped unexpectedly, restarting from the last checkpoint."
    has_run_logged 3 "NOTE: The VM's process was ended from outside again (3 times in a row without a new checkpoint). Ending the task." ||
        fail "run 3 did not say why it ends"
    expect_exit_status 194 3
    expect_finished 194
    [ "$(log_lines | grep -c '^Checkpoint completed\.$')" = 1 ] || fail "not exactly one checkpoint"
}

# The VM is saved by another program (VirtualBox's manager, a host going to
# sleep) in a job without a run time, which used to read as a guest that
# shut down: the task comes back, resumes the saved state and finishes.
saved_from_outside() {
    job_file "${JOB_BASE[@]}"
    guest_script "$RESUMING_GUEST"
    client_in_background --job "$JOB" --restarts 1
    wait_for "five progress reports" has_reported 1 5
    vbox_query controlvm "$(vm_name)" savestate >/dev/null || fail "savestate from outside failed"
    client_wait
    expect_client_rc 0
    expect_outcome 1 "asked to be restarted in 300 s: VM was saved by another program, resuming it."
    run_log 1 | tail -n 1 | grep -qxF "The task will be retried in 5 minutes: another program saved the VM's state; the task goes on from there." ||
        fail "run 1 closed with '$(run_log 1 | tail -n 1)'"
    run_commands 2 | grep -q "restorecurrent" && fail "run 2 restored the snapshot over the saved state"
    run_commands 2 | grep -q "^startvm $(vm_name)" || fail "run 2 did not start the VM"
    [ -s "$SLOT/shared/resumed" ] || fail "the guest booted afresh instead of resuming"
    grep -q "resume_saved_state" "$SLOT/vbox_checkpoint.xml" && fail "the mark to resume outlived the resume"
    expect_finished 0
}

FAKETIME_LIB=/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1

# checkpoints: the driver's count of completed checkpoints.
checkpoints() {
    log_lines | grep -c '^Checkpoint completed\.$'
}

# has_checkpoints N: at least N checkpoints were completed.
has_checkpoints() {
    [ -f "$SLOT/stderr.txt" ] && [ "$(checkpoints)" -ge "$1" ]
}

# The system clock seen by vmkarta and its children (never the machine's)
# steps back an hour, forward an hour, and forward another, each after
# checkpoints came; the monotonic clock runs on, as it does in a real step.
clock_steps() {
    if [ ! -r "$FAKETIME_LIB" ]; then
        fail "libfaketime is not installed (Debian package faketime; scripts/setup.sh installs it)"
    fi
    job_file "${JOB_BASE[@]}" "<minimum_checkpoint_interval>1</minimum_checkpoint_interval>"
    guest_script 'burn
until_gate done
drop done.txt "0\n"
sleep 600'
    local offset="$CASE_DIR/clock_offset"
    echo "+0" >"$offset"
    # A sanitizer build wants its runtime first among the libraries; the
    # preloaded clock comes first here, which it is told to allow.
    cat >"$CASE_DIR/vmkarta_faked_clock" <<EOF
#!/bin/sh
ASAN_OPTIONS="\${ASAN_OPTIONS:+\$ASAN_OPTIONS:}verify_asan_link_order=0" \\
LD_PRELOAD=$FAKETIME_LIB FAKETIME_TIMESTAMP_FILE=$offset FAKETIME_NO_CACHE=1 \\
    DONT_FAKE_MONOTONIC=1 FAKETIME_DONT_FAKE_MONOTONIC=1 exec $E2E_VMKARTA "\$@"
EOF
    chmod +x "$CASE_DIR/vmkarta_faked_clock"
    E2E_VMKARTA="$CASE_DIR/vmkarta_faked_clock"
    client_in_background --job "$JOB" --checkpoint-period 1
    wait_for "the first checkpoint" has_checkpoints 1
    local step seen
    for step in -3600 +0 +3600; do
        seen=$(checkpoints)
        echo "$step" >"$offset"
        # Two more within the usual wait: a loop held by the step would make none.
        wait_for "two checkpoints after the step to $step s" has_checkpoints $((seen + 2))
    done
    open_gate done
    client_wait
    expect_client_rc 0
    expect_finished 0
    # The time stamps did step: the log holds a line an hour behind another.
    sed -nE 's/^[0-9]{4}-[0-9]{2}-[0-9]{2} ([0-9]{2}):.*/\1/p' "$SLOT/stderr.txt" | sort -u | wc -l |
        awk '{ exit !($1 >= 2) }' || fail "the faked clock did not reach vmkarta"
}

# The client truncates its shared block while the task runs: the runtime
# cuts the block off instead of dying of SIGBUS, takes the client as lost,
# and the driver powers the VM off and asks to run again later.
shrunk_block() {
    job_file "${JOB_BASE[@]}"
    guest_script 'sleep 600'
    client_in_background --job "$JOB" --schedule "when $(gate shrink) shrink_block"
    open_gate_when shrink "the VM running" has_seen_running
    client_wait
    expect_exit_status 0
    grep -q "The client's shared memory file shrank below 8192 bytes - taking the client as lost" \
        "$SLOT/stderr.txt" || fail "the shrunk block was not said"
    expect_log "The task will be retried in 1 day: the client stopped answering."
    expect_command controlvm "$(vm_name)" poweroff
    expect_deferred "86400"
}

# A FIFO in place of the task file is refused at once with a line naming it
# (the task runs standalone, as without one), and so is a FIFO in place of
# the job description: neither holds the task before its first line.
fifo_task_file() {
    job_file "${JOB_BASE[@]}"
    guest_script 'drop done.txt "0\n"; sleep 600'
    mkfifo "$SLOT/init_data.xml"
    standalone
    [ "$CLIENT_RC" = 0 ] || fail "vmkarta ended with $CLIENT_RC"
    grep -q "The init data file 'init_data.xml' is not a regular file; it is not read" "$SLOT/stderr.txt" ||
        fail "the FIFO task file was not named"
    expect_log "The task finished (status 0): the guest reported that its work is done."
}

fifo_job_file() {
    job_file "${JOB_BASE[@]}"
    guest_script 'sleep 600'
    mkfifo "$SLOT/vbox_job.xml"
    (cd "$SLOT" && VBOX_USER_HOME="$VHOME" PATH="$CLIENT_PATH" \
        timeout -s KILL 60 "$E2E_VMKARTA" </dev/null >>"$CLIENT_OUT" 2>&1)
    CLIENT_RC=$?
    [ "$CLIENT_RC" = 148 ] || fail "vmkarta ended with $CLIENT_RC, expected 148 (-108)"
    expect_log "ERROR: VBOX_JOB::parse(): the job file vbox_job.xml is not a regular file; it is not read"
    expect_log "The task failed (status -108): vbox_job.xml is missing or cannot be read."
}

# Checkpoint values a disk error or an old bug can leave are dropped with a
# line each, and the task runs as without them.
bad_checkpoint_values() {
    job_file "${JOB_BASE[@]}"
    guest_script 'drop done.txt "0\n"; sleep 600'
    printf '%s\n' "<vbox_checkpoint>" "<elapsed_time>nan</elapsed_time>" "<cpu_time>-1e308</cpu_time>" \
        "<webapi_port>99999999</webapi_port>" "<remote_desktop_port>0</remote_desktop_port>" \
        "</vbox_checkpoint>" >"$SLOT/vbox_checkpoint.xml"
    standalone
    [ "$CLIENT_RC" = 0 ] || fail "vmkarta ended with $CLIENT_RC"
    local v
    for v in "elapsed_time (nan)" "cpu_time (-1e+308)" "webapi_port (99999999)"; do
        expect_log "NOTE: The checkpoint state's $v is out of range; it is dropped, as if the record lacked it."
    done
    expect_log "The task finished (status 0): the guest reported that its work is done."
}

# A completion file of 5000 bytes, which no guest can make: the job check
# says so, and the task ends at once as a malformed job naming the element.
overlong_completion_file() {
    job_file "<enable_shared_directory/>" "<completion_trigger_file>$(printf 'd%.0s' $(seq 5000))</completion_trigger_file>"
    guest_script 'sleep 600'
    local report
    report=$("$E2E_VMKARTA" --check "$JOB" 2>&1)
    echo "$report" | grep -qF "names a file with a name part of 5000 bytes; file systems allow at most 255" ||
        fail "the check did not refuse the name: $report"
    standalone
    [ "$CLIENT_RC" = 144 ] || fail "vmkarta ended with $CLIENT_RC, expected 144 (-112)"
    expect_log "The task failed (status -112): vbox_job.xml cannot be used: the file name in <completion_trigger_file> has a part longer than 255 bytes, which no file system allows."
    expect_no_command createvm
}

# A million nested elements: the job check answers in under ten seconds of
# CPU time and says where it stopped reading. It takes about a tenth of a
# second, and more than one in a sanitizer build; a walk that goes back
# over the file at each level would take hours. CPU time, so that a busy
# machine does not stretch it.
million_levels_checked() {
    local file="$CASE_DIR/deep.xml" report cpu TIMEFORMAT='%U %S'
    awk 'BEGIN { printf "<vbox_job>\n<os_name>Linux26</os_name>\n"
        for (i = 0; i < 1000000; i++) printf "<a>"; for (i = 0; i < 1000000; i++) printf "</a>"
        printf "\n</vbox_job>\n" }' >"$file"
    cpu=$( { time "$E2E_VMKARTA" --check "$file" >"$CASE_DIR/deep.report" 2>/dev/null; } 2>&1)
    report=$(cat "$CASE_DIR/deep.report")
    echo "$report" | grep -qF "elements nest deeper than 1000 levels here; the check reads no further" ||
        fail "no word of the depth: $(echo "$report" | tail -n 3)"
    echo "$cpu" | awk '{ exit !(NF == 2 && $1 + $2 < 10) }' || fail "the check took '$cpu' s of CPU time (user, system)"
}

run_case killed_after_checkpoint killed_after_checkpoint
run_case killed_three_times killed_three_times
run_case saved_from_outside saved_from_outside
run_case clock_steps clock_steps
run_case shrunk_block shrunk_block
run_case fifo_task_file fifo_task_file
run_case fifo_job_file fifo_job_file
run_case bad_checkpoint_values bad_checkpoint_values
run_case overlong_completion_file overlong_completion_file
run_case million_levels_checked million_levels_checked
finish_cases
