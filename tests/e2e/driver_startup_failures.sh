#!/usr/bin/env bash
# vmkarta's start-up ends before the VM runs: VirtualBox missing, unreadable,
# too old or not ready, a sandboxed client asking for a VM window, a missing
# or malformed job file, a task whose run time is already used up; and the
# cases where start-up goes on: a "shared" that is a file, no task file.
source "$(dirname "$0")/lib/e2e_lib.sh"
e2e_begin driver_startup_failures

# Nothing of the VM may have been touched after the readiness check.
expect_no_vm_commands() {
    expect_no_command showvminfo
    expect_no_command createvm
    expect_no_command startvm
}

missing_hypervisor() {
    mkdir -p "$CASE_DIR/empty_bin"
    CLIENT_PATH="$CASE_DIR/empty_bin"
    job_file
    guest_script 'sleep 60'
    client --job "$JOB"
    expect_client_rc 2
    expect_exit_status 0
    expect_deferred 86400 "Detection of VM Hypervisor failed."
    expect_log "Could not detect VM Hypervisor. Rescheduling execution for a later date."
    expect_last_line "The task will be retried in 1 day: VirtualBox was not found, or it did not tell its version."
}

# The version query is retried like every failing query before giving up.
version_unreadable() {
    faults "fail count=* --version"
    job_file
    guest_script 'sleep 60'
    client --job "$JOB"
    expect_client_rc 2
    expect_deferred 86400 "Detection of VM Hypervisor failed."
    expect_log "Could not detect VM Hypervisor. Rescheduling execution for a later date."
    [ "$(count_commands --version)" = 6 ] || fail "--version run $(count_commands --version) times, expected 6"
    expect_no_command list hostinfo
}

# A sandboxed client keeps VirtualBox's state beside the project directory.
sandbox_with_vm_window() {
    job_file
    guest_script 'sleep 60'
    client --job "$JOB" --sandbox --window --project-dir "$CASE_DIR/projects/example"
    expect_client_rc 2
    expect_deferred 86400 "Incompatible configuration detected."
    expect_log "Detected: Sandbox Configuration Enabled"
    expect_log "Invalid configuration detected."
    expect_log "NOTE: KOVRA cannot be installed as a service and run VirtualBox in headfull mode at the same time."
    grep -q $'\t--version$' "$CASE_DIR/projects/virtualbox/VBoxManage.invocations" 2>/dev/null ||
        fail "VirtualBox was not asked for its version with the sandbox's VBOX_USER_HOME"
    expect_no_vm_commands
}

incompatible_version() {
    faults "version $1"
    job_file
    guest_script 'sleep 60'
    client --job "$JOB"
    expect_client_rc 2
    expect_deferred 86400 "Incompatible version of VirtualBox detected; please upgrade." notice
    expect_log "Detected: VirtualBox VboxManage Interface (Version: $1)"
    expect_log "Incompatible version of VirtualBox detected. Please upgrade to a later version."
    expect_no_command list hostinfo
}

# A release that merely resembles a refused one passes the gate: start-up goes
# on to the job file, whose absence then ends the task.
compatible_version() {
    faults "version $1"
    guest_script 'sleep 60'
    client
    expect_no_log "Incompatible version of VirtualBox detected. Please upgrade to a later version."
    expect_finished -108
    expect_command list hostinfo
}

not_ready() {
    faults "hostinfo $1"
    job_file
    guest_script 'sleep 60'
    client --job "$JOB"
    expect_client_rc 2
    expect_deferred 86400 "$2"
    expect_log "Could not communicate with VM Hypervisor. Rescheduling execution for a later date."
    expect_log "$3"
    expect_no_vm_commands
}

job_missing() {
    guest_script 'sleep 60'
    client
    expect_client_rc 1
    expect_exit_status 148
    expect_finished -108
    expect_log "ERROR: Cannot parse job file: -108"
    expect_log_text "VBOX_JOB::parse(): can't open job file"
    expect_no_vm_commands
}

# A job file cut off before its closing tag.
job_malformed() {
    printf '<vbox_job>\n  <os_name>Linux26</os_name>\n  <job_duration>5</job_duration>\n' >"$JOB"
    guest_script 'sleep 60'
    client --job "$JOB"
    expect_client_rc 1
    expect_exit_status 144
    expect_finished -112
    expect_log "ERROR: Cannot parse job file: -112"
    expect_no_vm_commands
    expect_last_line "The task failed (status -112): vbox_job.xml is malformed; \"vmkarta --check\" in the slot shows where."
}

# The checkpoint says the task has already run longer than the job's run
# time: the program returns 197 at once, reports nothing to the client and
# leaves the VM alone; its log closes with the sentence that says so.
time_limit_already_reached() {
    job_file "<job_duration>10</job_duration>"
    guest_script 'sleep 60'
    printf '<vbox_checkpoint>\n    <elapsed_time>10.500000</elapsed_time>\n    <cpu_time>3.000000</cpu_time>\n    <webapi_port>0</webapi_port>\n    <remote_desktop_port>0</remote_desktop_port>\n</vbox_checkpoint>\n' \
        >"$SLOT/vbox_checkpoint.xml"
    client --job "$JOB"
    expect_client_rc 3
    expect_exit_status 197
    expect_no_file "$SLOT/kovra_finish_called"
    expect_no_file "$SLOT/kovra_temporary_exit"
    expect_no_vm_commands
    expect_no_command snapshot
    [ "$(xml_value "$SLOT/vbox_checkpoint.xml" elapsed_time)" = 10.500000 ] ||
        fail "the checkpoint was rewritten"
    expect_last_line "The task failed (exit status 197): earlier runs already used its run time of 10 seconds."
}

# Exactly at the limit the VM is started; the first pass then finds the run
# time over and the task ends normally.
time_limit_just_reached() {
    job_file "<job_duration>10</job_duration>"
    guest_script 'sleep 60'
    printf '<vbox_checkpoint>\n    <elapsed_time>10.000000</elapsed_time>\n    <cpu_time>0.000000</cpu_time>\n    <webapi_port>0</webapi_port>\n    <remote_desktop_port>0</remote_desktop_port>\n</vbox_checkpoint>\n' \
        >"$SLOT/vbox_checkpoint.xml"
    client --job "$JOB"
    expect_client_rc 0
    expect_finished 0
    expect_command startvm "$(vm_name)"
    expect_no_command snapshot "$(vm_name)" restorecurrent
    expect_command unregistervm "$(vm_name)" --delete
    expect_no_file "$SLOT/output"
}

# "shared" that is not a directory is reported, and start-up goes on to
# build and start the VM (whose guest stops once the driver watches it).
shared_is_a_file() {
    echo "not a directory" >"$CASE_DIR/shared"
    job_file "<enable_shared_directory/>"
    guest_script 'until_seen_running'
    client --job "$JOB" --file "$CASE_DIR/shared=shared"
    expect_log "ERROR: 'shared' exists but is not a directory."
    expect_command createvm --name "$(vm_name)"
    [ -f "$SLOT/shared" ] || fail "'shared' was replaced"
}

# "shared" is a link to nowhere: no directory can be made under that name,
# and none may be made through the link. Either complaint is logged, and
# start-up goes on.
shared_dangling_link() {
    ln -s "$CASE_DIR/nowhere/shared" "$SLOT/shared"
    job_file "<enable_shared_directory/>"
    guest_script 'until_seen_running'
    client --job "$JOB"
    log_lines | grep -qx "ERROR: couldn't created shared directory: .*\.\|ERROR: 'shared' exists but is not a directory\." ||
        fail "no complaint about 'shared'"
    [ ! -e "$CASE_DIR/nowhere" ] || fail "a directory was made through the link"
    expect_command createvm --name "$(vm_name)"
}

# Without a task file the runtime runs standalone: the VM gets the standalone
# name and a window (no "--type headless"), and the defaults serve.
no_task_file() {
    job_file "<enable_shared_directory/>" "<completion_trigger_file>done</completion_trigger_file>"
    guest_script 'sleep 2; drop done "0\n0\n"; sleep 60'
    standalone
    [ "$CLIENT_RC" = 0 ] || fail "exit status $CLIENT_RC, expected 0"
    expect_file "$SLOT/kovra_finish_called" 0
    expect_log "Detected: Headless Mode Disabled"
    expect_command createvm --name kovra_standalone --basefolder "$SLOT"
    commands | grep -qxF "startvm kovra_standalone" || fail "the standalone VM was not started with a window"
}

run_case missing_hypervisor missing_hypervisor
run_case version_unreadable version_unreadable
run_case sandbox_with_vm_window sandbox_with_vm_window
run_case version_4.2.6 incompatible_version 4.2.6
run_case version_4.2.18 incompatible_version 4.2.18r87498
run_case version_4.3.0 incompatible_version 4.3.0_OSE
run_case version_4.3.10 compatible_version 4.3.10r93012
run_case version_4.2.16 compatible_version 4.2.16
run_case hostinfo_empty not_ready empty "Communication with VM Hypervisor failed." \
    "WARNING: Communication with VM Hypervisor failed. (Possibly Out of Memory)."
run_case hostinfo_without_processors not_ready noprocessorcount "Communication with VM Hypervisor failed." \
    "WARNING: Communication with VM Hypervisor failed."
run_case kernel_module_missing not_ready warning "Please update/recompile VirtualBox kernel drivers." \
    "WARNING: Please update/recompile VirtualBox kernel drivers."
run_case job_missing job_missing
run_case job_malformed job_malformed
run_case time_limit_already_reached time_limit_already_reached
run_case time_limit_just_reached time_limit_just_reached
run_case shared_is_a_file shared_is_a_file
run_case shared_dangling_link shared_dangling_link
run_case no_task_file no_task_file
finish_cases
