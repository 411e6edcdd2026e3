#include "driver/loop.h"

#include "clock.h"
#include "driver/client.h"
#include "driver/client_requests.h"
#include "driver/ends.h"
#include "driver/pacing.h"
#include "driver/progress.h"
#include "driver/traffic.h"
#include "vm/vboxmanage.h"

std::optional<END> run_pass(DRIVER& d) {
    double pass_start = kovra_clock().monotonic();
    if (auto end = poll_vm(d)) return end;
    write_graphics_status(d);
    if (auto end = on_quit_or_lost_client(d)) return end;
    if (auto end = on_abort(d)) return end;
    if (auto end = on_completion_file(d)) return end;
    if (auto end = on_temporary_exit_file(d)) return end;
    if (auto end = on_vm_stopped_or_out_of_memory(d)) return end;
    if (d.client->requests().suspended) {
        if (auto end = pause_vm(d)) return end;
    } else {
        if (auto end = resume_vm(d)) return end;
        if (d.pass_number % 10 == 0) refresh_cpu_time_and_guest_requests(d);
        update_fraction_done(d);
        report_progress(d);
        log_status_report(d);
        if (auto end = checkpoint_if_due(d)) return end;
        send_periodic_trickle(d);
        apply_preference_change(d);
        if (auto end = on_run_time_over(d)) return end;
    }
    // A pause, resume or preference change that VirtualBox left unanswered.
    if (auto end = on_unanswered_command(d)) return end;
    mirror_network_suspension(d);
    report_traffic(d);
    pace_and_count_time(d, pass_start);
    return std::nullopt;
}

void pace_and_count_time(DRIVER& d, double pass_start) {
    KOVRA_CLOCK& clock = kovra_clock();
    PASS_PACING pacing = pace_pass(clock.monotonic() - pass_start);
    if (pacing.sleep > 0) clock.sleep(pacing.sleep);
    if (!d.client->requests().suspended && !d.vm->suspended) d.elapsed_time += pacing.credit;
}
