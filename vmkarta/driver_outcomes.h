// How the driver's deferrals read to the client: the delay it asks for and
// the reasons it gives, each written once here and used by every step that
// defers; and the one ending that several steps share.
#ifndef VMKARTA_DRIVER_OUTCOMES_H
#define VMKARTA_DRIVER_OUTCOMES_H

#include "exit_statuses.h"
#include "outcome_record.h"

struct DRIVER;
class DRIVER_CLIENT;

// Every deferral of the driver asks for a retry a day later, unless the guest
// asks for another delay.
constexpr int RETRY_DELAY = 86400;

// Deferral reasons, as the client shows them.
namespace reason {
constexpr const char* HYPERVISOR_NOT_DETECTED = "Detection of VM Hypervisor failed.";
constexpr const char* INCOMPATIBLE_CONFIGURATION = "Incompatible configuration detected.";
constexpr const char* INCOMPATIBLE_VERSION =
    "Incompatible version of VirtualBox detected; please upgrade.";
constexpr const char* NOT_ONLINE_IN_TIME =
    "VM Hypervisor failed to enter an online state in a timely fashion.";
constexpr const char* UNMANAGEABLE = "VM job unmanageable, restarting later.";
constexpr const char* HOST_OUT_OF_MEMORY = "VM Hypervisor was unable to allocate enough memory.";
constexpr const char* HOST_OUT_OF_MEMORY_AT_START =
    "VM Hypervisor was unable to allocate enough memory to start VM.";
constexpr const char* ENVIRONMENT_CLEAN_UP = "VM environment needed to be cleaned up.";
constexpr const char* CLIENT_TOO_OLD = "Please upgrade KOVRA to the latest version.";
constexpr const char* ACCELERATION_IN_USE =
    "Forign VM Hypervisor locked hardware acceleration features.";
}  // namespace reason

// The VM can no longer be managed: restores the VM process's priority, powers
// the VM off (it stays registered for the next run) and defers the task.
void defer_as_unmanageable(DRIVER& d);

// Records `outcome` in the slot before a clean-up that deletes the VM's
// media; a record that cannot be written is logged and the end goes on.
void record_outcome(const FINAL_OUTCOME& outcome);
// Ends the task with `outcome`: with its message when it has one.
void finish_with(DRIVER_CLIENT& client, const FINAL_OUTCOME& outcome);

#endif
