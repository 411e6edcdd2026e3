#include "driver/checkpoint.h"

#include <algorithm>

#include "driver/client.h"
#include "job/log.h"
#include "vm/snapshot_room.h"
#include "vm/vboxmanage.h"

bool is_checkpoint_interval_over(double elapsed_time, double minimum_interval,
                                 double last_checkpoint_elapsed_time, double offset) {
    return elapsed_time >= minimum_interval + last_checkpoint_elapsed_time + offset;
}

int record_snapshot(DRIVER& d) {
    int retval = d.vm->create_snapshot(d.elapsed_time);
    if (retval == 0) {
        // A new checkpoint: earlier stops behind vmkarta's back no longer count.
        d.checkpoint.unplanned_restarts = 0;
        d.checkpoint.update(d.elapsed_time, d.current_cpu_time);
        d.client->checkpoint_completed();
    }
    return retval;
}

double checkpoint_retry_interval(const DRIVER& d) {
    // The runtime's own rule turns an unset period into 300 seconds.
    double client_period = d.aid.checkpoint_period > 0 ? d.aid.checkpoint_period : 300;
    return std::max(d.vm->job.minimum_checkpoint_interval, client_period);
}

bool has_room_for_checkpoint(DRIVER& d) {
    // Without snapshots a checkpoint writes nothing of the VM's.
    if (d.vm->job.disable_automatic_checkpoints) return true;
    SNAPSHOT_ROOM room = snapshot_room(*d.vm);
    if (room.enough()) return true;
    vboxlog_msg("NOTE: Checkpoint skipped: %.0f MB free on the disk of the VM's folder, %.0f MB "
                "needed (the VM's memory, 10%% more and 100 MB). Trying again in %.0f seconds.",
                room.free / 1048576.0, room.needed / 1048576.0, checkpoint_retry_interval(d));
    return false;
}

int take_checkpoint_if_due(DRIVER& d) {
    // The client's period first: until a checkpoint is completed the runtime
    // keeps answering that one is due.
    if (!d.client->time_to_checkpoint()) return 0;
    if (!is_checkpoint_interval_over(d.elapsed_time, d.vm->job.minimum_checkpoint_interval,
                                     d.last_checkpoint_elapsed_time, d.checkpoint_offset)) {
        return 0;
    }
    // A checkpoint skipped for want of room is tried again an interval later,
    // not on every pass.
    if (d.skipped_checkpoint_elapsed_time >= 0 &&
        d.elapsed_time < d.skipped_checkpoint_elapsed_time + checkpoint_retry_interval(d)) {
        return 0;
    }
    if (!has_room_for_checkpoint(d)) {
        d.skipped_checkpoint_elapsed_time = d.elapsed_time;
        return 0;
    }
    d.skipped_checkpoint_elapsed_time = -1;
    int retval = record_snapshot(d);
    // Only the first checkpoint of a run is delayed by the offset.
    d.checkpoint_offset = std::min(0.0, d.checkpoint_offset);
    if (retval) return retval;
    d.last_checkpoint_elapsed_time = d.elapsed_time;
    d.last_checkpoint_cpu_time = d.current_cpu_time;
    return 0;
}
