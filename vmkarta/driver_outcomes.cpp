/*
 * Carries out the endings that several driver steps share: powering off and deferring, writing an
 * outcome down ahead of a clean-up, and giving the client the final status.
 */
#include "driver_outcomes.h"

#include <cerrno>
#include <cstring>

#include "driver_client.h"
#include "driver_state.h"
#include "vbox_vboxmanage.h"
#include "vboxlogging.h"

void defer_as_unmanageable(DRIVER& d) {
    d.vm->reset_vm_process_priority();
    d.vm->poweroff();
    d.client->temporary_exit(RETRY_DELAY, reason::UNMANAGEABLE, false);
}

void record_outcome(const FINAL_OUTCOME& outcome) {
    if (record_final_outcome(outcome)) return;
    // Saved at once, because the calls made for the log line may overwrite errno.
    int error = errno;
    vboxlog_msg("ERROR: Could not record the task's outcome in '%s': %s. A run interrupted in the "
                "clean-up that follows cannot be finished by the next one.",
                OUTCOME_RECORD_FILE, strerror(error));
}

void finish_with(DRIVER_CLIENT& client, const FINAL_OUTCOME& outcome) {
    if (outcome.has_message) client.finish_message(outcome.status, outcome.message, outcome.is_notice);
    client.finish(outcome.status);
}
