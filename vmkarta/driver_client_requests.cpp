#include "driver_client_requests.h"

#include "driver_client.h"
#include "kovra_api.h"
#include "vbox_context.h"
#include "vbox_vboxmanage.h"
#include "vboxlogging.h"

namespace {

// VirtualBox's answer when the VM's state does not allow the change.
const int INVALID_VM_STATE = -2135228409;  // 0x80BB0007

}  // namespace

void pause_vm(DRIVER& d) {
    if (d.vm->suspended) return;
    if (d.vm->pause() == INVALID_VM_STATE) {
        vboxlog_msg("ERROR: VM task failed to pause, rescheduling task for a later time.");
        d.vm->poweroff();
        d.client->temporary_exit(86400, "VM job unmanageable, restarting later.", false);
    }
}

void resume_vm(DRIVER& d) {
    if (!d.vm->suspended) return;
    if (d.vm->resume() == INVALID_VM_STATE) {
        vboxlog_msg("ERROR: VM task failed to resume, rescheduling task for a later time.");
        d.vm->poweroff();
        d.client->temporary_exit(86400, "VM job unmanageable, restarting later.", false);
    }
}

void apply_preference_change(DRIVER& d) {
    if (!kovra_status.reread_app_info) return;
    kovra_status.reread_app_info = 0;
    vboxlog_msg("Preference change detected");
    d.client->reread_task_data(d.aid);
    set_throttles(d.aid, *d.vm);
    vboxlog_msg("Checkpoint Interval is now %d seconds.", int(d.aid.checkpoint_period));
}

void mirror_network_suspension(DRIVER& d) {
    if (!d.vm->enable_network) return;
    bool client_suspended = kovra_status.network_suspended != 0;
    if (client_suspended && !d.vm->network_suspended) {
        d.vm->set_network_access(false);
    } else if (!client_suspended && d.vm->network_suspended) {
        d.vm->set_network_access(true);
    }
}
