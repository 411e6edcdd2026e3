// The request event on POSIX hosts: an eventfd, readable once a new request
// was counted until the worker empties it. SIGALRM ends the worker's poll
// early ten times a second, which is its tick.
#include "request_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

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

void raise_request_event() {
    int fd = request_event();
    if (fd < 0) return;
    uint64_t one = 1;
    while (write(fd, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
}

void sleep_on_request_event(std::chrono::nanoseconds left) {
    int fd = request_event();
    auto ns = left.count();
    struct timespec timeout;
    timeout.tv_sec = time_t(ns / 1000000000);
    timeout.tv_nsec = long(ns % 1000000000);
    struct pollfd event = {fd, POLLIN, 0};
    // SIGALRM ends the poll early (ppoll is never restarted), ten times a
    // second: the worker wakes then anyway, and looks at the channel.
    int ready = ppoll(&event, fd < 0 ? 0 : 1, &timeout, nullptr);
    if (ready > 0) empty_event(fd);
}

}  // namespace kovra_runtime
