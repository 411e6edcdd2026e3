#include "driver/client_stops.h"

#include "driver/client.h"
#include "driver/state.h"

CLIENT_STOP DRIVER_CLIENT_STOPS::asked() {
    // The checks before the start sequence (the version, the host) end in
    // deferrals of their own and know no request; their queries are short.
    if (!d.client || !d.vm_started_up) return CLIENT_STOP::NONE;
    CLIENT_REQUESTS asked = d.client->requests();
    if (d.ending) {
        // The end's commands are its own; only an abort that came after a
        // deferral began overtakes it (end_task then carries out the abort).
        bool overtakes = d.ending_defers && !d.abort_before_ending && asked.abort;
        return overtakes ? CLIENT_STOP::ABORT : CLIENT_STOP::NONE;
    }
    if (asked.no_heartbeat) return CLIENT_STOP::LOST;
    if (asked.abort) return CLIENT_STOP::ABORT;
    if (asked.quit) return CLIENT_STOP::QUIT;
    return CLIENT_STOP::NONE;
}
