// The parts of an exit ordered by the timer thread that differ by platform,
// on POSIX hosts: the flush that must not wait for a stream the worker
// holds, and the end carried out inside the worker's SIGALRM handler.
#include <unistd.h>

#include <cstdio>

#include "runtime_state.h"

using namespace kovra_runtime;

// The worker may sit in a blocking read or write that holds a stream's lock
// for as long as it lasts; waiting for that lock here would keep the ordered
// exit from ever happening.
void kovra_runtime::flush_if_free(FILE* f) {
    if (ftrylockfile(f)) return;
    fflush(f);
    funlockfile(f);
}

void kovra_runtime::exit_from_signal_handler(int status) {
    if (options.is_main_task && file_lock.locked) {
        // Closing the descriptor drops the fcntl lock; the file goes as in a normal exit.
        close(file_lock.fd);
        unlink(KOVRA_LOCKFILE);
    }
    _exit(status);
}
