// Checkpoints of a running task: a VM snapshot plus the checkpoint state that
// says how far the task had got, taken when the client's checkpoint period
// and the job's minimum interval have both passed.
#ifndef VMKARTA_DRIVER_CHECKPOINT_H
#define VMKARTA_DRIVER_CHECKPOINT_H

#include "driver/state.h"

// True when `elapsed_time` has reached the job's minimum interval past the
// last checkpoint, plus the offset that delays only a run's first checkpoint.
bool is_checkpoint_interval_over(double elapsed_time, double minimum_interval,
                                 double last_checkpoint_elapsed_time, double offset);

// Snapshots the VM at the elapsed time; when that worked, writes the
// checkpoint state with the elapsed and current CPU time and tells the
// runtime. The snapshot's code.
int record_snapshot(DRIVER& d);

// Seconds after a checkpoint skipped for want of disk room before the next
// try: the longer of the job's minimum interval and the client's period
// (300 when the task file sets none).
double checkpoint_retry_interval(const DRIVER& d);

// True when the disk of the VM's folder has room for a snapshot (or none is
// taken, or the room cannot be told); else logs the free and needed space and
// returns false.
bool has_room_for_checkpoint(DRIVER& d);

// Takes a checkpoint when both periods have passed and the disk has room for
// the snapshot (else skips it, trying again checkpoint_retry_interval later).
// The snapshot's code: 0 when it worked or none was due.
[[nodiscard]] int take_checkpoint_if_due(DRIVER& d);

#endif
