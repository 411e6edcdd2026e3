/*
 * Logs a slot file's failed or recovered write, once the checks from write_failures.h, asked by
 * name, say it is news.
 */
#include "job/slot_writes.h"

#include <cstring>

#include "job/log.h"
#include "write_failures.h"

void report_slot_write(const char* name, int error_number) {
    if (error_number == 0) {
        if (is_write_after_failure(name)) vboxlog_msg("NOTE: %s is written again.", name);
        return;
    }
    // The cause comes as a parameter because later calls may overwrite errno.
    if (is_first_write_failure(name)) {
        vboxlog_msg("ERROR: Cannot write %s: %s (errno %d). The task goes on; later failures of "
                    "this file are not logged.",
                    name, strerror(error_number), error_number);
    }
}
