// The event a worker waiting for the client's next request sleeps on
// (request_wait.cpp), one implementation per platform: an eventfd woken also
// by SIGALRM on POSIX hosts, a Windows event waited on for 0.1 s at most.
#pragma once

#include <chrono>

namespace kovra_runtime {

// Raises the event, waking a worker that sleeps on it.
void raise_request_event();
// Sleeps until the event is raised (and lowers it again), until `left` has
// passed, or until the worker's next tick (0.1 s at most), whichever comes
// first; the caller looks at the request count to tell which it was.
void sleep_on_request_event(std::chrono::nanoseconds left);

}  // namespace kovra_runtime
