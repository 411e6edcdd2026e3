// How a run of the task ended, as the client tells it: from the files
// "kovra_finish_called" and "kovra_temporary_exit" and the exit status, and
// the sentence and exit status the emulator reports for it.
#pragma once

#include <string>

namespace clientsim {

enum class OUTCOME {
    FINISHED,        // "kovra_finish_called" was there
    TEMPORARY_EXIT,  // "kovra_temporary_exit" was there: restart later
    NO_FILE,         // neither: the exit status alone tells
    KILLED,          // the emulator killed the task
};

// What the emulator did to the task, which explains an end without files.
struct RUN_CONTEXT {
    bool quit_sent = false;
    bool abort_sent = false;
    bool heartbeat_stopped = false;  // no heartbeat for the task's give-up time or more
    bool interrupted = false;        // a Ctrl-C (or SIGTERM, SIGHUP) reached the emulator
    double killed_after = 0;         // seconds, when the emulator killed the task
};

struct RUN_OUTCOME {
    OUTCOME kind = OUTCOME::NO_FILE;
    bool exited = false;     // ended by exit (else by a signal)
    int exit_status = 0;     // when exited
    int signal = 0;          // when killed by a signal
    int finish_status = 0;   // FINISHED: first line of the finish file
    int delay = 0;           // TEMPORARY_EXIT: seconds
    std::string message;     // the finish message or restart reason, or ""
    bool notice = false;     // the message is flagged as a notice
};

// Reads the result files in `dir` for a task that ended with `wait_status`
// (a raw waitpid status); `killed` when the emulator killed it.
RUN_OUTCOME read_outcome(const std::string& dir, int wait_status, bool killed);

// A sentence a person understands, such as "finished with status 0" or
// "asked to be restarted in 86400 s: <reason>".
std::string describe_outcome(const RUN_OUTCOME& o, const RUN_CONTEXT& ctx);

// The emulator's exit status for the outcome (client_exit.h).
int outcome_exit_status(const RUN_OUTCOME& o);

// A word for the outcome in the event log: "finished", "temporary_exit",
// "no_file" or "killed".
const char* outcome_name(OUTCOME kind);

}  // namespace clientsim
