// The worker's wait for the client's next request: the timer thread counts
// each new request and raises an event; the worker sleeps on that event with
// a deadline, so that a suspend or a quit is carried out at once instead of
// at the end of the second, and nothing wakes it when nothing happens.
#include <chrono>

#include "kovra_api.h"
#include "request_event.h"
#include "runtime_state.h"
#include "timer_thread.h"

namespace kovra_runtime {

void note_new_request() {
    request_count.fetch_add(1, std::memory_order_release);
    raise_request_event();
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
        sleep_on_request_event(std::chrono::duration_cast<std::chrono::nanoseconds>(left));
    }
}
