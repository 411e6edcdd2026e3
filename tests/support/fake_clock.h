// A KOVRA_CLOCK for tests: every wait is recorded and advances a fake time
// at once, so that retries and timeouts of seconds take no real time.
#pragma once

#include <functional>
#include <vector>

#include "clock.h"

class FAKE_CLOCK : public KOVRA_CLOCK {
public:
    std::vector<double> sleeps;          // every wait asked for, in order
    double clock = 1700000000.0;         // the fake time; each wait advances it
    std::function<void(double)> on_sleep;  // run after each wait is counted (may be empty)

    // Records the wait, advances the time by it, then runs on_sleep.
    void sleep(double seconds) override {
        sleeps.push_back(seconds);
        clock += seconds;
        if (on_sleep) on_sleep(seconds);
    }
    // The fake time.
    double now() override { return clock; }
};

// Installs a clock for the lifetime of the object and restores the previous one.
class SCOPED_CLOCK {
public:
    // Installs `clock`.
    explicit SCOPED_CLOCK(KOVRA_CLOCK* clock) : previous(set_kovra_clock(clock)) {}
    // Puts back the clock in force before.
    ~SCOPED_CLOCK() { set_kovra_clock(previous); }
    SCOPED_CLOCK(const SCOPED_CLOCK&) = delete;
    SCOPED_CLOCK& operator=(const SCOPED_CLOCK&) = delete;

private:
    KOVRA_CLOCK* previous;
};

// A clock made of two plain functions, for tests that keep their fake time in
// functions of their own.
class FUNCTION_CLOCK : public KOVRA_CLOCK {
public:
    // The clock that answers with `now_fn` and waits with `sleep_fn`.
    FUNCTION_CLOCK(double (*now_fn)(), void (*sleep_fn)(double)) : now_fn(now_fn), sleep_fn(sleep_fn) {}
    double now() override { return now_fn(); }
    void sleep(double seconds) override { sleep_fn(seconds); }

private:
    double (*now_fn)();
    void (*sleep_fn)(double);
};
