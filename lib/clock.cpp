/*
 * Forwards the clock interface to the runtime's time functions and holds the process-wide choice
 * in one unlocked pointer, where null selects the system clock.
 */
#include "clock.h"

#include "str_util.h"

namespace {

SYSTEM_CLOCK system_clock;
KOVRA_CLOCK* installed_clock = nullptr;

}  // namespace

KOVRA_CLOCK::~KOVRA_CLOCK() {}

double KOVRA_CLOCK::monotonic() { return now(); }

double SYSTEM_CLOCK::now() { return dtime(); }

double SYSTEM_CLOCK::monotonic() { return monotonic_time(); }

void SYSTEM_CLOCK::sleep(double seconds) { kovra_sleep(seconds); }

KOVRA_CLOCK& kovra_clock() { return installed_clock ? *installed_clock : system_clock; }

KOVRA_CLOCK* set_kovra_clock(KOVRA_CLOCK* clock) {
    // Null is returned as it is, so passing the result back restores the earlier state.
    KOVRA_CLOCK* previous = installed_clock;
    installed_clock = clock;
    return previous;
}
