// The waits of the client runtime, gathered so that tests of lost clients,
// held locks and finishing can shorten them instead of waiting half a minute.
#pragma once

// Durations the runtime waits for.
struct KOVRA_RUNTIME_SEAMS {
    int heartbeat_giveup_ticks;  // 0.1 s ticks without "<heartbeat/>" before the client is lost (300)
    int client_check_ticks;      // ticks between checks that the client's process exists (100)
    double lock_retry_wait;      // seconds before the second try for the slot lock (35)
    double finish_pause;         // seconds a finishing task leaves for its last status report (2)
    double suspend_poll;         // seconds between looks at a held suspension (1)
    double result_file_retry_wait;  // seconds between tries of a finish or temporary-exit file (1)
    int lost_client_exit_ticks;  // ticks after a lost client is noticed before a program that did not end is ended (50)
};

// Installs `seams` and returns the ones in force before. Call before start-up:
// the timer thread reads them without a lock.
KOVRA_RUNTIME_SEAMS set_kovra_runtime_seams(const KOVRA_RUNTIME_SEAMS& seams);
// The seams in force.
const KOVRA_RUNTIME_SEAMS& kovra_runtime_seams();
