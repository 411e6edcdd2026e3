// The results VM control hands to the driver besides 0 and the library's
// error codes: VirtualBox's own result codes as `VBoxManage` prints them, and
// what the start sequence returns when it gives up. The runner that reads the
// codes, the operations that return them and the driver that acts on them all
// use these names.
#ifndef VMKARTA_VM_RESULTS_H
#define VMKARTA_VM_RESULTS_H

#include "error_numbers.h"

// VirtualBox's result codes, as the int that holds the printed 32-bit value.
// The VM's session is locked by another process, or its state forbids the change.
constexpr int VBOX_E_INVALID_OBJECT_STATE = int(0x80BB0007u);
// VirtualBox's service cannot be started or reached.
constexpr int CO_E_SERVER_EXEC_FAILURE = int(0x80080005u);
// VirtualBox's service stopped answering ("RPC_S_SERVER_UNAVAILABLE").
constexpr int RPC_S_SERVER_UNAVAILABLE = int(0x800706BAu);
// Not VirtualBox's own: `VBoxManage` ended without success and without a
// code, killed by a signal (the OOM killer, a crash, a restart of
// VirtualBox's service) or with a non-zero exit status and no text the
// operation recognises. What it did is unknown; never a success.
constexpr int VBOXMANAGE_FAILED = -1001;

// What the start sequence returns when it stops short of a running VM.
// Given up until a later run of the task (VirtualBox timed out, or the client
// wants the task to stop).
constexpr int VM_RUN_DEFERRED = -1000;
// A command ended before its answer because the client asked the task to
// stop: the request is carried out instead, as itself.
constexpr int VM_COMMAND_ENDED_FOR_CLIENT = ERR_ABORTED_ON_EXIT;
// The VM was already running and could not be powered off.
constexpr int VM_RUN_ALREADY_RUNNING = ERR_NOT_EXITED;
// The job's 64-bit guest needs hardware acceleration this host cannot give.
constexpr int VM_RUN_NEEDS_ACCELERATION = ERR_INVALID_PARAM;

// Why VirtualBox cannot be used now, as the readiness check tells the client.
namespace not_ready {
constexpr const char* NO_ANSWER_OUT_OF_MEMORY =
    "Communication with VM Hypervisor failed. (Possibly Out of Memory).";
constexpr const char* NO_PROPER_ANSWER = "Communication with VM Hypervisor failed.";
constexpr const char* KERNEL_DRIVER_MISSING = "Please update/recompile VirtualBox kernel drivers.";
}  // namespace not_ready

#endif
