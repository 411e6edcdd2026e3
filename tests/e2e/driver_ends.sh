#!/usr/bin/env bash
# Every way a running task ends: the guest's completion and temporary-exit
# files, the run time over, the guest stopping early or crashing, the guest
# or the host out of memory, the client's abort, and VirtualBox refusing a
# poll, a pause, a resume or a snapshot.
source "$(dirname "$0")/lib/e2e_lib.sh"
e2e_begin driver_ends

TRIGGERS=("<enable_shared_directory/>"
    "<completion_trigger_file>done.txt</completion_trigger_file>"
    "<temporary_exit_trigger_file>later.txt</temporary_exit_trigger_file>")

# Clean-up at the end: the VM is deregistered and its disk deleted.
expect_cleaned_up() {
    expect_command unregistervm "$(vm_name "${1:-}")" --delete
    expect_command closemedium disk "$SLOT/vm_image.vdi" --delete
    expect_no_file "$SLOT/vm_image.vdi"
}

# The guest reads a file copied into "shared" and finishes with a notice
# that quotes it; the VM carries the name made from the result name.
completion_with_notice() {
    echo "checksum 4711" >"$CASE_DIR/input.dat"
    job_file "${TRIGGERS[@]}" "<copy_to_shared>input.dat</copy_to_shared>" \
        "<copy_to_shared>absent.dat</copy_to_shared>"
    guest_script 'sleep 2; drop done.txt "1\n1\nread $(cat "$VBOX_SIM_SHARED_DIR/input.dat")\n"; sleep 300'
    client --job "$JOB" --result e2e_job_7_0 --file "$CASE_DIR/input.dat"
    expect_client_rc 1
    expect_exit_status 1
    expect_finished 1 "read checksum 4711" "" notice
    expect_log "Successfully copied 'input.dat' to the shared directory."
    expect_log "Failed to copy 'absent.dat' to the shared directory."
    expect_log "VM Completion File Detected."
    expect_log_text "VM Completion Message: read checksum 4711
."
    expect_command createvm --name "$(vm_name e2e_job_7_0)"
    expect_cleaned_up e2e_job_7_0
    [ -f "$SLOT/shared/done.txt" ] || fail "the completion file was deleted"
    expect_last_line "The task failed (status 1): the guest reported that its work failed."
}

# Without the notice flag the message is not passed on.
completion_without_notice() {
    job_file "${TRIGGERS[@]}"
    guest_script 'sleep 2; drop done.txt "0\n0\nnot for the user\n"; sleep 300'
    client --job "$JOB"
    expect_client_rc 0
    expect_exit_status 0
    expect_finished 0
    expect_log "VM Completion File Detected."
    expect_cleaned_up
    expect_last_line "The task finished (status 0): the guest reported that its work is done."
}

run_time_over() {
    job_file "<job_duration>4</job_duration>" "$@"
    guest_script 'sleep 300'
    client --job "$JOB"
    expect_client_rc 0
    expect_finished 0
    expect_cleaned_up
    expect_no_log "VM Premature Shutdown Detected."
    # Progress follows the elapsed time up to 1.
    local f
    f=$(fractions)
    echo "$f" | awk 'NR > 1 && $1 + 0 < prev { bad = 1 } { prev = $1 + 0 } END { exit bad }' ||
        fail "progress went back: $(echo $f)"
    [ "$(echo "$f" | tail -n 1)" = 1 ] || fail "last progress $(echo "$f" | tail -n 1), expected 1"
    echo "$f" | awk '$1 > 0.2 && $1 < 0.8 { mid = 1 } END { exit !mid }' ||
        fail "no progress half-way through the run time: $(echo $f)"
}

run_time_over_cern() {
    run_time_over "<enable_cern_dataformat/>"
    expect_file "$SLOT/output" "Work Unit completed!"
}

run_time_over_plain() {
    run_time_over
    expect_no_file "$SLOT/output"
    expect_last_line "The task finished (status 0): its run time of 4 seconds is over."
}

# The guest powers its VM off long before the job's run time is over, once
# the driver watches it (a VM that is off before the driver saw it running is
# waited for as one that never came online).
guest_stops_early() {
    job_file "<job_duration>600</job_duration>"
    guest_script 'until_seen_running; exit 0'
    client --job "$JOB"
    expect_client_rc 1
    expect_exit_status 194
    expect_finished 194
    expect_log "VM Premature Shutdown Detected."
    expect_log_text "    Hypervisor System Log:"
    expect_cleaned_up
    expect_last_line "The task failed (status 194): the VM stopped or crashed before the guest reported its result."
}

# A guest killed by a signal leaves the VM in a guru meditation: premature
# even without a run time.
guest_crashes() {
    job_file
    guest_script 'until_seen_running; kill -KILL $$'
    client --job "$JOB"
    expect_client_rc 1
    expect_finished 194
    expect_log "VM state change detected. (old = 'running', new = 'gurumeditation')"
    expect_log "VM Premature Shutdown Detected."
    expect_cleaned_up
}

# The VM's process is killed from outside: VirtualBox calls the VM aborted,
# a crash even without a run time.
vm_process_killed() {
    job_file
    guest_script 'sleep 300'
    client_in_background --job "$JOB"
    wait_for "the first checkpoint record" test -f "$SLOT/vbox_checkpoint.xml"
    local pid
    pid=$(sed -n "s/.*Successfully started VM. (PID = '\([0-9]*\)')$/\1/p" "$SLOT/stderr.txt")
    [ -n "$pid" ] || fail "no VM process id logged"
    kill -KILL "$pid"
    client_wait
    expect_client_rc 1
    expect_finished 194
    expect_log "VM state change detected. (old = 'running', new = 'aborted')"
    expect_log "VM Premature Shutdown Detected."
    expect_cleaned_up
}

# Without a run time a VM that stops is a normal end.
vm_exits() {
    job_file
    guest_script 'until_seen_running; exit 0'
    client --job "$JOB"
    expect_client_rc 0
    expect_finished 0
    expect_log "Virtual machine exited."
    expect_no_log "VM Premature Shutdown Detected."
    expect_log_text "    Hypervisor System Log:"
    expect_no_log_text "    VM Startup Log:"
    expect_cleaned_up
    expect_last_line "The task finished (status 0): the guest shut the VM down."
}

# The client aborts the task while the VM runs.
aborted() {
    job_file
    guest_script 'sleep 300'
    client_in_background --job "$JOB" --schedule "when $(gate abort) abort"
    open_gate_when abort "the VM seen running" has_seen_running
    client_wait
    expect_client_rc 1
    expect_exit_status 194
    expect_finished 194
    expect_log_text "    Hypervisor System Log:"
    expect_cleaned_up
    expect_last_line "The task failed (status 194): the client aborted it."
}

# The snapshot and the checkpoint are taken, the VM is powered off but stays
# registered, the trigger file is removed, and the reason is shown. The
# guest asks once the loop has counted four seconds of its run time.
temporary_exit_with_notice() {
    job_file "${TRIGGERS[@]}"
    guest_script 'burn; until_gate later; drop later.txt "120\n1\nBack in two minutes\n"; sleep 300'
    client_in_background --job "$JOB"
    open_gate_when later "four progress reports" has_reported 1 4
    client_wait
    expect_client_rc 2
    expect_exit_status 0
    expect_deferred 120 "Back in two minutes" "" notice
    expect_log "VM Temporary Exit File Detected."
    expect_log_text "VM Temporary Exit Message: Back in two minutes
."
    expect_no_file "$SLOT/shared/later.txt"
    expect_command snapshot "$(vm_name)" take kovra_
    expect_command controlvm "$(vm_name)" poweroff
    [ "$(vm_state)" = poweroff ] || fail "VM is '$(vm_state)', expected poweroff"
    local elapsed
    elapsed=$(xml_value "$SLOT/vbox_checkpoint.xml" elapsed_time)
    awk -v e="$elapsed" 'BEGIN { exit !(e >= 3) }' || fail "checkpoint elapsed time $elapsed, expected 3 or more"
    expect_no_command unregistervm
    expect_last_line "The task will be retried in 2 minutes: the guest asked for it: Back in two minutes."
}

temporary_exit_plain() {
    job_file "${TRIGGERS[@]}"
    guest_script 'sleep 2; drop later.txt "60\n0\n"; sleep 300'
    client --job "$JOB"
    expect_client_rc 2
    expect_deferred 60
    expect_log "VM Temporary Exit File Detected."
    expect_vm_registered
}

# The guest's own log says it ran out of memory.
guest_out_of_memory() {
    job_file
    guest_script 'sleep 2; echo "job failed: EXIT_OUT_OF_MEMORY"; sleep 300'
    client --job "$JOB"
    expect_client_rc 1
    expect_exit_status 205
    expect_finished 205
    expect_log "ERROR: VM reports there is not enough memory to finish the task."
    expect_log_text "    Hypervisor System Log:"
    expect_command controlvm "$(vm_name)" poweroff
    [ "$(vm_state)" = poweroff ] || fail "VM is '$(vm_state)', expected poweroff"
    expect_last_line "The task failed (status 205): the guest ran out of memory."
}

# VirtualBox logs that it could not allocate memory, and the VM stops once
# the driver, which reads the VM's log only while the VM runs, has read it.
host_out_of_memory() {
    job_file "<job_duration>600</job_duration>"
    guest_script 'until_seen_running
echo "00:00:02.000000 PGM: Failed to allocate guest memory (VERR_NO_MEMORY)" >>"$VBOX_SIM_VM_LOG"
until_log_read; exit 0'
    client --job "$JOB"
    expect_client_rc 2
    expect_deferred 86400 "VM Hypervisor was unable to allocate enough memory."
    expect_log "NOTE: VirtualBox has failed to allocate enough memory to continue."
    expect_log "  This might be a temporary problem and so this job will be rescheduled for another time."
    expect_no_log "VM Premature Shutdown Detected."
    expect_vm_registered
    expect_last_line "The task will be retried in 1 day: VirtualBox ran out of memory for the VM."
}

# One state query fails once the VM is online.
poll_not_answered() {
    job_file
    guest_script 'sleep 300'
    client_in_background --job "$JOB"
    wait_for "the first checkpoint record" test -f "$SLOT/vbox_checkpoint.xml"
    add_fault "fail count=1 showvminfo"
    client_wait
    expect_client_rc 2
    expect_deferred 86400 "VM job unmanageable, restarting later."
    expect_log "ERROR: Vmkarta lost communication with VirtualBox, rescheduling task for a later time."
    expect_command controlvm "$(vm_name)" poweroff
    [ "$(vm_state)" = poweroff ] || fail "VM is '$(vm_state)', expected poweroff"
    expect_last_line "The task will be retried in 1 day: VirtualBox stopped answering or refused an operation on the VM."
}

# VirtualBox keeps the VM's session locked when the client suspends the
# running task.
pause_refused() {
    faults "fail count=* code=0x80BB0007 controlvm pause"
    job_file
    guest_script 'sleep 300'
    client_in_background --job "$JOB" --schedule "when $(gate suspend) suspend"
    open_gate_when suspend "the VM seen running" has_seen_running
    client_wait
    expect_client_rc 2
    expect_deferred 86400 "VM job unmanageable, restarting later."
    expect_log "ERROR: VM task failed to pause, rescheduling task for a later time."
    [ "$(count_commands controlvm "$(vm_name)" pause)" = 6 ] || fail "pause not tried 6 times"
    expect_command controlvm "$(vm_name)" poweroff
}

# The pause succeeds, the resume is refused: the client suspends the running
# task and resumes it once the pause was made and the refusal is in place.
resume_refused() {
    job_file
    guest_script 'sleep 300'
    client_in_background --job "$JOB" --schedule "when $(gate suspend) suspend, when $(gate resume) resume"
    open_gate_when suspend "the VM seen running" has_seen_running
    wait_for "the pause" has_command controlvm "$(vm_name)" pause
    add_fault "fail count=* code=0x80BB0007 controlvm resume"
    open_gate resume
    client_wait
    expect_client_rc 2
    expect_deferred 86400 "VM job unmanageable, restarting later."
    expect_log "ERROR: VM task failed to resume, rescheduling task for a later time."
    expect_command controlvm "$(vm_name)" poweroff
}

# The first checkpoint is due early (client period 1 s, job interval 1 s,
# the image's date fixes the offset), and the snapshot fails.
checkpoint_refused() {
    faults "fail count=* snapshot take"
    job_file "<minimum_checkpoint_interval>1</minimum_checkpoint_interval>"
    guest_script 'sleep 300'
    client --job "$JOB" --checkpoint-period 1
    expect_client_rc 2
    expect_deferred 86400 "VM job unmanageable, restarting later."
    expect_log "ERROR: Checkpoint maintenance failed, rescheduling task for a later time. (-2147467259)"
    expect_command controlvm "$(vm_name)" poweroff
    expect_no_log "Checkpoint completed."
}

run_case completion_with_notice completion_with_notice
run_case completion_without_notice completion_without_notice
run_case run_time_over_cern run_time_over_cern
run_case run_time_over_plain run_time_over_plain
run_case guest_stops_early guest_stops_early
run_case guest_crashes guest_crashes
run_case vm_process_killed vm_process_killed
run_case vm_exits vm_exits
run_case aborted aborted
run_case temporary_exit_with_notice temporary_exit_with_notice
run_case temporary_exit_plain temporary_exit_plain
run_case guest_out_of_memory guest_out_of_memory
run_case host_out_of_memory host_out_of_memory
run_case poll_not_answered poll_not_answered
run_case pause_refused pause_refused
run_case resume_refused resume_refused
run_case checkpoint_refused checkpoint_refused
finish_cases
