// The worker's tick on POSIX hosts: the timer thread with SIGALRM blocked,
// the real-time interval timer that sends SIGALRM to the worker ten times a
// second, and the handler that carries out an exit the timer thread ordered.
#include "timer_thread.h"

#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "kovra_api.h"
#include "runtime_seams.h"
#include "runtime_state.h"
#include "str_util.h"

using namespace kovra_runtime;

int start_timer_thread() {
    char prefix[256];
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int retval = pthread_attr_setstacksize(&attr, 32768);
    if (!retval) {
        // The thread starts with SIGALRM blocked, so that not even its first
        // instructions can take the worker's signal.
        sigset_t alarm_only, old_mask;
        sigemptyset(&alarm_only);
        sigaddset(&alarm_only, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm_only, &old_mask);
        pthread_t thread;
        retval = pthread_create(&thread, &attr, timer_thread, nullptr);
        pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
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

void* timer_thread(void*) {
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr);
    for (;;) {
        kovra_sleep(1.0 / KOVRA_TICKS_PER_SECOND);
        timer_tick();
    }
    return nullptr;
}

// nanosleep, resumed after other signals; safe inside a signal handler.
static void sleep_in_handler(double seconds) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

// Everything here must be safe in a signal handler: atomics, nanosleep and
// the exit path's close, unlink and _exit, no lock and no allocation.
void worker_signal_handler(int) {
    int saved_errno = errno;
    if (worker_thread_exit_flag.load(std::memory_order_acquire)) {
        exit_from_signal_handler(worker_thread_exit_status.load(std::memory_order_relaxed));
    }
    if (options.act_directly) {
        double poll = kovra_runtime_seams().suspend_poll;
        while (kovra_status.suspended == 1 && in_critical_section == 0) {
            sleep_in_handler(poll);
            // A quit, abort or lost client while held must still end the process.
            if (worker_thread_exit_flag.load(std::memory_order_acquire)) {
                exit_from_signal_handler(
                    worker_thread_exit_status.load(std::memory_order_relaxed));
            }
        }
    }
    errno = saved_errno;
}

int start_worker_alarm() {
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = worker_signal_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (sigaction(SIGALRM, &sa, nullptr)) {
        perror("kovra start_timer_thread() sigaction");
        return -1;
    }
    struct itimerval value;
    value.it_value.tv_sec = 0;
    value.it_value.tv_usec = 100000;
    value.it_interval = value.it_value;
    if (setitimer(ITIMER_REAL, &value, nullptr)) {
        perror("kovra start_timer_thread() setitimer");
        return -1;
    }
    return 0;
}

// The next SIGALRM comes within 0.1 s and carries the exit out.
void wake_worker_for_exit() {}

}  // namespace kovra_runtime
