/*
 * Drives the task in passes until one of them ends the process. A pass refreshes the VM's state,
 * tries the possible ends, then either pauses the VM or resumes it and does the working steps, and
 * last sleeps and counts time.
 */
#include "driver_loop.h"

#include "clock.h"
#include "driver_checkpoint.h"
#include "driver_client_requests.h"
#include "driver_ends.h"
#include "driver_pacing.h"
#include "driver_progress.h"
#include "driver_traffic.h"
#include "kovra_api.h"
#include "vbox_vboxmanage.h"

void run_pass(DRIVER& d) {
    // Taken before the poll, so slow VirtualBox calls shorten the sleep.
    double pass_start = kovra_clock().now();
    poll_vm_or_defer(d);
    write_graphics_status(d);
    defer_on_quit_or_lost_client(d);
    finish_on_abort(d);
    finish_on_completion_file(d);
    defer_on_temporary_exit_file(d);
    end_if_vm_stopped_or_out_of_memory(d);
    if (kovra_status.suspended) {
        pause_vm_or_defer(d);
    } else {
        resume_vm_or_defer(d);
        // Done only every tenth pass.
        if (d.pass_number % 10 == 0) refresh_cpu_time_and_guest_requests(d);
        update_fraction_done(d);
        report_progress(d);
        log_status_report(d);
        checkpoint_if_due_or_defer(d);
        send_periodic_trickle(d);
        apply_preference_change(d);
        finish_if_run_time_over(d);
    }
    mirror_network_suspension(d);
    report_traffic(d);
    pace_and_count_time(d, pass_start);
}

void pace_and_count_time(DRIVER& d, double pass_start) {
    KOVRA_CLOCK& clock = kovra_clock();
    PASS_PACING pacing = pace_pass(clock.now() - pass_start);
    if (pacing.sleep > 0) clock.sleep(pacing.sleep);
    // The client's wish and the VM's real state can differ for a while; time counts only when
    // neither is suspended.
    if (!kovra_status.suspended && !d.vm->suspended) d.elapsed_time += pacing.credit;
}

void run_monitoring_loop(DRIVER& d) {
    for (;;) {
        run_pass(d);
        d.pass_number++;
    }
}
