#include "driver/pacing.h"

namespace {

// A pass longer than this was not the VM running: the host slept or stalled.
const double LONGEST_COUNTED_PASS = 60.0;

}  // namespace

PASS_PACING pace_pass(double loop_time) {
    if (loop_time < 0 || loop_time > LONGEST_COUNTED_PASS) loop_time = 0;
    PASS_PACING p;
    p.sleep = 1.0 - loop_time;
    if (p.sleep > 0) {
        p.credit = 1.0;
    } else {
        p.sleep = 0;
        p.credit = loop_time;
    }
    return p;
}

double sleep_left(double sleep, double waited) {
    if (waited < 0) waited = 0;
    double left = sleep - waited;
    return left > 0 ? left : 0;
}
