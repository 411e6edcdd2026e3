// The client emulator's command line: the job's files, the task file's
// values, how the emulator plays the client, and where it reports.
#pragma once

#include <string>
#include <vector>

#include "client_scenario.h"

namespace clientsim {

// A file the emulator places in the slot, under `name`.
struct SLOT_FILE {
    std::string source;  // path on this machine
    std::string name;    // file name in the slot
    std::string what;    // "job description", "disk image" or "file", for messages
};

// How events are shown to a person.
enum class DISPLAY { AUTO, LIVE, EVENTS, QUIET };

struct CLIENT_OPTIONS {
    // The slot and what goes into it.
    std::string slot_dir;             // empty: a fresh directory below the current one
    std::vector<SLOT_FILE> files;     // job description, disk image, extra files
    bool link_files = false;          // symbolic links instead of copies

    // The task file.
    std::string result_name = "kovra_emulated_result_0";
    std::string wu_name;              // empty: the result name
    std::string app_name = "vmkarta";
    int slot_number = 0;
    double checkpoint_period = 300;
    double ncpus = 1;
    int client_major = 7, client_minor = 24, client_release = 1;
    bool features_given = false;
    std::string features;             // host processor features; default this machine's
    double cpu_limit = -1;            // percent; -1 leaves the preferences' default
    double max_bytes_up = -1;         // bytes per second; -1 leaves the default
    double max_bytes_down = -1;
    double daily_xfer_mb = -1;
    int daily_xfer_days = -1;
    bool vbox_window = false;
    bool sandbox = false;
    bool vm_extensions_disabled = false;
    std::string project_dir;
    std::string project_prefs_file;
    std::string user_name, team_name;
    std::string authenticator_file;   // the secret is read from here, never from the command line
    bool give_client_pid = false;
    double wu_cpu_time = 0;
    double starting_elapsed_time = 0;

    // Playing the client.
    bool heartbeat = true;
    bool network_suspended = false;
    std::vector<SCENARIO_STEP> scenario;
    bool upload_status_given = false;
    int upload_status = 0;
    std::string upload_dir;
    double timeout = 0;               // 0: none
    int restarts = 0;
    bool restart_killed = false;      // a task killed by a signal counts as one to restart
    double restart_delay = -1;        // -1: the delay the task asked for
    double max_wss = 0;               // 0: this machine's memory
    bool strict = false;              // refuse to start a task whose job check finds errors
    bool keep_vm = false;             // leave a killed or interrupted task's VM as it is

    // Reporting.
    std::string event_log;
    DISPLAY display = DISPLAY::AUTO;
    bool verbose = false;

    // The task program and its arguments.
    std::string program;
    std::vector<std::string> args;
};

// Outcome of reading the command line.
enum class PARSE_RESULT { RUN, HELP, ERROR };

// Reads argv into `opts`. ERROR sets `error` to a sentence for the user.
PARSE_RESULT parse_client_options(int argc, char** argv, CLIENT_OPTIONS& opts, std::string& error);

// The help text, ending in a line break.
const char* client_help_text();

}  // namespace clientsim
