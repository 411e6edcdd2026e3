// The monitoring loop: once a second until the task ends, poll the VM, obey
// the client and the guest, keep the time accounts, report, checkpoint.
#ifndef VMKARTA_DRIVER_LOOP_H
#define VMKARTA_DRIVER_LOOP_H

#include <optional>

#include "driver/end.h"
#include "driver/state.h"

// One pass: every step in order, ending with the sleep that fills the second
// and the elapsed time it counts. The first step that decides on an end of
// the task stops the pass, which hands that END back for the loop to carry
// out; none after it runs.
[[nodiscard]] std::optional<END> run_pass(DRIVER& d);
// Sleeps out the rest of the second begun at `pass_start` and counts the
// pass's elapsed time unless the client or the VM has the task suspended.
void pace_and_count_time(DRIVER& d, double pass_start);

#endif
