#!/usr/bin/env bash
# vmkarta against the VirtualBox that volunteers install today, played by the
# stand-in's release profiles: a 7.2.6 whose per-user helper still prints
# Russian labels, a 7.1 on a Russian desktop session (the locale every
# VBoxManage gets keeps its output English), and a 7.1 host whose BIOS
# switched VT-x off.
source "$(dirname "$0")/lib/e2e_lib.sh"
e2e_begin vbox_current_releases

GUEST_ADDITIONS="$BUILD_DIR/sim/share/VBoxGuestAdditions.iso"

# A job that needs every piece discovery finds: bridged networking, the
# remote desktop and the guest additions image (attached to every VM).
networked_job() {
    job_file "<enable_network/>" "<network_bridged_mode/>" "<enable_remotedesktop/>" \
        "<enable_shared_directory/>" "<completion_trigger_file>done.txt</completion_trigger_file>"
    guest_script 'sleep 2; drop done.txt "0\n0\n"; sleep 300'
}

# The task ran to its end on the VM it built.
expect_completed() {
    expect_client_rc 0
    expect_exit_status 0
    expect_finished 0
    expect_no_log_text "Communication with VM Hypervisor failed."
    expect_log "Setting Bridged Interface. (en0)"
    expect_command modifyvm "$(vm_name)" --bridgeadapter1 en0
    expect_log "Adding VirtualBox Guest Additions to VM."
    commands | grep -qF -- "--medium $GUEST_ADDITIONS" || fail "the guest additions image was not attached"
    expect_command modifyvm "$(vm_name)" --vrde on
    expect_no_log "Required extension pack not installed, remote desktop not enabled."
    expect_log "VM Completion File Detected."
    expect_vm_not_registered
}

# 7.2.6 with translated labels: the readers take the Russian forms, and the
# remote desktop uses the server built into VirtualBox.
translated_7_2_6() {
    faults "profile 7.2.6" "language ru" "bridgedifs en0,en1"
    networked_job
    client --job "$JOB"
    expect_completed
    expect_log "Detected: VirtualBox VboxManage Interface (Version: 7.2.6r172322)"
    expect_log "Using the remote desktop server built into VirtualBox."
    expect_no_command list extpacks
    # What the readers were given really was translated.
    grep -qF "Число процессоров:" "$SLOT/vbox_trace.txt" || fail "list hostinfo was not translated"
    grep -qF "ISO Дополнений Гостевой ОС по умолчанию:" "$SLOT/vbox_trace.txt" ||
        fail "list systemproperties was not translated"
    grep -qF "Имя:             en0" "$SLOT/vbox_trace.txt" || fail "list bridgedifs was not translated"
}

# 7.1 on a Russian desktop session: VBoxManage translates as its locale
# asks, but vmkarta gives every VBoxManage a C locale and no LANGUAGE. The
# extension pack is found under its new name.
russian_session_7_1() {
    faults "profile 7.1.12" "language auto" "bridgedifs en0"
    networked_job
    LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8 LANGUAGE=ru client --job "$JOB"
    expect_completed
    expect_log "Detected: VirtualBox VboxManage Interface (Version: 7.1.12r169651)"
    expect_command list extpacks
    expect_no_log "Using the remote desktop server built into VirtualBox."
    grep -qF "Processor count:" "$SLOT/vbox_trace.txt" || fail "list hostinfo did not answer in English"
    if grep -qF "Число" "$SLOT/vbox_trace.txt"; then fail "VBoxManage answered in Russian"; fi
}

# VT-x switched off in the BIOS, in the words of VirtualBox 5.0 and later:
# the task ends with the BIOS note, -148 and its VM removed, without the
# hypervisor log dump.
vtx_disabled_7_1() {
    faults "profile 7.1.12" \
        'powerup_fail count=* "VT-x is disabled in the BIOS for all CPU modes (VERR_VMX_MSR_ALL_VMX_DISABLED)"'
    job_file
    guest_script 'sleep 60'
    client --job "$JOB"
    expect_client_rc 1
    expect_exit_status 108
    expect_finished -148
    expect_log "VM failed to start."
    expect_log_text "VT-x is disabled in the BIOS for all CPU modes (VERR_VMX_MSR_ALL_VMX_DISABLED)"
    expect_bios_note
    expect_no_log_text "Hypervisor System Log:"
    expect_command unregistervm "$(vm_name)" --delete
    expect_vm_not_registered
}

run_case translated_7_2_6 translated_7_2_6
run_case russian_session_7_1 russian_session_7_1
run_case vtx_disabled_7_1 vtx_disabled_7_1
finish_cases
