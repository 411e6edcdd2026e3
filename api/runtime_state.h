// The client runtime's process-wide state, shared by the worker thread (the
// program and its SIGALRM handler) and the timer thread. Everything either
// thread may write while the other runs is atomic; the options, the slot lock
// and the task record are written only before the timer thread starts or on
// the worker thread alone.
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "app_ipc.h"
#include "filesys.h"
#include "kovra_api.h"

// Ticks of the timer thread per second.
#define KOVRA_TICKS_PER_SECOND 10
// The slot lock's file.
#define KOVRA_LOCKFILE "kovra_lockfile"

// The client's result for one requested upload.
struct UPLOAD_FILE_STATUS {
    std::string name;  // logical file name
    int status;        // the upload's result code; 0 for success
};

namespace kovra_runtime {

extern KOVRA_OPTIONS options;  // the options in force
// The task record; read and written only by the worker thread, under aid_mutex.
extern APP_INIT_DATA aid;
extern std::mutex aid_mutex;  // guards aid
// The task-record values the timer thread needs, refreshed after each read of the task file.
extern std::atomic<int> client_pid;                  // the client's process id, or 0
extern std::atomic<double> fraction_done_start;      // the client's progress range
extern std::atomic<double> fraction_done_end;

extern std::atomic<bool> standalone;  // no client: no task file or no shared block
extern FILE_LOCK file_lock;            // the slot lock; worker thread only

extern std::atomic<double> initial_wu_cpu_time;       // CPU seconds of earlier runs
extern std::atomic<double> last_wu_cpu_time;          // latest total CPU seconds
extern std::atomic<double> last_checkpoint_cpu_time;  // total CPU seconds at the last checkpoint
extern std::atomic<double> fraction_done;             // the program's progress; -1 until set
extern std::atomic<int> time_until_checkpoint;        // seconds until a checkpoint is due
extern std::atomic<bool> ready_to_checkpoint;         // a checkpoint is due

extern std::atomic<int> interrupt_count;          // ticks since start-up
extern std::atomic<int> running_interrupt_count;  // ticks while not suspended
extern std::atomic<int> heartbeat_giveup_count;   // tick after which silence means a lost client
extern std::atomic<int> lost_client_exit_count;   // tick at which the process ends once its client is lost

// An exit ordered by the timer thread, carried out by the SIGALRM handler.
extern std::atomic<int> worker_thread_exit_flag;
extern std::atomic<int> worker_thread_exit_status;

// Serialises control-message handling with the end of a critical section.
extern std::mutex mutex;
extern std::atomic<int> in_critical_section;  // nesting depth; written by the worker only
extern std::atomic<bool> suspend_request;     // a suspend that came inside a critical section
extern std::atomic<bool> finishing;           // a finish has begun
extern std::atomic<void (*)()> timer_callback;  // called once a second on the timer thread
// Grows by one with each new request of the client the runtime records: a
// suspend, resume, quit, abort or preference change (kovra_request_count).
extern std::atomic<unsigned> request_count;

// Trickles, uploads, network and addresses.
extern std::atomic<bool> have_new_trickle_up;   // "trickle_up.xml" awaits its notice
extern std::atomic<bool> have_new_upload_file;  // an upload request awaits its notice
extern std::atomic<bool> handle_trickle_downs;  // the timer thread reads trickle_down_in
extern std::atomic<bool> have_trickle_down;     // trickle-down files may be present
extern std::atomic<bool> want_network;          // the task asks for network access
extern std::atomic<bool> network_wait;          // ... and has not been granted it yet
extern std::atomic<double> bytes_sent;          // network totals for the status reports
extern std::atomic<double> bytes_received;
extern std::vector<UPLOAD_FILE_STATUS> upload_file_status;  // statuses as the client reported them
extern std::mutex upload_status_mutex;  // guards upload_file_status
extern char web_graphics_url[256];     // the URL to announce
extern char remote_desktop_addr[256];  // the address to announce
extern std::atomic<bool> send_web_graphics_url;     // the URL awaits sending
extern std::atomic<bool> send_remote_desktop_addr;  // the address awaits sending
extern std::mutex address_mutex;  // guards the two address texts

// The checkpoint period in whole seconds: the larger of the program's minimum
// and the task file's period, and 300 when both are 0.
int checkpoint_period_rule();
// Process user plus system CPU seconds (0 if the system cannot tell).
double process_cpu_time();
// The parts of an exit that take locks (descendants, diagnostics, flushing),
// done by the timer thread before it orders the worker to exit.
void prepare_exit_from_timer_thread();
// Flushes `f` unless another thread holds it (an ordered exit must not wait
// for a worker that sits in a blocking read or write).
void flush_if_free(FILE* f);
// The rest of an exit, safe inside the SIGALRM handler: releases the slot lock
// and ends the process with `status`.
[[noreturn]] void exit_from_signal_handler(int status);
// Start-up of one process that does the work itself: the general start-up,
// the timer thread and the worker's tick; 0 or an error.
int init_worker(KOVRA_OPTIONS& opts);
// Start-up of a process split into a relaying master and a worker child
// (fork_worker): the child returns through init_worker, the master relays the
// client's requests to it and never returns; ERR_FORK where the process
// cannot be split (on Windows, which has no fork).
int init_split_process(KOVRA_OPTIONS& opts);
// Counts a new request of the client and wakes a worker waiting in
// kovra_wait_for_request.
void note_new_request();
// Copies src into dst of `len` bytes, cut and always terminated.
void copy_cut(char* dst, const char* src, size_t len);

}  // namespace kovra_runtime
