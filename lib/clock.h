// The program's clock: the wall time and the waits of every retry loop,
// timeout and pacing in the product. There is one for the whole process, so a
// test that installs a fake clock moves them all at once and no wait of
// seconds takes real time.
#ifndef KOVRA_CLOCK_H
#define KOVRA_CLOCK_H

class KOVRA_CLOCK {
public:
    virtual ~KOVRA_CLOCK();
    // Seconds since the epoch: for time stamps and what the client is told
    // as wall time.
    virtual double now() = 0;
    // Seconds on a clock that never steps, for every wait, deadline and
    // interval: a system clock set back or forward changes none of them.
    // By default now(), which a fake clock moves by its sleeps.
    virtual double monotonic();
    // Waits `seconds`.
    virtual void sleep(double seconds) = 0;
};

// The real clock: dtime(), monotonic_time() and kovra_sleep().
class SYSTEM_CLOCK : public KOVRA_CLOCK {
public:
    // dtime().
    double now() override;
    // monotonic_time().
    double monotonic() override;
    // kovra_sleep(seconds).
    void sleep(double seconds) override;
};

// The clock in force (the system clock unless one was installed).
KOVRA_CLOCK& kovra_clock();
// Installs `clock` (null: the system clock) and returns the one in force
// before, or null when that was the system clock. The caller keeps ownership.
KOVRA_CLOCK* set_kovra_clock(KOVRA_CLOCK* clock);

#endif
