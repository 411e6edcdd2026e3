/*
 * Holds the state shared by the runtime's worker, its timer thread and the SIGALRM handler, with a
 * few small functions that read or copy it. Single flags and counters are atomics, which can be
 * used without a lock, while a compound value such as `aid` is read under its mutex. The values
 * given here are those in force before anything else has run.
 */
#include "runtime_state.h"

#include <cstring>

#include "runtime_seams.h"

KOVRA_STATUS kovra_status;
APP_CLIENT_SHM* app_client_shm = nullptr;
int app_min_checkpoint_period = 0;
// The string itself lives in the program image, where a look at the binary finds it.
static const char api_version_text[] = "API_VERSION_7.5.0";
const char* api_version = api_version_text;
std::atomic<bool> kovra_disable_timer_thread{false};

namespace kovra_runtime {

KOVRA_OPTIONS options;
APP_INIT_DATA aid;
std::mutex aid_mutex;
std::atomic<int> client_pid{0};
std::atomic<double> fraction_done_start{0};
std::atomic<double> fraction_done_end{1};

std::atomic<bool> standalone{false};
FILE_LOCK file_lock;

std::atomic<double> initial_wu_cpu_time{0};
std::atomic<double> last_wu_cpu_time{0};
std::atomic<double> last_checkpoint_cpu_time{0};
std::atomic<double> fraction_done{-1};
std::atomic<int> time_until_checkpoint{0};
std::atomic<bool> ready_to_checkpoint{false};

std::atomic<int> interrupt_count{0};
std::atomic<int> running_interrupt_count{0};
std::atomic<int> heartbeat_giveup_count{0};
std::atomic<int> lost_client_exit_count{0};

std::atomic<int> worker_thread_exit_flag{0};
std::atomic<int> worker_thread_exit_status{0};

std::mutex mutex;
std::atomic<int> in_critical_section{0};
std::atomic<bool> suspend_request{false};
std::atomic<bool> finishing{false};
std::atomic<void (*)()> timer_callback{nullptr};
// Waiters compare this with the count they last saw for inequality only, so wrapping round to 0
// does no harm.
std::atomic<unsigned> request_count{0};

std::atomic<bool> have_new_trickle_up{false};
std::atomic<bool> have_new_upload_file{false};
std::atomic<bool> handle_trickle_downs{false};
std::atomic<bool> have_trickle_down{true};
std::atomic<bool> want_network{false};
std::atomic<bool> network_wait{false};
std::atomic<double> bytes_sent{0};
std::atomic<double> bytes_received{0};
std::vector<UPLOAD_FILE_STATUS> upload_file_status;
std::mutex upload_status_mutex;
char web_graphics_url[256];
char remote_desktop_addr[256];
std::atomic<bool> send_web_graphics_url{false};
std::atomic<bool> send_remote_desktop_addr{false};
std::mutex address_mutex;

// The SIGALRM handler reads these; they must not hide a lock.
static_assert(std::atomic<int>::is_always_lock_free, "flags read in a signal handler");

// The longer of the client's period and the program's minimum wins, and 0 becomes 300 seconds: 60
// with a minimum of 120 gives 120. The cast drops fractions, so 0.9 with no minimum also ends as
// 300.
int checkpoint_period_rule() {
    int period;
    {
        std::lock_guard<std::mutex> guard(aid_mutex);
        period = static_cast<int>(aid.checkpoint_period);
    }
    if (app_min_checkpoint_period > period) period = app_min_checkpoint_period;
    return period ? period : 300;
}

// `len` is the whole size of `dst`, terminator included: "abcdef" with len 4 becomes "abc". At
// most len - 1 bytes of `src` are looked at, and len 0 writes nothing.
void copy_cut(char* dst, const char* src, size_t len) {
    if (len == 0) return;
    size_t n = strnlen(src, len - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

}  // namespace kovra_runtime

using namespace kovra_runtime;

KOVRA_STATUS::KOVRA_STATUS(const KOVRA_STATUS& other) {
    *this = other;
}

// Written out because atomics cannot be copied, so a new field must be added here too. Each field
// is loaded by itself; the copy is not one snapshot of all fields at a single moment.
KOVRA_STATUS& KOVRA_STATUS::operator=(const KOVRA_STATUS& other) {
    no_heartbeat = other.no_heartbeat.load();
    suspended = other.suspended.load();
    quit_request = other.quit_request.load();
    reread_app_info = other.reread_app_info.load();
    abort_request = other.abort_request.load();
    wss = other.wss.load();
    max_wss = other.max_wss.load();
    network_suspended = other.network_suspended.load();
    return *this;
}

// Filled by position, so the order must follow the struct's fields.
static KOVRA_RUNTIME_SEAMS seams = {300, 100, 35, 2, 1, 1, 50};

KOVRA_RUNTIME_SEAMS set_kovra_runtime_seams(const KOVRA_RUNTIME_SEAMS& s) {
    KOVRA_RUNTIME_SEAMS old = seams;
    seams = s;
    return old;
}

const KOVRA_RUNTIME_SEAMS& kovra_runtime_seams() {
    return seams;
}

int kovra_get_status(KOVRA_STATUS* status) {
    *status = kovra_status;
    return 0;
}

void kovra_register_timer_callback(void (*callback)()) {
    timer_callback = callback;
}

// Dividing 1.0 keeps the fraction that integer division would lose: at 0.1 s a tick, 25 ticks give
// 2.5 seconds.
double kovra_elapsed_time() {
    return running_interrupt_count * (1.0 / KOVRA_TICKS_PER_SECOND);
}

// Hands out the last stored figure; nothing is measured here.
int kovra_wu_cpu_time(double& cpu_time) {
    cpu_time = last_wu_cpu_time;
    return 0;
}

double kovra_worker_thread_cpu_time() {
    return process_cpu_time();
}
