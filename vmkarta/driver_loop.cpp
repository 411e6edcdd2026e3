#include "driver_loop.h"

#include "driver_checkpoint.h"
#include "driver_client_requests.h"
#include "driver_ends.h"
#include "driver_pacing.h"
#include "driver_progress.h"
#include "driver_traffic.h"
#include "kovra_api.h"
#include "vbox_vboxmanage.h"

void run_pass(DRIVER& d) {
    double pass_start = vboxmanage_runner().now();
    poll_vm(d);
    write_graphics_status(d);
    obey_quit_or_lost_client(d);
    obey_abort(d);
    obey_completion_file(d);
    obey_temporary_exit_file(d);
    obey_vm_state(d);
    if (kovra_status.suspended) {
        pause_vm(d);
    } else {
        resume_vm(d);
        if (d.pass_number % 10 == 0) refresh_cpu_time_and_guest_requests(d);
        update_fraction_done(d);
        report_progress(d);
        log_status_report(d);
        checkpoint_if_due(d);
        send_periodic_trickle(d);
        apply_preference_change(d);
        end_if_run_time_over(d);
    }
    mirror_network_suspension(d);
    report_traffic(d);
    pace_and_count_time(d, pass_start);
}

void pace_and_count_time(DRIVER& d, double pass_start) {
    VBOXMANAGE_RUNNER& clock = vboxmanage_runner();
    PASS_PACING pacing = pace_pass(clock.now() - pass_start);
    if (pacing.sleep > 0) clock.sleep(pacing.sleep);
    if (!kovra_status.suspended && !d.vm->suspended) d.elapsed_time += pacing.credit;
}

void run_monitoring_loop(DRIVER& d) {
    for (;;) {
        run_pass(d);
        d.pass_number++;
    }
}
