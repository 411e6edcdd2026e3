// The monitoring loop following the client's requests that do not end the
// task: changed preferences (the user's CPU and network limits) and network
// suspension (the VM's network cable). Suspend and resume, which can end it,
// are among the loop's ends (driver/ends.h).
#ifndef VMKARTA_DRIVER_CLIENT_REQUESTS_H
#define VMKARTA_DRIVER_CLIENT_REQUESTS_H

#include "driver/state.h"

// When the client announced changed preferences: re-reads the task file and
// applies the user's limits to the VM.
void apply_preference_change(DRIVER& d);
// With networking: connects or disconnects the VM's cable to follow the client.
void mirror_network_suspension(DRIVER& d);

#endif
