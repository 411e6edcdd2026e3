// The default command runner, the part that is the same on every system:
// how it is made and how a command becomes the argument vector it starts.
// Starting, watching and ending the program is the system's
// (spawn_runner_posix.cpp, spawn_runner_windows.cpp).
#include <string>
#include <utility>
#include <vector>

#include "vm/child_locale.h"
#include "vm/control.h"
#include "vm/vboxmanage_location.h"

// The children's locale: VirtualBox's own English texts, which the readers expect.
SPAWN_VBOXMANAGE_RUNNER::SPAWN_VBOXMANAGE_RUNNER()
    : SPAWN_VBOXMANAGE_RUNNER(this_process_vboxmanage_environment(), COMMAND_TIME_LIMITS()) {}

SPAWN_VBOXMANAGE_RUNNER::SPAWN_VBOXMANAGE_RUNNER(std::vector<std::string> environment,
                                                 const COMMAND_TIME_LIMITS& limits)
    : environment(std::move(environment)),
      program(vboxmanage_program()),
      term_grace(limits.term_grace),
      kill_wait(limits.kill_wait) {}

int SPAWN_VBOXMANAGE_RUNNER::execute(const VBM_COMMAND& command, double time_limit,
                                     std::string& output, int& exit_status,
                                     CLIENT_STOP_SOURCE* stops) {
    std::vector<std::string> args = command.argv();
    // The command says "VBoxManage"; where the tool is found is the system's.
    args[0] = program;
    return run(args, time_limit, output, exit_status, command.kind, stops);
}

