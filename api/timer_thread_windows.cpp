// The worker's tick on Windows, where there is no SIGALRM: the timer thread,
// and an alarm thread that waits on an event for 0.1 s at a time and then
// does what the POSIX handler does on the worker thread. An exit the timer
// thread orders wakes it at once (wake_worker_for_exit), and it ends the
// process with the ordered status while the worker runs on, as the handler
// would interrupt it. With direct action it holds the worker (SuspendThread)
// while the task is suspended and outside a critical section, looking again
// every suspend_poll seconds, and a quit, abort or lost client while held
// still ends the process.
#include "timer_thread.h"

#include <windows.h>

#include <pthread.h>

#include <cstdio>

#include "kovra_api.h"
#include "runtime_seams.h"
#include "runtime_state.h"
#include "str_util.h"

int start_timer_thread() {
    char prefix[256];
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int retval = pthread_attr_setstacksize(&attr, 32768);
    if (!retval) {
        pthread_t thread;
        retval = pthread_create(&thread, &attr, kovra_runtime::timer_thread, nullptr);
        if (!retval) pthread_detach(thread);
    }
    pthread_attr_destroy(&attr);
    if (retval) {
        fprintf(stderr, "%s start_timer_thread(): pthread_create(): %d",
                kovra_msg_prefix(prefix, sizeof(prefix)), retval);
    }
    return retval;
}

namespace kovra_runtime {

namespace {

// Raised by an ordered exit; the alarm thread's wait between ticks ends on it.
HANDLE exit_event = nullptr;
// The worker thread, to hold and release while the task is suspended.
HANDLE worker = nullptr;

// Ends the process if the timer thread ordered an exit.
void exit_if_ordered() {
    if (worker_thread_exit_flag.load(std::memory_order_acquire)) {
        exit_from_signal_handler(worker_thread_exit_status.load(std::memory_order_relaxed));
    }
}

// Waits `seconds` or until an exit is ordered.
void wait_or_exit(double seconds) {
    WaitForSingleObject(exit_event, static_cast<DWORD>(seconds * 1000));
    exit_if_ordered();
}

DWORD WINAPI alarm_thread(void*) {
    for (;;) {
        wait_or_exit(1.0 / KOVRA_TICKS_PER_SECOND);
        if (!options.act_directly) continue;
        if (kovra_status.suspended != 1 || in_critical_section != 0) continue;
        bool held = SuspendThread(worker) != static_cast<DWORD>(-1);
        double poll = kovra_runtime_seams().suspend_poll;
        while (kovra_status.suspended == 1 && in_critical_section == 0) wait_or_exit(poll);
        if (held) ResumeThread(worker);
    }
}

}  // namespace

void* timer_thread(void*) {
    for (;;) {
        kovra_sleep(1.0 / KOVRA_TICKS_PER_SECOND);
        timer_tick();
    }
    return nullptr;
}

int start_worker_alarm() {
    exit_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    worker = OpenThread(THREAD_SUSPEND_RESUME, FALSE, GetCurrentThreadId());
    HANDLE thread = exit_event && worker ? CreateThread(nullptr, 0, alarm_thread, nullptr, 0, nullptr)
                                         : nullptr;
    if (!thread) {
        fprintf(stderr, "kovra start_timer_thread() alarm thread: error %lu\n",
                static_cast<unsigned long>(GetLastError()));
        return -1;
    }
    CloseHandle(thread);
    return 0;
}

void wake_worker_for_exit() {
    if (exit_event) SetEvent(exit_event);
}

}  // namespace kovra_runtime
