#include "vm/command_wait.h"

CLIENT_STOP_SOURCE::~CLIENT_STOP_SOURCE() {}

COMMAND_WAIT::COMMAND_WAIT(VBM_KIND kind, double time_limit, double start)
    : kind(kind), deadline(start + time_limit), stop_seen(-1) {}

WAIT_STEP COMMAND_WAIT::step(double now, CLIENT_STOP asked) {
    if (now >= deadline) return WAIT_STEP::TIME_LIMIT;
    if (asked == CLIENT_STOP::NONE) return WAIT_STEP::GO_ON;
    // Nobody waits for the change of a client that is gone, and a query
    // changes nothing that could be left half-done.
    if (asked == CLIENT_STOP::LOST || kind == VBM_KIND::QUERY) return WAIT_STEP::CLIENT_STOP;
    if (stop_seen < 0) stop_seen = now;
    return now - stop_seen >= CHANGE_GRACE_AFTER_STOP ? WAIT_STEP::CLIENT_STOP : WAIT_STEP::GO_ON;
}

double COMMAND_WAIT::left(double now) const {
    double end = deadline;
    if (stop_seen >= 0 && stop_seen + CHANGE_GRACE_AFTER_STOP < end) end = stop_seen + CHANGE_GRACE_AFTER_STOP;
    return end - now;
}
