// The monitoring loop's one-second beat and the elapsed time it counts: the
// loop keeps its own clock of VM run time, one second per slept pass, so
// time spent suspended or stuck in a long pass is not counted.
#ifndef VMKARTA_DRIVER_PACING_H
#define VMKARTA_DRIVER_PACING_H

// What the end of a pass does about time.
struct PASS_PACING {
    double sleep;   // seconds to sleep out of the second; 0: no sleep
    double credit;  // elapsed time the pass adds unless the task is suspended
};

// From the measured duration of a pass: a duration below 0 or above 60
// seconds counts as 0; the rest of the second is slept, and a slept pass
// counts 1 second, an unslept one its duration.
PASS_PACING pace_pass(double loop_time);
// What is left of a pass's `sleep` after `waited` seconds of it were spent
// (waiting or answering the client): never below 0, and never more than
// `sleep`, even when the clock went back.
double sleep_left(double sleep, double waited);

#endif
