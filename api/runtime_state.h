// The client runtime's process-wide state, shared by the worker thread (the
// program and its SIGALRM handler) and the timer thread. Everything either
// thread may write while the other runs is atomic; the options, the slot lock
// and the task record are written only before the timer thread starts or on
// the worker thread alone.
#pragma once

#include <atomic>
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

extern KOVRA_OPTIONS options;
// The task record; read and written only by the worker thread, under aid_mutex.
extern APP_INIT_DATA aid;
extern std::mutex aid_mutex;
// The task-record values the timer thread needs, refreshed after each read of the task file.
extern std::atomic<int> client_pid;
extern std::atomic<double> fraction_done_start;
extern std::atomic<double> fraction_done_end;

extern std::atomic<bool> standalone;
extern FILE_LOCK file_lock;

extern std::atomic<double> initial_wu_cpu_time;
extern std::atomic<double> last_wu_cpu_time;
extern std::atomic<double> last_checkpoint_cpu_time;
extern std::atomic<double> fraction_done;
extern std::atomic<int> time_until_checkpoint;
extern std::atomic<bool> ready_to_checkpoint;

extern std::atomic<int> interrupt_count;
extern std::atomic<int> running_interrupt_count;
extern std::atomic<int> heartbeat_giveup_count;

// An exit ordered by the timer thread, carried out by the SIGALRM handler.
extern std::atomic<int> worker_thread_exit_flag;
extern std::atomic<int> worker_thread_exit_status;

// Serialises control-message handling with the end of a critical section.
extern std::mutex mutex;
extern std::atomic<int> in_critical_section;
extern std::atomic<bool> suspend_request;
extern std::atomic<bool> finishing;
extern std::atomic<void (*)()> timer_callback;

// Trickles, uploads, network and addresses.
extern std::atomic<bool> have_new_trickle_up;
extern std::atomic<bool> have_new_upload_file;
extern std::atomic<bool> handle_trickle_downs;
extern std::atomic<bool> have_trickle_down;
extern std::atomic<bool> want_network;
extern std::atomic<bool> network_wait;
extern std::atomic<double> bytes_sent;
extern std::atomic<double> bytes_received;
extern std::vector<UPLOAD_FILE_STATUS> upload_file_status;
extern std::mutex upload_status_mutex;  // guards upload_file_status
extern char web_graphics_url[256];
extern char remote_desktop_addr[256];
extern std::atomic<bool> send_web_graphics_url;
extern std::atomic<bool> send_remote_desktop_addr;
extern std::mutex address_mutex;  // guards the two address texts

// The checkpoint period in whole seconds: the larger of the program's minimum
// and the task file's period, and 300 when both are 0.
int checkpoint_period_rule();
// Process user plus system CPU seconds (0 if the system cannot tell).
double process_cpu_time();
// The parts of an exit that take locks (descendants, diagnostics, flushing),
// done by the timer thread before it orders the worker to exit.
void prepare_exit_from_timer_thread();
// The rest of an exit, safe inside the SIGALRM handler: releases the slot lock
// and ends the process with `status`.
[[noreturn]] void exit_from_signal_handler(int status);
// Copies src into dst of `len` bytes, cut and always terminated.
void copy_cut(char* dst, const char* src, size_t len);

}  // namespace kovra_runtime
