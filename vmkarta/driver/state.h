// Everything the job driver keeps from start-up to the end of the task: the
// task record, the checkpoint record, the command line and the counters of
// the monitoring loop, with the VM control object and the client runtime it
// works through.
#ifndef VMKARTA_DRIVER_STATE_H
#define VMKARTA_DRIVER_STATE_H

#include "app_ipc.h"
#include "driver/command_line.h"
#include "job/checkpoint.h"
#include "vm/control.h"

class DRIVER_CLIENT;

struct DRIVER {
    VBOX_VM* vm = nullptr;              // the VM control object, with the job description
    DRIVER_CLIENT* client = nullptr;    // the client runtime
    APP_INIT_DATA aid;                  // the task record
    VBOX_CHECKPOINT checkpoint;         // times and host ports of the previous run
    DRIVER_OPTIONS options;             // the command line

    double checkpoint_offset = 0;       // extra delay before this run's first checkpoint, seconds
    double elapsed_time = 0;            // wall time the VM has run across all runs, seconds
    double starting_cpu_time = 0;       // CPU time of earlier runs, seconds
    double current_cpu_time = 0;        // starting CPU time plus this run's VM CPU time
    double last_checkpoint_elapsed_time = 0;  // elapsed time at the last checkpoint
    double last_checkpoint_cpu_time = 0;      // current CPU time at the last checkpoint
    double skipped_checkpoint_elapsed_time = -1;  // elapsed time of the last checkpoint skipped for want of disk room; -1 when none since
    double fraction_done = 0;           // progress reported to the client, 0 to 1

    int pass_number = 1;                // monitoring passes, counting from 1
    double last_status_report = 0;      // elapsed time of the last status report
    double last_trickle_report_time = 0;  // elapsed time of the last periodic trickle
    double bytes_sent = 0;              // last known network totals of the VM
    double bytes_received = 0;
    bool traffic_changed = false;       // a traffic report to the client is owed
    double traffic_countdown = 600;     // passes until the next traffic query
    bool vm_started_up = false;         // start_vm began: from here the client's requests cut commands short
    bool ending = false;                // end_task is carrying out an end: only an abort that overtakes a deferral cuts its commands short
    bool ending_defers = false;         // with `ending`: the end is a deferral
    bool abort_before_ending = false;   // with `ending`: the client had asked to abort when the end began
};

#endif
