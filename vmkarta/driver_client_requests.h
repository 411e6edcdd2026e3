// The monitoring loop following the client's requests that do not end the
// task: suspend and resume (pausing and resuming the VM), changed
// preferences (the user's CPU and network limits), and network suspension
// (the VM's network cable).
#ifndef VMKARTA_DRIVER_CLIENT_REQUESTS_H
#define VMKARTA_DRIVER_CLIENT_REQUESTS_H

#include <optional>

#include "driver_end.h"
#include "driver_state.h"

// While the client has the task suspended: pauses the VM if it runs; a
// deferral when VirtualBox refuses.
[[nodiscard]] std::optional<END> pause_vm(DRIVER& d);
// Once the client resumed the task: resumes a paused VM; a deferral when
// VirtualBox refuses.
[[nodiscard]] std::optional<END> resume_vm(DRIVER& d);
// When the client announced changed preferences: re-reads the task file and
// applies the user's limits to the VM.
void apply_preference_change(DRIVER& d);
// With networking: connects or disconnects the VM's cable to follow the client.
void mirror_network_suspension(DRIVER& d);

#endif
