#!/usr/bin/env bash
# The Windows programs under wine when VirtualBox or the task fails: a
# VBoxManage that never returns is ended at its time limit and the task
# deferred; vmkarta killed right after it started the VM is started again
# in the same slot and completes, leaving nothing registered.
source "$(dirname "$0")/lib/wine_e2e_lib.sh"
e2e_begin windows_faults

# Time limits of 3 s for reads and 6 s for the rest (instead of 60 and 900).
export VMKARTA_TEST_COMMAND_LIMITS=3,6

# VBoxManage.exe processes of this case that still run.
vboxmanage_running() {
    local p
    for p in /proc/[0-9]*; do
        tr '\0' '\n' <"$p/cmdline" 2>/dev/null | grep -q 'VBoxManage\.exe' || continue
        tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qxF "VBOX_USER_HOME=$(winpath "$VHOME")" && echo "${p#/proc/}"
    done
    return 0
}

# The loop's state query hangs, and every one after it would: the task is
# deferred as one whose VM can no longer be managed, the hung command ended
# at its limit and never run again, none of its VBoxManage left running.
vboxmanage_hangs() {
    job_file "<enable_shared_directory/>" "<completion_trigger_file>done.txt</completion_trigger_file>"
    guest_script 'burn; sleep 600'
    client_in_background --job "$(winpath "$JOB")"
    wait_for "the VM seen running" has_seen_running
    local from
    from=$(date +%s)
    add_fault "hang count=* showvminfo"
    client_wait
    expect_client_rc 2
    expect_deferred 86400 "VM job unmanageable, restarting later."
    expect_log_text "ERROR: VBoxManage did not finish within its time limit of 3 seconds and was ended."
    [ "$(tr -d '\r' <"$SLOT/stderr.txt" | grep -c "did not finish within its time limit")" = 1 ] ||
        fail "a hung state query was run again"
    expect_log "ERROR: Vmkarta lost communication with VirtualBox, rescheduling task for a later time."
    local took=$(($(date +%s) - from))
    [ "$took" -le 30 ] || fail "the task ended ${took} s after the hung command began"
    [ -f "$SLOT/vm_image.vdi" ] || fail "the disk image was deleted"
    local left
    left=$(vboxmanage_running)
    [ -z "$left" ] || fail "VBoxManage.exe still running: $left"
}

# vmkarta is killed (by the stand-in's kill_caller rule) right after
# "startvm" did its work; the emulator starts it again, as a client does
# after a crash, and the task completes with nothing left registered.
killed_mid_start() {
    job_file "<enable_shared_directory/>" "<completion_trigger_file>done.txt</completion_trigger_file>" \
        "<minimum_checkpoint_interval>1</minimum_checkpoint_interval>"
    guest_script 'burn; ticker 8; drop done.txt "0\n"; sleep 600'
    faults "kill_caller startvm"
    client --job "$(winpath "$JOB")" --restarts 4 --restart-killed
    expect_client_rc 0
    [ "$(exit_status_of_run 1)" = "signal 9" ] || fail "run 1 ended with '$(exit_status_of_run 1)', not killed"
    [ "$(run_commands 1 | tail -n 1)" = "startvm $(vm_name) --type headless" ] ||
        fail "run 1 did not end at the VM's start: $(run_commands 1 | tail -n 1)"
    expect_finished 0
    local what left
    for what in vms hdds; do
        left=$(vbox_query list "$what")
        [ -z "$left" ] || fail "still registered ($what): $left"
    done
}

run_case vboxmanage_hangs vboxmanage_hangs
run_case killed_mid_start killed_mid_start
finish_cases
