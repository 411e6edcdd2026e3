#!/usr/bin/env bash
# A VM that starts but never comes online: the guest ends at once, so the VM
# is off before the driver's first look. The driver waits its full 300 s for
# the VM to come online and then defers the task. The longest end-to-end
# test by design; it runs alone in its script so that it overlaps the others.
source "$(dirname "$0")/lib/e2e_lib.sh"
e2e_begin driver_online_timeout

never_online() {
    job_file
    guest_script 'exit 0'
    local started ended
    started=$(date +%s)
    client --job "$JOB" --timeout 420
    ended=$(date +%s)
    expect_client_rc 2
    expect_deferred 86400 "VM Hypervisor failed to enter an online state in a timely fashion."
    expect_log "NOTE: VM failed to enter an online state within the timeout period."
    expect_log "  This might be a temporary problem and so this job will be rescheduled for another time."
    expect_log_text "    Hypervisor System Log:"
    expect_vm_registered
    [ $((ended - started)) -ge 300 ] || fail "gave up after $((ended - started)) s, expected 300 s or more"
    expect_no_file "$SLOT/vbox_checkpoint.xml"
}

run_case never_online never_online
finish_cases
