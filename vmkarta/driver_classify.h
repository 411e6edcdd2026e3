// What a failed VM start means for the task: deferred to a later run (the VM
// stays registered for it) or ended for good, with the note that explains it.
#ifndef VMKARTA_DRIVER_CLASSIFY_H
#define VMKARTA_DRIVER_CLASSIFY_H

#include <string>

class VBOX_BASE;
class VBOX_CHECKPOINT;
class DRIVER_CLIENT;

// How the task ends after a failed start.
struct START_FAILURE {
    bool deferred = false;   // temporary exit (RETRY_DELAY, reason); else finish(status)
    std::string note;        // explanation logged on a fresh line; empty: none
    std::string reason;      // deferral reason for the client
    int status = 0;          // finish status of a fatal start
    bool cleanup = false;    // a fatal start removes the VM first
    bool dump_logs = false;  // a fatal start copies the hypervisor logs
};

// Classifies `retval`, the non-zero result of run(): first by the code
// itself, then, for other codes, by the failures the VM log shows.
START_FAILURE classify_start_failure(int retval, VBOX_BASE& vm);

// Ends the task as `failure` says. Deferred: reports the VM's process id
// when known, waits 5 seconds, logs the note and exits temporarily. Fatal:
// clean-up when asked, checkpoint rewritten with the unchanged times, note,
// log dump when asked, finish.
void end_failed_start(const START_FAILURE& failure, VBOX_BASE& vm, VBOX_CHECKPOINT& checkpoint,
                      double elapsed_time, double cpu_time, DRIVER_CLIENT& client);

#endif
