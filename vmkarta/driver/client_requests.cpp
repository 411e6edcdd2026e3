/*
 * Carries changed preferences and network suspension from the client to the VM, touching the cable
 * only when the client's wish and the VM's state differ.
 */
#include "driver/client_requests.h"

#include "driver/client.h"
#include "driver/user_limits.h"
#include "job/log.h"
#include "vm/vboxmanage.h"

void apply_preference_change(DRIVER& d) {
    if (!d.client->requests().reread_task_data) return;
    // Cleared before the re-read, so a change announced meanwhile raises the flag again and is
    // handled next pass.
    d.client->clear_preference_reread();
    vboxlog_msg("Preference change detected");
    d.client->reread_task_data(d.aid);
    set_throttles(d.aid, *d.vm);
    vboxlog_msg("Checkpoint Interval is now %d seconds.", int(d.aid.checkpoint_period));
}

void mirror_network_suspension(DRIVER& d) {
    if (!d.vm->job.enable_network) return;
    bool client_suspended = d.client->requests().network_suspended;
    if (client_suspended && !d.vm->network_suspended) {
        d.vm->set_network_access(false);
    } else if (!client_suspended && d.vm->network_suspended) {
        d.vm->set_network_access(true);
    }
}
