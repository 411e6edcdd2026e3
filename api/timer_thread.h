// The runtime's timer thread and the worker thread's tick (SIGALRM on POSIX
// hosts, an alarm thread on Windows): the routine traffic with the client,
// one tick every 0.1 s.
#pragma once

namespace kovra_runtime {

// Thread entry: blocks SIGALRM, then ticks every 0.1 s for the rest of the process.
void* timer_thread(void*);
// One tick of the timer thread (everything but the sleep).
void timer_tick();
// SIGALRM on the worker thread: carries out an exit the timer thread ordered
// and, with direct action, holds the worker while the task is suspended.
// POSIX hosts only; on Windows the alarm thread does the same.
void worker_signal_handler(int);
// Starts the worker's tick, called on the worker thread after the timer
// thread: SIGALRM every 0.1 s on POSIX hosts; on Windows a thread that does
// every 0.1 s what the handler does (ends the process on an ordered exit,
// holds the worker while suspended with direct action); 0 or -1.
int start_worker_alarm();
// Makes the worker's tick carry out an ordered exit now: on Windows it wakes
// the alarm thread; on POSIX hosts the next SIGALRM does it.
void wake_worker_for_exit();

// Takes one heartbeat-channel message: heartbeat, working-set sizes, network suspension.
void handle_heartbeat_msg();
// Handles one control message: suspend, resume, quit, abort, re-read, network
// available; a request that changes what was recorded counts as new (note_new_request).
void handle_process_control_msg(const char* msg);
// Takes one message from the control channel and handles it; false when the
// channel was empty. The timer thread and a waiting worker both call it, one
// at a time, so that messages are handled in the order the client sent them.
bool take_control_msg();
// True (with a message on standard error) when the client is taken as lost.
bool client_dead();
// Sends CPU time, progress and network figures on the status channel; a full
// channel drops the report.
void update_app_progress(double cpu_time, double checkpoint_cpu_time);
// Orders the worker thread to exit with `status` at its next tick and ends
// the timer thread.
[[noreturn]] void exit_from_timer_thread(int status);

// Handles one trickle-down-channel message.
void handle_trickle_down_msg(const char* msg);
// Reads the "kovra_ufs_" files of the slot into the upload statuses.
void handle_upload_file_status();
// Announces new trickle-up and upload-request files; retried next second while the channel is full.
void send_trickle_up_notices();
// Sends the web graphics URL, then the remote desktop address, each once the channel is free.
void send_addresses();

}  // namespace kovra_runtime
