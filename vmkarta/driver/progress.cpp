/*
 * Keeps the progress figures in DRIVER and passes them on to the client, the log and the graphics
 * status file. The reporting functions send whatever is stored there, so calling them before the
 * refresh and update steps sends older figures.
 */
#include "driver/progress.h"

#include "driver/client.h"
#include "driver/triggers.h"
#include "job/log.h"
#include "vm/vboxmanage.h"

namespace {

// Elapsed time between two status reports in the log.
const double STATUS_REPORT_INTERVAL = 6000.0;

}  // namespace

void write_graphics_status(DRIVER& d) {
    if (d.vm->job.enable_graphics_support) {
        d.client->write_graphics_status(d.current_cpu_time, d.elapsed_time, d.fraction_done);
    }
}

void refresh_cpu_time_and_guest_requests(DRIVER& d) {
    // Recomputed from the total of earlier runs instead of added up, so repeated calls count
    // nothing twice.
    d.current_cpu_time = d.starting_cpu_time + d.vm->get_vm_cpu_time();
    check_trickle_triggers(*d.vm, *d.client);
    check_intermediate_uploads(*d.vm, *d.client);
}

double run_time_fraction(double elapsed_time, double job_duration) {
    // The caller rules out a zero duration. With 7200 seconds, 5400 elapsed give 0.75 and 9000
    // give 1.
    double fraction = elapsed_time / job_duration;
    return fraction > 1 ? 1 : fraction;
}

void update_fraction_done(DRIVER& d) {
    if (d.vm->job.job_duration != 0) {
        d.fraction_done = run_time_fraction(d.elapsed_time, d.vm->job.job_duration);
    } else if (!d.vm->job.fraction_done_filename.empty()) {
        // Left unchanged while the guest's file cannot be read.
        read_fraction_done(d.fraction_done, *d.vm);
        if (d.fraction_done > 1) d.fraction_done = 1;
    }
}

void report_progress(DRIVER& d) {
    d.client->report_app_status(d.current_cpu_time, d.last_checkpoint_cpu_time, d.fraction_done);
}

void log_status_report(DRIVER& d) {
    // Measured from the last report: one made at 6010 makes the next due at 12010. While the last
    // report time is still 0, a task resumed at 20000 seconds reports at once.
    if (d.elapsed_time - d.last_status_report < STATUS_REPORT_INTERVAL) return;
    if (d.vm->job.job_duration != 0) {
        vboxlog_msg("Status Report: Job Duration: '%f'", d.vm->job.job_duration);
    }
    if (d.elapsed_time != 0) {
        vboxlog_msg("Status Report: Elapsed Time: '%f'", d.elapsed_time);
    }
    vboxlog_msg("Status Report: CPU Time: '%f'", d.current_cpu_time);
    // Without a transfer limit report_traffic queries no totals, so there are none to log.
    if (d.aid.global_preferences.daily_xfer_limit_mb != 0) {
        vboxlog_msg("Status Report: Network Bytes Sent (Total): '%f'", d.bytes_sent);
        vboxlog_msg("Status Report: Network Bytes Received (Total): '%f'", d.bytes_received);
    }
    d.last_status_report = d.elapsed_time;
}

void send_periodic_trickle(DRIVER& d) {
    if (d.options.trickle_period != 0) {
        // Moves last_trickle_report_time forward before sending, so a failed trickle is not
        // repeated until another period has passed.
        check_trickle_period(d.elapsed_time, d.options.trickle_period,
                             d.last_trickle_report_time, *d.client);
    }
}
