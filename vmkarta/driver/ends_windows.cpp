// The VM process's end as a task status on Windows: an exit code.
#include "driver/ends.h"
#include "exit_statuses.h"

int premature_shutdown_status(unsigned long raw_wait_status) {
    // A process has no wait status here, only its exit code. One that a task
    // status can carry is that status; the codes of a process stopped by an
    // exception (0xC0000005 and the like) cannot be, and say nothing known.
    if (raw_wait_status >= 1 && raw_wait_status <= 255) return int(raw_wait_status);
    return EXIT_ABORTED_BY_CLIENT;
}
