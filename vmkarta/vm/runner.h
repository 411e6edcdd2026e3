// The command runner seam: what runs VM control's VBoxManage commands, and
// how long each may take. The VM object is handed one (VM_SURROUNDINGS);
// the default starts VBoxManage directly, without a shell.
#ifndef VMKARTA_VM_RUNNER_H
#define VMKARTA_VM_RUNNER_H

#include <cerrno>
#include <string>
#include <vector>

#include "vm/command.h"
#include "vm/command_wait.h"

// How long a VBoxManage command may take before it is ended.
struct COMMAND_TIME_LIMITS {
    double read = 60;         // queries (VBM_KIND::QUERY)
    double other = 900;       // every other command (saving a large VM's memory can take minutes)
    double term_grace = 5;    // between SIGTERM and SIGKILL to the command's process group
                              // (Windows has no SIGTERM: its job is terminated at once)
    double kill_wait = 3;     // after SIGKILL (on Windows the job's termination), before a
                              // process that is still there is left behind

    // The limit of `command`: read for a query, other for a change.
    double of(const VBM_COMMAND& command) const {
        return command.kind == VBM_KIND::QUERY ? read : other;
    }
};
// The defaults above, or the test knob VMKARTA_TEST_COMMAND_LIMITS="READ,OTHER"
// (seconds) when it holds two positive numbers.
COMMAND_TIME_LIMITS host_command_time_limits();

// Drops each carriage return that stands just before a line feed. VirtualBox
// on Windows ends its lines with CRLF, the same text otherwise; every reader
// of a command's output reads it with the CRs dropped, on every system (on
// the others VirtualBox prints none).
void drop_carriage_returns(std::string& output);

// What VBOXMANAGE_RUNNER::execute says besides 0.
constexpr int RUN_TIMED_OUT = ETIMEDOUT;  // ended at its time limit
constexpr int RUN_NOT_FOUND = ENOENT;     // the program is not on the PATH, or cannot be executed
constexpr int RUN_CLIENT_STOP = ECANCELED;  // ended early: the client asked the task to stop

// Executes VM control's commands.
class VBOXMANAGE_RUNNER {
public:
    virtual ~VBOXMANAGE_RUNNER();
    // Runs `command` (its argv(), the first argument found on the PATH; the
    // spawn runner starts the VBoxManage of vboxmanage_program()), with
    // standard error merged into standard output; appends everything it
    // prints to `output` in order and sets `exit_status` (-1 when it did not
    // exit normally). A command still running after `time_limit` seconds has
    // its process group ended (SIGTERM, then SIGKILL), and so has one that
    // COMMAND_WAIT ends for what `stops` (may be null: nothing is ever asked)
    // says the client asks. 0 when it ran to its end; RUN_TIMED_OUT;
    // RUN_CLIENT_STOP; RUN_NOT_FOUND; or the system error number when it
    // could not be started.
    virtual int execute(const VBM_COMMAND& command, double time_limit, std::string& output,
                        int& exit_status, CLIENT_STOP_SOURCE* stops) = 0;
};

// The default runner: posix_spawnp with the argument vector, no shell, in a
// process group of its own, standard input from /dev/null, standard output
// and error into one pipe, with an environment of its own. On Windows:
// CreateProcessW with the vector quoted into its command line, without a
// window, in a job object of its own (terminated as a whole at the time
// limit), standard input from NUL, standard output and error into one pipe.
class SPAWN_VBOXMANAGE_RUNNER : public VBOXMANAGE_RUNNER {
public:
    // Children with this process's environment in VirtualBox's locale
    // (vm/child_locale.h), ended after the default limits' graces.
    SPAWN_VBOXMANAGE_RUNNER();
    // Children with `environment` (NAME=value entries), ended after the
    // graces of `limits` (term_grace, kill_wait).
    SPAWN_VBOXMANAGE_RUNNER(std::vector<std::string> environment, const COMMAND_TIME_LIMITS& limits);
    // See VBOXMANAGE_RUNNER::execute.
    int execute(const VBM_COMMAND& command, double time_limit, std::string& output,
                int& exit_status, CLIENT_STOP_SOURCE* stops) override;
    // Runs the program `argv` (argv[0] found on the PATH) as execute runs a
    // command of `kind`; the same results.
    int run(const std::vector<std::string>& argv, double time_limit, std::string& output,
            int& exit_status, VBM_KIND kind = VBM_KIND::CHANGE, CLIENT_STOP_SOURCE* stops = nullptr);

private:
    std::vector<std::string> environment;
    std::string program;  // what a command's "VBoxManage" is started as
    double term_grace;
    double kill_wait;
};

#endif
