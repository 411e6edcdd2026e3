#!/usr/bin/env bash
# The client emulator and the job description: vmkarta's job check before
# the task starts (findings shown first, --strict refuses), the ends that
# look like success but are not what the job says (named in the summary),
# and the VM of a task it killed or interrupted (powered off and
# unregistered); and the stand-in, which does not start a guest that needs
# the shared folder of a VM without one.
source "$(dirname "$0")/lib/e2e_lib.sh"
e2e_begin kovra_client_job_review

SHARED=("<enable_shared_directory/>" "<completion_trigger_file>done.txt</completion_trigger_file>")

# expect_output TEXT: a line of the emulator's output holds TEXT.
expect_output() {
    grep -qF -- "$1" "$CLIENT_OUT" || fail "the emulator did not say '$1'"
}

# expect_before FIRST SECOND: the emulator said FIRST on an earlier line than SECOND.
expect_before() {
    local a b
    a=$(grep -nF -- "$1" "$CLIENT_OUT" | head -n 1 | cut -d: -f1)
    b=$(grep -nF -- "$2" "$CLIENT_OUT" | head -n 1 | cut -d: -f1)
    [ -n "$a" ] && [ -n "$b" ] && [ "$a" -lt "$b" ] || fail "'$1' is not said before '$2'"
}

expect_summary() {
    [ "$(tail -n 1 "$CLIENT_OUT")" = "kovra_emulated_result_0 $1" ] ||
        fail "summary '$(tail -n 1 "$CLIENT_OUT")', expected 'kovra_emulated_result_0 $1'"
}

# A misspelled tag: the check names it before the start; without a shared
# folder the guest, which writes into it, is not started at all.
misspelled_shared_directory() {
    job_file "<enable_shared_directroy/>" "<completion_trigger_file>done.txt</completion_trigger_file>"
    guest_script 'sleep 1; drop done.txt "0\n"; sleep 300'
    client --job "$JOB"
    expect_before "job check: vbox_job.xml:4: error: <enable_shared_directroy/> is not an element vmkarta reads, so it is ignored: did you mean <enable_shared_directory/>?" \
        "started $E2E_VMKARTA"
    expect_output "job check: vbox_job.xml:5: error: <completion_trigger_file> needs <enable_shared_directory/>"
    expect_client_rc 1
    expect_log_text "VMSetError: The guest program '$SLOT/vm_image.vdi' uses VBOX_SIM_SHARED_DIR, but the VM has no shared folder"
    grep -q 'finished with status 0' "$CLIENT_OUT" && fail "the task passed for a success"
    expect_no_command controlvm
}

# The guest writes its result under another name than the job's.
completion_name_differs() {
    job_file "${SHARED[@]}"
    # Up until the driver saw it running (a VM that is off before the driver's
    # first look is waited for as one that never came online).
    guest_script 'until_seen_running; drop finished.txt "0\n"; exit 0'
    client --job "$JOB"
    expect_client_rc 0
    expect_summary "finished with status 0, but the VM stopped without writing shared/done.txt (shared/ holds: finished.txt)"
}

# The guest fails, and its VM's power-off ends the task as a success.
guest_exits_with_error() {
    job_file
    guest_script 'until_seen_running; exit 3'
    client --job "$JOB"
    expect_client_rc 0
    expect_output "warning: the guest exited with status 3, which the task does not pass on"
    expect_summary "finished with status 0, but the guest exited with status 3, which the task does not pass on (its VM's power-off counts as a normal end)"
}

# A run time meant in minutes: a warning before, and after the run the
# result that is not there.
run_time_in_minutes() {
    job_file "<enable_shared_directory/>" "<job_duration>4</job_duration>"
    guest_script 'sleep 300'
    client --job "$JOB"
    expect_before "job check: vbox_job.xml:5: warning: <job_duration> 4 ends the task 4 seconds after the VM starts" \
        "started $E2E_VMKARTA"
    expect_output "job check: 0 errors, 1 warning"
    expect_client_rc 0
    expect_summary "finished with status 0, but its job_duration of 4 seconds (job_duration counts seconds) ran out and the guest left no result (shared/ holds: nothing)"
}

# Progress written in percent.
progress_above_one() {
    job_file "${SHARED[@]}" "<fraction_done_filename>progress.txt</fraction_done_filename>"
    guest_script 'drop progress.txt "45\n"; sleep 2; drop done.txt "0\n"; sleep 300'
    client --job "$JOB"
    expect_client_rc 0
    expect_summary "finished with status 0, but the guest wrote the progress 45 to shared/progress.txt, above 1 (progress is a fraction from 0 to 1, 0.45 for 45%, so the client showed 100%)"
}

# A sound job that ends as it says: no warning.
sound_job() {
    job_file "${SHARED[@]}"
    guest_script 'sleep 1; drop done.txt "0\n"; sleep 300'
    client --job "$JOB"
    expect_client_rc 0
    expect_output "job check: the job is sound"
    expect_summary "finished with status 0"
    grep -q 'warning:' "$CLIENT_OUT" && fail "a warning for a sound run"
    return 0
}

# A 64-bit guest on a host without hardware virtualisation, refused before
# the task starts.
strict_refuses() {
    job_file "<os_name>Linux26_64</os_name>"
    guest_script 'sleep 300'
    client --job "$JOB" --strict
    expect_client_rc 65
    expect_output 'job check: vbox_job.xml:4: error: <os_name> "Linux26_64" is a 64-bit type, which VirtualBox runs only with hardware virtualisation (VT-x/AMD-V), and VM creation turns that off here: the processor features (from init_data.xml) show neither "vmx" nor "svm"'
    expect_output "kovra_client: the job check found errors: not starting the task (--strict)"
    expect_no_file "$SLOT/stderr.txt"
    [ -z "$(commands | grep -v 'list ostypes')" ] || fail "VirtualBox was used: $(commands)"
}

# The emulator kills the task once its VM runs, as at its time limit: the VM
# is powered off and removed.
kill_removes_the_vm() {
    job_file
    guest_script 'sleep 300'
    client_in_background --job "$JOB" --schedule "when $(gate kill) kill"
    open_gate_when kill "the VM seen running" has_seen_running
    client_wait
    expect_client_rc 4
    expect_output "powered off and unregistered the VM $(vm_name) that the task left running"
    expect_vm_not_registered
    [ -f "$SLOT/vm_image.vdi" ] || fail "the disk image was deleted"
    vbox_query list hdds | grep -qF "$SLOT/vm_image.vdi" && fail "the disk image is still known to VirtualBox"
    return 0
}

# A Ctrl-C: the task quits as asked and keeps its VM for a restart; the
# emulator, which will not restart it, removes the VM.
interrupt_removes_the_vm() {
    job_file
    guest_script 'sleep 300'
    client_in_background --job "$JOB"
    wait_for "the first checkpoint record" test -f "$SLOT/vbox_checkpoint.xml"
    local emulator
    emulator=$(pgrep -P "$CLIENT_PID" -f kovra_client)
    [ -n "$emulator" ] || fail "no emulator process under $CLIENT_PID"
    kill -INT "$emulator"
    client_wait
    expect_client_rc 2
    expect_output "unregistered the VM $(vm_name) that the task left registered (poweroff)"
    expect_vm_not_registered
}

run_case misspelled_shared_directory misspelled_shared_directory
run_case completion_name_differs completion_name_differs
run_case guest_exits_with_error guest_exits_with_error
run_case run_time_in_minutes run_time_in_minutes
run_case progress_above_one progress_above_one
run_case sound_job sound_job
run_case strict_refuses strict_refuses
run_case kill_removes_the_vm kill_removes_the_vm
run_case interrupt_removes_the_vm interrupt_removes_the_vm
finish_cases
