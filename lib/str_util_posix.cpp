#include "str_util.h"

#include <sys/time.h>
#include <unistd.h>

#include <cmath>
#include <ctime>

double dtime() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec + tv.tv_usec / 1e6;
}

double monotonic_time() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The runtime raises SIGALRM ten times a second, which cuts sleep() and
// usleep() short; the loop resumes until the end time is reached.
void kovra_sleep(double seconds) {
    // On the monotonic clock: a step of the system clock (a time-sync
    // correction, a changed time zone setting) neither stretches nor cuts the wait.
    double end_time = monotonic_time() + seconds - 0.01;
    double remaining = seconds;
    while (remaining > 0) {
        if (remaining >= 1) {
            // Whole seconds, capped so that the count fits sleep's argument.
            sleep(static_cast<unsigned int>(remaining < 4e9 ? remaining : 4e9));
        } else {
            usleep(static_cast<useconds_t>(fmod(remaining * 1000000, 1000000)));
        }
        remaining = end_time - monotonic_time();
    }
}
