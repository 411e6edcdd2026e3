// One run of the task with the emulator playing the client: heartbeats once
// a second, control messages from the scenario, the keyboard and Ctrl-C, the
// task's status, trickle-up and address messages, upload answers and
// trickle-down announcements, until the task process ends.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "client_files.h"
#include "client_options.h"
#include "client_outcome.h"
#include "client_report.h"
#include "client_task.h"
#include "client_terminal.h"
#include "shmem.h"

namespace clientsim {

// Installs the SIGINT, SIGTERM and SIGHUP handler that counts interrupts.
void install_interrupt_handler();
// Interrupts received so far.
int interrupt_count();

struct RUN_RESULT {
    bool started = false;
    std::string start_error;     // when not started
    int wait_status = 0;
    bool killed = false;         // the emulator killed the task
    RUN_CONTEXT context;
    double elapsed = 0;          // seconds the task ran, not counting suspensions
    double checkpoint_cpu_time;  // at the last checkpoint the task reported (or the one it was given)
    double max_fraction_done = 0;  // the highest progress the task reported
    RUN_RESULT();
};

class CLIENT_SESSION {
public:
    // Plays the client for the slot `dir` with its mapped `block`.
    CLIENT_SESSION(const CLIENT_OPTIONS& opts, const std::string& dir, SHM_CHANNELS* block,
                   REPORTER& report, TERMINAL_KEYS& keys);
    // Starts the program and plays the client until it ends; the scenario is
    // played when `play_scenario` is set. `known_checkpoint_cpu` is the CPU
    // time the task file gave: a report of another one is a new checkpoint.
    RUN_RESULT run(const std::string& program_path, bool play_scenario, double known_checkpoint_cpu);

private:
    struct OUTGOING {
        std::string message;
        std::string reason;
    };

    void perform(const SCENARIO_STEP& step);
    void kill_task(double t);
    void handle_key(int key);
    void queue_control(const std::string& message, const std::string& reason);
    void set_network(bool suspended, const std::string& reason);
    void set_heartbeat(bool on, const std::string& reason);
    void read_task_channels();
    void on_status(const std::string& text);
    void on_trickle_up_notice(const std::string& text);
    void on_address(const std::string& text);
    void send_to_task(double now);
    void scan_trickle_downs();
    void update_live(double now);

    const CLIENT_OPTIONS& opts_;
    std::string dir_;
    SHM_CHANNELS* block_;
    REPORTER& report_;
    TERMINAL_KEYS& keys_;
    TASK_PROCESS task_;
    TRICKLE_DOWN_WATCH trickle_downs_;

    // State that lasts across runs: what the client allows.
    bool heartbeat_;
    bool network_suspended_;

    // State of the current run.
    std::deque<OUTGOING> control_queue_;
    bool notify_trickle_down_ = false;
    bool notify_upload_status_ = false;
    bool want_network_ = false;
    bool network_granted_ = false;
    bool heartbeat_waiting_ = false;  // the last heartbeat could not be placed
    bool interrupted_ = false;        // a Ctrl-C has asked the task to quit
    bool suspended_ = false;
    double suspended_since_ = 0;
    double suspended_total_ = 0;
    double run_start_ = 0;
    double next_heartbeat_ = 0;
    double next_scan_ = 0;
    double last_status_shown_ = -1e9;
    int statuses_ = 0;
    LIVE_STATE live_;
    RUN_RESULT result_;
    std::string state_ = "starting";
};

}  // namespace clientsim
