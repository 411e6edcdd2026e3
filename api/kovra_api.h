// The task-side client runtime: how a task program talks to the KOVRA client.
// Start-up takes the slot lock, reads the task file "init_data.xml" and
// attaches the client's shared block (or runs standalone without a client);
// a timer thread then trades heartbeats, control messages and status reports
// with the client ten times a second, and every end of the task goes through
// kovra_finish or kovra_temporary_exit, which leave the files the client
// reads to decide the task's fate.
#pragma once

#include <atomic>
#include <string>

struct APP_INIT_DATA;
struct APP_CLIENT_SHM;

// What the program asks of the runtime; each field is 0 or 1.
struct KOVRA_OPTIONS {
    int reserved_flag;        // read by nothing
    int is_main_task;         // take the slot lock, write the finish file, release the lock at exit
    int watch_heartbeat;      // watch the client's heartbeat and notice a lost client
    int accept_control_msgs;  // take suspend, resume, quit, abort, ... from the client
    int report_status;        // the timer thread sends CPU time and progress once a second
    int act_directly;         // the runtime itself suspends and ends the process; else it only records
    int fork_worker;          // split into a relaying master and a working child at start
    int has_child_processes;  // suspend, resume and kill the process's descendants along with it
};

// What the client has asked for. The timer thread writes these while the
// program reads them, so each field is atomic: read one as a plain value
// (`if (kovra_status.suspended)`, `int(kovra_status.quit_request)`) and store
// into it directly (`kovra_status.reread_app_info = 0`). Copying takes each
// field in turn.
struct KOVRA_STATUS {
    std::atomic<int> no_heartbeat{0};       // the client is taken as lost
    std::atomic<int> suspended{0};          // the client asked the task to suspend
    std::atomic<int> quit_request{0};       // the client asked the task to quit (to run again later)
    std::atomic<int> reread_app_info{0};    // re-read the task file; the program clears it
    std::atomic<int> abort_request{0};      // the client asked the task to abort
    std::atomic<double> wss{0};             // working-set size last sent by the client
    std::atomic<double> max_wss{0};         // working-set limit last sent by the client
    std::atomic<int> network_suspended{0};  // the client has suspended network use

    // All fields 0.
    KOVRA_STATUS() = default;
    // Field-by-field copy.
    KOVRA_STATUS(const KOVRA_STATUS& other);
    // Field-by-field assignment.
    KOVRA_STATUS& operator=(const KOVRA_STATUS& other);
};

// What the client asked for; written by the timer thread.
extern KOVRA_STATUS kovra_status;
// The client's attached block; null in standalone mode.
extern APP_CLIENT_SHM* app_client_shm;
// Lower bound in seconds the program set for the checkpoint period; 0 unless set.
extern int app_min_checkpoint_period;
// Version of this runtime, kept in the program image.
extern const char* api_version;
// Set when a finishing task has sent its last status; the timer thread then idles.
extern std::atomic<bool> kovra_disable_timer_thread;

// --- Start-up ---------------------------------------------------------------

// Starts diagnostics if nobody did and the runtime with the default options
// (main task, heartbeat, control messages, status reports, direct action); 0 or an error.
int kovra_init();
// As kovra_init, with the process split into a relaying master and a worker child.
int kovra_init_parallel();
// The full start-up with the caller's options: slot lock, task file, shared
// block or standalone mode, timer thread and the worker's tick (SIGALRM; on
// Windows an alarm thread); 0 or an error. fork_worker needs fork: on Windows
// start-up refuses it with -147.
// Call once per process, from the thread that does the work.
int kovra_init_options(KOVRA_OPTIONS* opts);
// Start-up without threads and timers (options, diagnostics, slot lock, task
// file, shared block, CPU-time and checkpoint state); 0 or an error.
int kovra_init_options_general(KOVRA_OPTIONS& opts);
// True after a start-up that found the slot's lock held by another task on
// both tries. Its request to be restarted later either ended the process or
// could not be written, and start-up then returned that error.
bool kovra_slot_held_elsewhere();
// Starts the timer thread with a 32768-byte stack; 0 or the thread library's error.
int start_timer_thread();
// (Re)reads "init_data.xml" into the runtime's record; 0, -108 (missing) or the parser's error.
int kovra_parse_init_data_file();
// Copies the runtime's task record into `out`; 0.
int kovra_get_init_data(APP_INIT_DATA& out);
// Copies the runtime's task record into *out; 0.
int kovra_get_init_data_p(APP_INIT_DATA* out);
// 1 when there is no client (no task file, or no shared block), else 0.
int kovra_is_standalone();
// Sets the lower bound of the checkpoint period and defers a checkpoint due sooner; 0.
int kovra_set_min_checkpoint_period(int seconds);
// Fills buf (len bytes, always terminated) with "HH:MM:SS (pid):", the prefix
// of the runtime's own log lines; returns buf.
char* kovra_msg_prefix(char* buf, int len);

// --- Client requests, timer and CPU time ------------------------------------

// Copies kovra_status into *status; 0.
int kovra_get_status(KOVRA_STATUS* status);
// Has `callback` called once a second on the timer thread (null: none).
void kovra_register_timer_callback(void (*callback)());
// Seconds since start-up during which the task was not suspended.
double kovra_elapsed_time();
// Stores the latest total CPU time of the task (this and earlier runs); 0.
int kovra_wu_cpu_time(double& cpu_time);
// User plus system CPU seconds of this process.
double kovra_worker_thread_cpu_time();
// A count of the client's requests the runtime has recorded; it grows by one
// with each new suspend, resume, quit, abort or preference change (a request
// that changes nothing, such as a second suspend, does not count).
unsigned kovra_request_count();
// Waits up to `seconds` (on the monotonic clock) until kovra_request_count()
// differs from `seen`; returns the count then, `seen` when the time passed
// without a new request. When the runtime only records the client's requests
// (no direct action), the waiting worker also takes a control message itself
// each time SIGALRM (on Windows its own 0.1 s wait) wakes it, so that the
// message need not wait for the timer
// thread's next tick; a wake-up without a new request does not return.
unsigned kovra_wait_for_request(unsigned seen, double seconds);

// --- Finishing and status ---------------------------------------------------

// Ends the task with `status` (kovra_finish_message without a message). A
// client under wine reads only the status's low 8 bits (Windows itself keeps
// 32); the runtime's own statuses (exit_statuses.h) fit in them.
[[noreturn]] void kovra_finish(int status);
// Ends the task: a last status report, "kovra_finish_called" for a main task
// (the status, and the message and notice lines when a message is given),
// then the exit with `status`. A finish file that cannot be written is tried
// 3 more times, 1 s apart; the exit follows without it.
[[noreturn]] void kovra_finish_message(int status, const char* msg, bool is_notice);
// Asks the client to restart the task after `delay` seconds, through
// "kovra_temporary_exit", and exits with 0; returns -108 only when that file
// could not be written, also in 3 more tries 1 s apart, and the process goes
// on (the caller decides how it ends).
int kovra_temporary_exit(int delay, const char* reason = nullptr, bool is_notice = false);
// The reason of the runtime's own deferral while another task holds the slot.
constexpr const char* KOVRA_SLOT_HELD_REASON = "Waiting to acquire lock";
// Releases the slot lock, terminates descendants when asked to, flushes every
// stream and ends the process at once with `status`, without exit handlers.
[[noreturn]] void kovra_exit(int status);

// How the process is ending, as the common exit path tells the exit note.
struct KOVRA_EXIT_INFO {
    int status;          // the process's exit status
    bool is_temporary;   // a temporary exit: the client runs the task again after `delay`
    int delay;           // seconds, for a temporary exit
    const char* reason;  // the temporary exit's reason, or null
};
// A function that writes the task's last words.
typedef void (*KOVRA_EXIT_NOTE)(const KOVRA_EXIT_INFO& how);
// Installs `note` (null: none), which kovra_exit calls last, after every line
// the runtime writes and just before the process ends; returns the one before.
KOVRA_EXIT_NOTE kovra_set_exit_note(KOVRA_EXIT_NOTE note);
// Sends the program's own status report; 0, or -103 when the client has not
// taken the previous one.
int kovra_report_app_status(double cpu_time, double checkpoint_cpu_time, double fraction_done);
// As kovra_report_app_status, with the id of a process that does the work
// and network byte counts (0 leaves each out); 0 or -103.
int kovra_report_app_status_aux(double cpu_time, double checkpoint_cpu_time,
                                double fraction_done, int other_pid, double bytes_sent,
                                double bytes_received);
// 1 when a checkpoint is due (and a critical section is entered: write it and
// call kovra_checkpoint_completed), else 0.
int kovra_time_to_checkpoint();
// Records the checkpoint's CPU time, restarts the countdown and leaves the
// critical section; 0.
int kovra_checkpoint_completed();
// Defers quit, abort, a lost client and suspension until the matching end.
void kovra_begin_critical_section();
// Leaves a critical section; at the outermost end (with direct action) carries
// out what was deferred: exit, or suspension until the client resumes.
void kovra_end_critical_section();
// Sets the task's progress, 0 to 1; 0.
int kovra_fraction_done(double fraction);
// The progress last set, or -1 before any.
double kovra_get_fraction_done();

// --- Trickles, uploads, addresses, network, file names ----------------------

// Writes "trickle_up.xml" (variety element, then the text) and announces it
// within a second; 0, -108 (cannot create) or -103 (cannot write the text).
int kovra_send_trickle_up(const char* variety, const char* text);
// Name of a trickle-down file in the slot, cut to len, into buf: 1, or 0 when
// none is there.
int kovra_receive_trickle_down(char* buf, int len);
// Asks the client to upload the logical file `name` now; 0, the resolution's
// error, or -108 when the request file cannot be created.
int kovra_upload_file(std::string& name);
// The client's result for the upload of `name`, or -161 while none has come.
int kovra_upload_status(std::string& name);
// Announces the task's web graphics URL to the client (not in standalone mode).
void kovra_web_graphics_url(const char* url);
// Announces the task's remote desktop address to the client (not in standalone mode).
void kovra_remote_desktop_addr(const char* addr);
// Asks the client for network access; status reports say so until kovra_network_done.
void kovra_need_network();
// Nonzero while the task waits for network access, 0 once the client granted
// it (or when the task never asked).
int kovra_network_poll();
// Ends the request for network access.
void kovra_network_done();
// Records the task's network byte totals for the status reports.
void kovra_network_usage(double bytes_sent, double bytes_received);
// The physical path of the logical slot file `name` (its "<soft_link>" when it
// holds one, else the name itself), cut to len, into buf; 0, or -116 for a null name.
int kovra_resolve_filename(const char* name, char* buf, int len);
// As kovra_resolve_filename, into a string.
int kovra_resolve_filename_s(const char* name, std::string& out);
// "projects/" plus the project URL made safe as a directory name, into dir (1024 bytes).
void url_to_project_dir(const char* url, char* dir);
