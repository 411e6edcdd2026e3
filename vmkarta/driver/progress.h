// What the monitoring loop tells the client and the project about the task's
// progress: graphics status, CPU time, fraction done, the periodic status
// report in the log, the guest's trickles and uploads, the periodic trickle.
#ifndef VMKARTA_DRIVER_PROGRESS_H
#define VMKARTA_DRIVER_PROGRESS_H

#include "driver/state.h"

// With graphics support: the graphics status file with the current figures.
void write_graphics_status(DRIVER& d);
// Current CPU time from the VM's process; the guest's trickle and upload files.
void refresh_cpu_time_and_guest_requests(DRIVER& d);
// Progress from the job's run time, else from the guest's fraction-done
// file; never above 1.
void update_fraction_done(DRIVER& d);
// Progress as elapsed time over a non-zero run time, capped at 1.
double run_time_fraction(double elapsed_time, double job_duration);
// Reports CPU times and progress to the client.
void report_progress(DRIVER& d);
// Every 6000 seconds of elapsed time: the status report lines in the log.
void log_status_report(DRIVER& d);
// With a trickle period: the periodic trickle carrying the elapsed time.
void send_periodic_trickle(DRIVER& d);

#endif
