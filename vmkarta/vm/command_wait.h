// When a running VBoxManage command is ended: at its time limit, or earlier
// when the client asks the task to stop (quit, abort, or the client lost),
// so that the request is carried out as itself instead of waiting out a
// command VirtualBox may never answer. The runner asks the wait at each of
// its steps; the wait reads no clock of its own, so tests drive it with
// made-up times.
#ifndef VMKARTA_VM_COMMAND_WAIT_H
#define VMKARTA_VM_COMMAND_WAIT_H

#include "vm/command.h"

// What the client asks of the task while a command runs.
enum class CLIENT_STOP {
    NONE,   // nothing, or only what the command is itself carrying out
    QUIT,   // quit, to be run again later
    ABORT,  // abort the task
    LOST,   // the client is gone: the process ends within seconds
};

// Where a running command's wait reads the client's requests from; the
// driver hands one in (VM_SURROUNDINGS), fed from the client's status.
class CLIENT_STOP_SOURCE {
public:
    virtual ~CLIENT_STOP_SOURCE();
    // What the client asks now; NONE while the task is carrying out an end
    // it already decided on (its commands are that request's own).
    virtual CLIENT_STOP asked() = 0;
};

// How long a change may go on once the client asked the task to stop: a
// creation step, a snapshot or a save cut off half-way costs more than the
// wait.
constexpr double CHANGE_GRACE_AFTER_STOP = 30;

// What the runner does with the command at one step of its wait.
enum class WAIT_STEP {
    GO_ON,        // the command may go on running
    TIME_LIMIT,   // end it: it reached its time limit
    CLIENT_STOP,  // end it: the client asked the task to stop
};

// The wait for one command of `kind` with `time_limit` seconds, begun at
// `start` (seconds on any clock that does not jump).
class COMMAND_WAIT {
public:
    COMMAND_WAIT(VBM_KIND kind, double time_limit, double start);
    // The step at `now` with the client asking `asked`: a query is ended at
    // once, a change CHANGE_GRACE_AFTER_STOP seconds after the first request
    // seen (a lost client ends either at once); the time limit ends both.
    WAIT_STEP step(double now, CLIENT_STOP asked);
    // The seconds from `now` to the next moment step could end the command.
    double left(double now) const;

private:
    VBM_KIND kind;
    double deadline;     // the time limit's end
    double stop_seen;    // when a request was first seen; < 0 before
};

#endif
