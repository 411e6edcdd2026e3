// The VM's network traffic reported to the client, for users with a daily
// transfer limit: the counters are queried every 600th eligible pass, and a
// report the client did not take is repeated on the following passes.
#ifndef VMKARTA_DRIVER_TRAFFIC_H
#define VMKARTA_DRIVER_TRAFFIC_H

#include "driver/state.h"

// Counts the pass down and queries the VM's counters when due (only with a
// transfer limit, networking and a running VM); reports changed totals.
void report_traffic(DRIVER& d);

#endif
