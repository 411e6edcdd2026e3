/*
 * Gathers the host's runner, clock, process controls and free-space probe into the one
 * VM_SURROUNDINGS handed to a VM object. The constructor works in a fixed order: VirtualBox's home
 * decides the children's environment, and that environment and the time limits go into the runner.
 * The process controls here just forward to the host's functions.
 */
#include "vm/surroundings.h"

#include <cstdlib>

#include "filesys.h"
#include "proc_control.h"
#include "util.h"
#include "vm/child_locale.h"
#include "vm/surroundings_platform.h"

PROCESS_CONTROL::~PROCESS_CONTROL() {}

bool HOST_PROCESS_CONTROL::exists(int pid) { return process_exists(pid); }

double HOST_PROCESS_CONTROL::tree_cpu_time(int pid) { return process_tree_cpu_time(pid); }

int HOST_PROCESS_CONTROL::kill(int pid) { return kill_program(pid); }

std::string virtualbox_home_for(bool using_sandbox, const std::string& project_dir,
                                const char* vbox_user_home, const char* home, bool& exported) {
    std::string dir;
    exported = false;
    if (vbox_user_home) {
        dir = vbox_user_home;
    } else if (home) {
        dir = std::string(home) + "/.VirtualBox";
    }
    // Overrides even a VBOX_USER_HOME that is set: without HOME, a project_dir of "/p/a" gives
    // "/p/a/../virtualbox", exported.
    if (using_sandbox || !home) {
        dir = project_dir + "/../virtualbox";
        if (!kovra_file_exists(dir.c_str())) kovra_mkdir(dir.c_str());
        exported = true;
    }
    return dir;
}

namespace {

// The children's environment: this process's, in VirtualBox's locale, with
// VBOX_USER_HOME set to `home` when `exported`.
std::vector<std::string> children_environment(const std::string& home, bool exported) {
    std::vector<std::string> env = this_process_vboxmanage_environment();
    if (!exported) return env;
    // The "=" keeps a longer variable name with the same beginning from matching.
    const std::string key = "VBOX_USER_HOME=";
    for (std::string& e : env) {
        if (e.compare(0, key.size(), key) == 0) {
            // Replaced in place, since a second entry of the same name would leave it open which
            // one a child reads.
            e = key + home;
            return env;
        }
    }
    env.push_back(key + home);
    return env;
}

}  // namespace

HOST_VM_SURROUNDINGS::HOST_VM_SURROUNDINGS(bool using_sandbox, const std::string& project_dir,
                                           CLIENT_STOP_SOURCE* client_stops) {
    bool exported = false;
    HOST_VARIABLE vbox_user_home = host_variable("VBOX_USER_HOME"), home = host_home();
    made.virtualbox_home =
        virtualbox_home_for(using_sandbox, project_dir,
                            vbox_user_home.known ? vbox_user_home.value.c_str() : nullptr,
                            home.known ? home.value.c_str() : nullptr, exported);
    made.limits = host_command_time_limits();
    // Replaces the default-made runner, whose environment could not yet hold the home worked out
    // above.
    runner = SPAWN_VBOXMANAGE_RUNNER(children_environment(made.virtualbox_home, exported), made.limits);
    // These pointers lead into this object's own members, so a copy would still point at the
    // original.
    made.runner = &runner;
    made.clock = &clock;
    made.slot_directory = working_directory();
    made.files_directory = made.slot_directory;
    made.processes = &processes;
    made.free_space = &free_space;
    made.client_stops = client_stops;
}
