/*
 * Counts down eligible passes, queries the VM's two byte counters when the count runs out, and
 * reports to the client when a total changed. The flag in DRIVER carries an undelivered report
 * over to later calls, which retry it even while the VM is suspended.
 */
#include "driver/traffic.h"

#include "driver/client.h"
#include "vm/vboxmanage.h"

namespace {

// Eligible passes between two queries of the VM's network counters.
const double TRAFFIC_QUERY_PASSES = 600;

}  // namespace

void report_traffic(DRIVER& d) {
    bool received_changed = false;
    double received = d.bytes_received;
    if (d.aid.global_preferences.daily_xfer_limit_mb != 0 && d.vm->job.enable_network &&
        !d.vm->suspended) {
        d.traffic_countdown -= 1;
        if (d.traffic_countdown <= 0) {
            double sent = 0;
            if (d.vm->get_vm_network_bytes_sent(sent) == 0 && sent != d.bytes_sent) {
                d.bytes_sent = sent;
                d.traffic_changed = true;
            }
            // Restarted whether or not the queries succeed, so a failed one waits another 600
            // eligible passes.
            d.traffic_countdown = TRAFFIC_QUERY_PASSES;
            if (d.vm->get_vm_network_bytes_received(received) == 0 &&
                received != d.bytes_received) {
                received_changed = true;
            }
        }
    }
    if (!d.traffic_changed && !received_changed) return;
    // Stored before the report goes out: if the client does not take it, traffic_changed alone
    // brings back both totals.
    if (received_changed) d.bytes_received = received;
    // The elapsed time, not the CPU time, leads this report.
    d.traffic_changed = d.client->report_app_status_aux(d.elapsed_time, d.last_checkpoint_cpu_time,
                                                        d.fraction_done, d.vm->vm_pid,
                                                        d.bytes_sent, d.bytes_received) != 0;
}
