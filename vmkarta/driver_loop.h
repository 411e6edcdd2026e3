// The monitoring loop: once a second until the task ends, poll the VM, obey
// the client and the guest, keep the time accounts, report, checkpoint.
#ifndef VMKARTA_DRIVER_LOOP_H
#define VMKARTA_DRIVER_LOOP_H

#include "driver_state.h"

// One pass: every step in order, ending with the sleep that fills the second
// and the elapsed time it counts. The steps named "defer", "finish" or "end"
// can end the task; none after them runs once they have.
void run_pass(DRIVER& d);
// Sleeps out the rest of the second begun at `pass_start` and counts the
// pass's elapsed time unless the client or the VM has the task suspended.
void pace_and_count_time(DRIVER& d, double pass_start);
// Passes until one of them ends the process.
[[noreturn]] void run_monitoring_loop(DRIVER& d);

#endif
