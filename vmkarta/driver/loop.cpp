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
    // A request recorded from here on, even one the steps below have already
    // read, is answered at the latest while the pass waits out its second.
    unsigned seen = d.client->request_count();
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
    if (auto end = pace_and_count_time(d, pass_start, seen)) return end;
    return std::nullopt;
}

std::optional<END> pace_and_count_time(DRIVER& d, double pass_start, unsigned seen) {
    KOVRA_CLOCK& clock = kovra_clock();
    double wait_start = clock.monotonic();
    PASS_PACING pacing = pace_pass(wait_start - pass_start);
    // Only a new request ends the wait early, and it costs its answer, not a
    // pass: everything else waits for the next second.
    double left = pacing.sleep;
    while (left > 0) {
        unsigned count = d.client->wait_for_request(seen, left);
        if (count == seen) break;
        seen = count;
        if (auto end = answer_client_requests(d)) return end;
        left = sleep_left(pacing.sleep, clock.monotonic() - wait_start);
    }
    if (!d.client->requests().suspended && !d.vm->suspended) d.elapsed_time += pacing.credit;
    return std::nullopt;
}

std::optional<END> answer_client_requests(DRIVER& d) {
    if (auto end = on_quit_or_lost_client(d)) return end;
    if (auto end = on_abort(d)) return end;
    bool suspend = d.client->requests().suspended;
    if (suspend != d.vm->suspended) {
        // Paused or resumed as the VM is now: one that stopped since the pass
        // is for the next pass to judge.
        if (auto end = poll_vm(d)) return end;
        if (d.vm->online) {
            if (auto end = suspend ? pause_vm(d) : resume_vm(d)) return end;
        }
    }
    if (!suspend) apply_preference_change(d);
    // A pause, resume or preference change that VirtualBox left unanswered.
    if (auto end = on_unanswered_command(d)) return end;
    return std::nullopt;
}
