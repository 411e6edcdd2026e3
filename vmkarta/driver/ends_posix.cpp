// The VM process's end as a task status on Linux and macOS: a wait status.
#include <sys/wait.h>

#include "driver/ends.h"
#include "exit_statuses.h"

int premature_shutdown_status(unsigned long raw_wait_status) {
    int raw = static_cast<int>(raw_wait_status);
    int status = 0;
    if (WIFEXITED(raw)) {
        status = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        status = 128 + WTERMSIG(raw);
    }
    return status ? status : EXIT_ABORTED_BY_CLIENT;
}
