// The client's requests to stop (quit, abort, a lost client) as VM control's
// command waits read them (CLIENT_STOP_SOURCE, vm/command_wait.h): a
// command that VirtualBox may never answer is then ended early, and the
// request is carried out as itself. Once the task carries out an end it
// decided on, its commands are that end's own: only an abort that comes
// during a deferral cuts them short, and is carried out instead.
#ifndef VMKARTA_DRIVER_CLIENT_STOPS_H
#define VMKARTA_DRIVER_CLIENT_STOPS_H

#include "vm/command_wait.h"

struct DRIVER;

// Reads the requests from the driver's client, nothing while it is ending.
class DRIVER_CLIENT_STOPS : public CLIENT_STOP_SOURCE {
public:
    // The requests of `d`'s client; `d` must outlive this.
    explicit DRIVER_CLIENT_STOPS(DRIVER& d) : d(d) {}
    // A lost client first, then an abort, then a quit, once `d`'s start
    // sequence began; while `d` is ending, only an abort that overtakes its
    // deferral.
    CLIENT_STOP asked() override;

private:
    DRIVER& d;
};

#endif
