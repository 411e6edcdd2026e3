// The request event on Windows: an auto-reset event, raised once a new
// request was counted and lowered by the wait that it ends. No signal breaks
// into the wait, so the wait itself lasts 0.1 s at most, the worker's tick,
// after which the waiting worker looks at the control channel again.
#include "request_event.h"

#include <windows.h>

namespace kovra_runtime {

namespace {

// Null when the system gave none; the worker then looks at the count each tick.
HANDLE request_event() {
    static const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return event;
}

// The worker's tick in milliseconds, as SIGALRM's 0.1 s on POSIX hosts.
constexpr long long tick_ms = 100;

}  // namespace

void raise_request_event() {
    HANDLE event = request_event();
    if (event) SetEvent(event);
}

void sleep_on_request_event(std::chrono::nanoseconds left) {
    // Rounded up, so that a wait never ends before its deadline only to start again.
    long long ms = (left.count() + 999999) / 1000000;
    if (ms > tick_ms) ms = tick_ms;
    HANDLE event = request_event();
    if (event) {
        WaitForSingleObject(event, static_cast<DWORD>(ms));
    } else {
        Sleep(static_cast<DWORD>(ms));
    }
}

}  // namespace kovra_runtime
