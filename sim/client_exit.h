// The client emulator's exit statuses: how a run ended, or which input was bad.
#pragma once

namespace clientsim {

const int EXIT_TASK_SUCCEEDED = 0;   // finished with status 0
const int EXIT_TASK_FAILED = 1;      // finished with another status
const int EXIT_TASK_DEFERRED = 2;    // asked to be restarted later
const int EXIT_TASK_NO_RESULT = 3;   // ended without a finish or restart file
const int EXIT_TASK_KILLED = 4;      // killed by the emulator (timeout, scenario, second Ctrl-C)
const int EXIT_USAGE = 64;           // bad command line or scenario
const int EXIT_JOB_REFUSED = 65;     // --strict and the job check found errors
const int EXIT_NO_INPUT = 66;        // a job file or other input is missing or unreadable
const int EXIT_CANT_CREATE = 73;     // the slot cannot be prepared
const int EXIT_NO_PROGRAM = 127;     // the task program does not exist or cannot be run

}  // namespace clientsim
