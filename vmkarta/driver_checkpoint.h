// Checkpoints of a running task: a VM snapshot plus the checkpoint state that
// says how far the task had got, taken when the client's checkpoint period
// and the job's minimum interval have both passed.
#ifndef VMKARTA_DRIVER_CHECKPOINT_H
#define VMKARTA_DRIVER_CHECKPOINT_H

#include "driver_state.h"

// True when `elapsed_time` has reached the job's minimum interval past the
// last checkpoint, plus the offset that delays only a run's first checkpoint.
bool is_checkpoint_interval_over(double elapsed_time, double minimum_interval,
                                 double last_checkpoint_elapsed_time, double offset);

// Snapshots the VM at the elapsed time; when that worked, writes the
// checkpoint state with the elapsed and current CPU time and tells the
// runtime. The snapshot's code.
int record_snapshot(DRIVER& d);

// Takes a checkpoint when both periods have passed; defers the task when the
// snapshot fails.
void checkpoint_if_due_or_defer(DRIVER& d);

#endif
