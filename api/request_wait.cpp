// The worker's wait for the client's next request: the timer thread counts
// each new request and raises an event; the worker sleeps on that event with
// a deadline, so that a suspend or a quit is carried out at once instead of
// at the end of the second, and nothing wakes it when nothing happens.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>

#include "kovra_api.h"
#include "runtime_state.h"
#include "timer_thread.h"

namespace kovra_runtime {

namespace {

// The event the waiting worker sleeps on: readable once a new request was
// counted, until the worker empties it. -1 when the system gave none; the
// worker then still looks at the count each time SIGALRM wakes it.
int request_event() {
    static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

void empty_event(int fd) {
    uint64_t n;
    while (read(fd, &n, sizeof(n)) < 0 && errno == EINTR) {
    }
}

}  // namespace

void note_new_request() {
    request_count.fetch_add(1, std::memory_order_release);
    int fd = request_event();
    if (fd < 0) return;
    uint64_t one = 1;
    while (write(fd, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
}

}  // namespace kovra_runtime

using namespace kovra_runtime;

unsigned kovra_request_count() {
    return request_count.load(std::memory_order_acquire);
}

unsigned kovra_wait_for_request(unsigned seen, double seconds) {
    using std::chrono::steady_clock;
    // Capped at some 30 years, which the clock's nanoseconds still hold.
    if (!(seconds > 0)) seconds = 0;
    if (seconds > 1e9) seconds = 1e9;
    steady_clock::time_point deadline =
        steady_clock::now() +
        std::chrono::duration_cast<steady_clock::duration>(std::chrono::duration<double>(seconds));
    int fd = request_event();
    // With direct action the timer thread alone may take a message: its
    // handling can end the timer thread, which must not happen on the worker.
    bool take_messages = !options.act_directly && options.accept_control_msgs;
    for (;;) {
        if (take_messages) {
            while (take_control_msg()) {
            }
        }
        unsigned count = kovra_request_count();
        if (count != seen) return count;
        steady_clock::duration left = deadline - steady_clock::now();
        if (left <= steady_clock::duration::zero()) return seen;
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        struct timespec timeout;
        timeout.tv_sec = time_t(ns / 1000000000);
        timeout.tv_nsec = long(ns % 1000000000);
        struct pollfd event = {fd, POLLIN, 0};
        // SIGALRM ends the poll early (ppoll is never restarted), ten times a
        // second: the worker wakes then anyway, and looks at the channel.
        int ready = ppoll(&event, fd < 0 ? 0 : 1, &timeout, nullptr);
        if (ready > 0) empty_event(fd);
    }
}
