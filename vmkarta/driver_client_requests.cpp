/*
 * Carries the client's wishes over to the VM. Suspension and network state are compared with the
 * VM's own flags and acted on only when they differ, so repeated calls do nothing once both sides
 * agree. A preference change is instead a one-time signal, used up when handled.
 */
#include "driver_client_requests.h"

#include "driver_client.h"
#include "driver_outcomes.h"
#include "driver_user_limits.h"
#include "kovra_api.h"
#include "vbox_vboxmanage.h"
#include "vboxlogging.h"

void pause_vm_or_defer(DRIVER& d) {
    if (d.vm->suspended) return;
    // VirtualBox's answer when the VM's state does not allow the change.
    if (d.vm->pause() == VBOX_E_INVALID_OBJECT_STATE) {
        vboxlog_msg("ERROR: VM task failed to pause, rescheduling task for a later time.");
        defer_as_unmanageable(d);
    }
}

void resume_vm_or_defer(DRIVER& d) {
    if (!d.vm->suspended) return;
    if (d.vm->resume() == VBOX_E_INVALID_OBJECT_STATE) {
        vboxlog_msg("ERROR: VM task failed to resume, rescheduling task for a later time.");
        defer_as_unmanageable(d);
    }
}

void apply_preference_change(DRIVER& d) {
    if (!kovra_status.reread_app_info) return;
    // Cleared before the re-read, so a change announced during it raises the flag again and is
    // handled by the next call.
    kovra_status.reread_app_info = 0;
    vboxlog_msg("Preference change detected");
    d.client->reread_task_data(d.aid);
    // Needs the freshly read `aid`; run earlier, it would apply the old limits again.
    set_throttles(d.aid, *d.vm);
    vboxlog_msg("Checkpoint Interval is now %d seconds.", int(d.aid.checkpoint_period));
}

void mirror_network_suspension(DRIVER& d) {
    if (!d.vm->job.enable_network) return;
    bool client_suspended = kovra_status.network_suspended != 0;
    if (client_suspended && !d.vm->network_suspended) {
        d.vm->set_network_access(false);
    } else if (!client_suspended && d.vm->network_suspended) {
        d.vm->set_network_access(true);
    }
}
