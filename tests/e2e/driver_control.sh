#!/usr/bin/env bash
# The client's suspend and resume: the VM is paused and resumed with the
# task, no elapsed time is counted while it is suspended, and a quit is
# obeyed while suspended.
source "$(dirname "$0")/lib/e2e_lib.sh"
e2e_begin driver_control

# "t fraction" of each status report of the loop.
timed_fractions() {
    grep '"event":"status"' "$EVENTS" | grep -v '"other_pid"' |
        sed -n 's/^{"t":\([0-9.]*\),.*"fraction_done":\([-0-9.e+]*\).*/\1 \2/p'
}

# The suspension follows a few progress reports and lasts about seven
# seconds: the VM is paused, the guest stands still, and the run time does
# not count it.
suspend_and_resume() {
    job_file "<enable_shared_directory/>" "<job_duration>12</job_duration>"
    guest_script 'ticker 1000'
    client_in_background --job "$JOB" --schedule "when $(gate suspend) suspend, when $(gate resume) resume"
    open_gate_when suspend "three progress reports" has_reported 1 3
    suspended_then_resumed
    # Progress is elapsed time over the run time: it must not jump across the
    # suspension, which shows as a gap of several seconds between reports.
    local tf
    tf=$(timed_fractions)
    echo "$tf" | awk 'NR > 1 && $2 - pf > 0.26 { bad = 1 } NR > 1 && $1 - pt >= 5 { gap = 1 }
        { pt = $1; pf = $2 } END { exit bad || !gap }' ||
        fail "progress across the suspension: $(echo $tf)"
    [ "$(echo "$tf" | tail -n 1 | cut -d' ' -f2)" = 1 ] || fail "progress did not reach 1: $(echo $tf)"
}

# The client suspends the running task and asks it to quit once it is paused.
quit_while_suspended() {
    job_file
    guest_script 'sleep 300'
    client_in_background --job "$JOB" --schedule "when $(gate suspend) suspend, when $(gate quit) quit"
    open_gate_when suspend "the VM seen running" has_seen_running
    open_gate_when quit "the pause" has_command controlvm "$(vm_name)" pause
    client_wait
    expect_client_rc 2
    expect_deferred 86400
    expect_command controlvm "$(vm_name)" pause
    expect_command controlvm "$(vm_name)" poweroff
    expect_no_command controlvm "$(vm_name)" resume
    [ "$(vm_state)" = poweroff ] || fail "VM is '$(vm_state)', expected poweroff"
}

run_case suspend_and_resume suspend_and_resume
run_case quit_while_suspended quit_while_suspended
finish_cases
