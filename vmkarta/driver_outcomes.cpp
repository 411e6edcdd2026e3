#include "driver_outcomes.h"

#include "driver_client.h"
#include "driver_state.h"
#include "vbox_vboxmanage.h"

void defer_as_unmanageable(DRIVER& d) {
    d.vm->reset_vm_process_priority();
    d.vm->poweroff();
    d.client->temporary_exit(RETRY_DELAY, reason::UNMANAGEABLE, false);
}
