#!/usr/bin/env bash
# The VirtualBox failures volunteers hit most, in VirtualBox's own words as
# the stand-in prints them: a kernel driver that is missing or stale, another
# hypervisor holding VT-x or AMD-V (KVM, Hyper-V), a host short of memory at
# power-up, each where VirtualBox shows it (before any VM exists, in the VM
# log, in startvm's output alone); and two that let the VM run: a remote
# desktop VirtualBox could not start, and the Hyper-V fallback. One row a
# case, all run in parallel: the end, whether a VM was made, the note and the
# last line of stderr.txt, which names the cause.
source "$(dirname "$0")/lib/e2e_lib.sh"
e2e_begin driver_host_failures

DRIVER_REASON="Please update/recompile VirtualBox kernel drivers."
DRIVER_SENTENCE="The task will be retried in 1 day: VirtualBox's kernel driver is missing or does not match the running kernel; as root, \"/sbin/vboxconfig\" usually mends it (with Secure Boot, its modules must be signed first)."
HYPERVISOR_REASON="Forign VM Hypervisor locked hardware acceleration features."
KVM_SENTENCE="The task will be retried in 1 day: another hypervisor, KVM, holds the processor's virtualisation features (VT-x/AMD-V); stopping its VMs and unloading its modules (as root, \"modprobe -r kvm_intel\" or \"modprobe -r kvm_amd\") frees them."
HYPER_V_SENTENCE="The task will be retried in 1 day: Windows' Hyper-V holds the processor's virtualisation features (VT-x/AMD-V), as it does while WSL2, Memory Integrity (Core Isolation), the Virtual Machine Platform or Windows Sandbox is on; turning them off (or, as administrator, \"bcdedit /set hypervisorlaunchtype off\") and restarting the computer frees them."
MEMORY_REASON="VM Hypervisor was unable to allocate enough memory to start VM."
MEMORY_SENTENCE="The task will be retried in 1 day: this computer had too little free memory for the VM."
DETAILS='VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component ConsoleWrap, interface IConsole\n'
DETAILS_WINDOWS='VBoxManage.exe: error: Details: code E_FAIL (0x80004005), component ConsoleWrap, interface IConsole\n'

# before_creation REASON SENTENCE RULE...: VirtualBox already shows the cause
# before any VM is made: the task defers without creating one.
before_creation() {
    local reason=$1 sentence=$2
    shift 2
    faults "$@"
    job_file
    guest_script 'sleep 60'
    client --job "$JOB"
    expect_client_rc 2
    expect_exit_status 0
    expect_deferred 86400 "$reason"
    expect_no_command createvm
    expect_no_command startvm
    expect_vm_not_registered
    expect_last_line "$sentence"
}

# at_start REASON NOTE SENTENCE RULE...: the start fails; the task defers
# with the VM left registered for the next run, the note in the log.
at_start() {
    local reason=$1 note=$2 sentence=$3
    shift 3
    faults "$@"
    job_file
    guest_script 'sleep 60'
    client --job "$JOB"
    expect_client_rc 2
    expect_exit_status 0
    expect_deferred 86400 "$reason"
    expect_command startvm "$(vm_name)"
    expect_vm_registered
    expect_no_command unregistervm
    expect_log_text "$note"
    expect_no_log_text "your processor does not support the required feature"
    expect_last_line "$sentence"
}

# runs_on NOTE RULE...: the VM runs to the guest's end; NOTE is logged once.
runs_on() {
    local note=$1
    shift
    faults "$@"
    job_file "<enable_remotedesktop/>" "<enable_shared_directory/>" \
        "<completion_trigger_file>done.txt</completion_trigger_file>"
    guest_script 'sleep 3; drop done.txt "0\n0\n"; sleep 300'
    client --job "$JOB"
    expect_client_rc 0
    expect_exit_status 0
    expect_finished 0
    [ "$(grep -cF -- "$note" "$SLOT/stderr.txt")" = 1 ] || fail "'$note' not logged exactly once"
    expect_last_line "The task finished (status 0): the guest reported that its work is done."
}

# remote_desktop_not_started RULE...: as runs_on, and no address announced.
remote_desktop_not_started() {
    runs_on "NOTE: VirtualBox could not start the VM's remote desktop (VRDE: VirtualBox Remote Desktop Extension is not available); no remote desktop address is announced." "$@"
    expect_command modifyvm "$(vm_name)" --vrde on
    expect_no_log_text "Detected: Remote Desktop Enabled"
    if grep -qF '"remote_desktop_addr"' "$EVENTS"; then fail "a remote desktop address was announced"; fi
}

DRIVER_NOTE="   NOTE: VirtualBox's kernel driver is not loaded, or it was built for another kernel."
KVM_NOTE="   NOTE: VirtualBox hypervisor reports that another hypervisor has locked the hardware acceleration"
HYPER_V_NOTE="   NOTE: VirtualBox reports that Windows' Hyper-V holds the hardware acceleration for virtual"
MEMORY_NOTE="   NOTE: VirtualBox has failed to allocate enough memory to start the configured virtual machine."

# The kernel driver: Debian's and Ubuntu's warning before every answer, then
# each text the VM's process leaves when it dies at start.
run_case ubuntu_driver_warning before_creation "$DRIVER_REASON" "$DRIVER_SENTENCE" "driver_warning ubuntu"
run_case driver_not_installed at_start "$DRIVER_REASON" "$DRIVER_NOTE" "$DRIVER_SENTENCE" \
    'startup_death count=* "Kernel driver not installed (rc=-1908)"'
run_case driver_enoent at_start "$DRIVER_REASON" "$DRIVER_NOTE" "$DRIVER_SENTENCE" \
    'startup_death count=* "VERR_VM_DRIVER_NOT_INSTALLED (-1908) - The support driver is not installed. On linux, open returned ENOENT."'
run_case driver_version_mismatch at_start "$DRIVER_REASON" "$DRIVER_NOTE" "$DRIVER_SENTENCE" \
    'startup_death count=* "VERR_VM_DRIVER_VERSION_MISMATCH (-1912)"'
run_case driver_not_accessible at_start "$DRIVER_REASON" "$DRIVER_NOTE" "$DRIVER_SENTENCE" \
    'startup_death count=* "Error -1909 in suplibOsInit!\nKernel driver not accessible"'
run_case driverless_7_2 at_start "$DRIVER_REASON" "$DRIVER_NOTE" "$DRIVER_SENTENCE" "profile 7.2.6" \
    'startup_death count=* "rc=VERR_SUP_DRIVERLESS\nPower up failed (vrc=VERR_SUP_DRIVERLESS, hrc=NS_ERROR_FAILURE (0X80004005))"'

# KVM holding VT-x (startvm's words, the VM log's) and AMD-V.
run_case kvm_vt_x at_start "$HYPERVISOR_REASON" "$KVM_NOTE" "$KVM_SENTENCE" \
    "fail count=* output=\"VBoxManage: error: VT-x is being used by another hypervisor (VERR_VMX_IN_VMX_ROOT_MODE).\nVBoxManage: error: VirtualBox can't operate in VMX root mode. Please disable the KVM kernel extension, recompile your kernel and reboot (VERR_VMX_IN_VMX_ROOT_MODE)\n$DETAILS\" startvm"
run_case kvm_vt_x_log at_start "$HYPERVISOR_REASON" "$KVM_NOTE" "$KVM_SENTENCE" \
    'startup_death count=* "Power up failed (vrc=VERR_VMX_IN_VMX_ROOT_MODE, rc=NS_ERROR_FAILURE (0X80004005))"'
run_case kvm_amd_v at_start "$HYPERVISOR_REASON" "$KVM_NOTE" "$KVM_SENTENCE" "profile 7.1.12" \
    "fail count=* output=\"VBoxManage: error: VirtualBox can't enable the AMD-V extension. Please disable the KVM kernel extension, recompile your kernel and reboot (VERR_SVM_IN_USE).\n$DETAILS\" startvm"

# Hyper-V, in startvm's output alone, then in the VM log; the texts that are
# followed by "VT-x is not available" must not blame the processor.
run_case hyper_v_api_dll at_start "$HYPERVISOR_REASON" "$HYPER_V_NOTE" "$HYPER_V_SENTENCE" "profile 7.2.6" \
    "fail count=* output=\"VBoxManage.exe: error: Failed to load API DLL: WinHvPlatform.dll: VERR_UNRESOLVED_ERROR (VERR_NEM_INIT_FAILED).\nVBoxManage.exe: error: VT-x is not available (VERR_VMX_NO_VMX)\n$DETAILS_WINDOWS\" startvm"
run_case hyper_v_partition at_start "$HYPERVISOR_REASON" "$HYPER_V_NOTE" "$HYPER_V_SENTENCE" "profile 6.0.10" \
    "fail count=* output=\"VBoxManage.exe: error: Call to WHvSetupPartition failed: ERROR_SUCCESS (Last=0xc000000d/87) (VERR_NEM_VM_CREATE_FAILED)\n$DETAILS_WINDOWS\" startvm"
run_case hyper_v_raw_mode at_start "$HYPERVISOR_REASON" "$HYPER_V_NOTE" "$HYPER_V_SENTENCE" "profile 6.1.50" \
    "fail count=* output=\"VBoxManage.exe: error: Raw-mode is unavailable courtesy of Hyper-V. (VERR_SUPDRV_NO_RAW_MODE_HYPER_V_ROOT)\n$DETAILS_WINDOWS\" startvm"
run_case hyper_v_kernel_api at_start "$HYPERVISOR_REASON" "$HYPER_V_NOTE" "$HYPER_V_SENTENCE" "profile 6.1.50" \
    "fail count=* output=\"VBoxManage.exe: error: VERR_NEM_MISSING_KERNEL_API_2 (VERR_NEM_MISSING_KERNEL_API_2).\nVBoxManage.exe: error: VT-x is not available (VERR_VMX_NO_VMX).\n$DETAILS_WINDOWS\" startvm"
run_case hyper_v_partition_log at_start "$HYPERVISOR_REASON" "$HYPER_V_NOTE" "$HYPER_V_SENTENCE" "profile 6.0.10" \
    'startup_death count=* "Power up failed (vrc=VERR_NEM_VM_CREATE_FAILED, rc=E_FAIL (0X80004005))"'
run_case hyper_v_api_dll_log at_start "$HYPERVISOR_REASON" "$HYPER_V_NOTE" "$HYPER_V_SENTENCE" "profile 7.2.6" \
    'startup_death count=* "Failed to load API DLL: WinHvPlatform.dll: VERR_UNRESOLVED_ERROR (VERR_NEM_INIT_FAILED).\nVT-x is not available (VERR_VMX_NO_VMX)"'
run_case hyper_v_powerup_fail at_start "$HYPERVISOR_REASON" "$HYPER_V_NOTE" "$HYPER_V_SENTENCE" "profile 6.0.10" \
    'powerup_fail count=* "Call to WHvSetupPartition failed: ERROR_SUCCESS (Last=0xc000000d/87) (VERR_NEM_VM_CREATE_FAILED)"'

# A host short of memory at power-up (7.x, after an unrelated first line).
run_case low_memory at_start "$MEMORY_REASON" "$MEMORY_NOTE" "$MEMORY_SENTENCE" "profile 7.0.26" \
    "fail count=* output=\"Warning: program compiled against libxml 212 using older 209\nVBoxManage: error: Out of memory condition when allocating memory with low physical backing. (VERR_NO_LOW_MEMORY)\n$DETAILS\" startvm"

# The VM runs: a remote desktop 7.1.16 could not start, the Hyper-V fallback.
run_case remote_desktop_7_1_16 remote_desktop_not_started "profile 7.1.16" \
    'vmlog count=* "VRDE: VirtualBox Remote Desktop Extension is not available."'
run_case hyper_v_fallback runs_on "NOTE: VirtualBox runs the VM through Windows' Hyper-V (AMD-V is not available): the VM runs much slower." \
    'vmlog count=* "HM: HMR3Init: Attempting fall back to NEM: AMD-V is not available"'
finish_cases
