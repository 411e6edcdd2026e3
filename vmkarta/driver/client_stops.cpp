#include "driver/client_stops.h"

#include "driver/client.h"
#include "driver/state.h"

CLIENT_STOP DRIVER_CLIENT_STOPS::asked() {
    if (d.ending || !d.client) return CLIENT_STOP::NONE;
    CLIENT_REQUESTS asked = d.client->requests();
    if (asked.no_heartbeat) return CLIENT_STOP::LOST;
    if (asked.abort) return CLIENT_STOP::ABORT;
    if (asked.quit) return CLIENT_STOP::QUIT;
    return CLIENT_STOP::NONE;
}
