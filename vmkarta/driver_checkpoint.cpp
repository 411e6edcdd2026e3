#include "driver_checkpoint.h"

#include <algorithm>

#include "driver_client.h"
#include "driver_outcomes.h"
#include "vbox_vboxmanage.h"
#include "vboxlogging.h"

bool is_checkpoint_interval_over(double elapsed_time, double minimum_interval,
                                 double last_checkpoint_elapsed_time, double offset) {
    return elapsed_time >= minimum_interval + last_checkpoint_elapsed_time + offset;
}

int record_snapshot(DRIVER& d) {
    int retval = d.vm->create_snapshot(d.elapsed_time);
    if (retval == 0) {
        d.checkpoint.update(d.elapsed_time, d.current_cpu_time);
        d.client->checkpoint_completed();
    }
    return retval;
}

void checkpoint_if_due_or_defer(DRIVER& d) {
    // The client's period first: until a checkpoint is completed the runtime
    // keeps answering that one is due.
    if (!d.client->time_to_checkpoint()) return;
    if (!is_checkpoint_interval_over(d.elapsed_time, d.vm->job.minimum_checkpoint_interval,
                                     d.last_checkpoint_elapsed_time, d.checkpoint_offset)) {
        return;
    }
    int retval = record_snapshot(d);
    // Only the first checkpoint of a run is delayed by the offset.
    d.checkpoint_offset = std::min(0.0, d.checkpoint_offset);
    if (retval) {
        vboxlog_msg("ERROR: Checkpoint maintenance failed, rescheduling task for a later time. (%d)",
                    retval);
        defer_as_unmanageable(d);
    }
    d.last_checkpoint_elapsed_time = d.elapsed_time;
    d.last_checkpoint_cpu_time = d.current_cpu_time;
}
