// The parts of an exit ordered by the timer thread that differ by platform,
// on Windows. The C runtime has no try-lock for a stream, so the flush runs
// on a thread of its own and is waited for a moment only: a worker that sits
// in a blocking read or write holds the stream's lock for as long as it
// lasts, and the exit must not wait for it. The end runs on the runtime's
// alarm thread (timer_thread_windows.cpp), not inside a signal handler, so
// the slot lock is released as in a normal exit.
#include <windows.h>

#include <cstdio>

#include "runtime_state.h"

using namespace kovra_runtime;

namespace {

// How long an ordered exit waits for a stream to be flushed, in milliseconds.
constexpr DWORD flush_wait_ms = 200;

DWORD WINAPI flush_stream(void* f) {
    fflush(static_cast<FILE*>(f));
    return 0;
}

}  // namespace

void kovra_runtime::flush_if_free(FILE* f) {
    HANDLE thread = CreateThread(nullptr, 0, flush_stream, f, 0, nullptr);
    if (!thread) return;
    WaitForSingleObject(thread, flush_wait_ms);
    CloseHandle(thread);
}

void kovra_runtime::exit_from_signal_handler(int status) {
    // Closing the file drops its lock; the file goes as in a normal exit.
    if (options.is_main_task && file_lock.locked) file_lock.unlock(KOVRA_LOCKFILE);
    _exit(status);
}
