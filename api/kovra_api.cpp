// Start-up of the client runtime: options, diagnostics, the slot lock, the task
// file, the shared block or standalone mode, the timer thread and the worker's
// tick; the optional split into a relaying master and a worker child is the
// platform's (kovra_api_posix.cpp, kovra_api_windows.cpp).
#include "exit_statuses.h"
#include "kovra_api.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "diagnostics.h"
#include "error_numbers.h"
#include "filesys.h"
#include "runtime_seams.h"
#include "runtime_state.h"
#include "shmem.h"
#include "str_util.h"
#include "timer_thread.h"

using namespace kovra_runtime;

#define INIT_DATA_FILE "init_data.xml"
#define MMAP_FILE "kovra_mmap_file"


char* kovra_msg_prefix(char* buf, int len) {
    if (len <= 0) return buf;
    size_t n = static_cast<size_t>(len);
    time_t now = time(nullptr);
    if (now == static_cast<time_t>(-1)) {
        copy_cut(buf, "time() failed", n);
        return buf;
    }
    struct tm tm;
    if (!localtime_r(&now, &tm)) {
        copy_cut(buf, "localtime() failed", n);
        return buf;
    }
    char clock[64];
    if (!strftime(clock, sizeof(clock), "%H:%M:%S", &tm)) {
        copy_cut(buf, "strftime() failed", n);
        return buf;
    }
    if (snprintf(buf, n, "%s (%d):", clock, static_cast<int>(getpid())) < 0) {
        copy_cut(buf, "sprintf() failed", n);
    }
    return buf;
}

// Values the timer thread reads from the task record, taken while the worker
// holds the record.
static void publish_task_values() {
    client_pid = aid.client_pid;
    fraction_done_start = aid.fraction_done_start;
    fraction_done_end = aid.fraction_done_end;
}

int kovra_parse_init_data_file() {
    char prefix[256];
    std::lock_guard<std::mutex> guard(aid_mutex);
    free(aid.project_preferences);
    aid.project_preferences = nullptr;
    aid.clear();
    aid.checkpoint_period = 300;

    // A FIFO or device in the task file's place would hold the task before
    // its first line: it is looked at, never waited on.
    bool not_regular = false;
    FILE* f = kovra_file_exists(INIT_DATA_FILE) ? kovra_fopen_regular(INIT_DATA_FILE, &not_regular)
                                                : nullptr;
    if (not_regular) {
        fprintf(stderr, "%s The init data file '%s' is not a regular file; it is not read\n",
                kovra_msg_prefix(prefix, sizeof(prefix)), INIT_DATA_FILE);
    }
    if (!f) {
        fprintf(stderr, "%s Can't open init data file - running in standalone mode\n",
                kovra_msg_prefix(prefix, sizeof(prefix)));
        publish_task_values();
        return ERR_FOPEN;
    }
    int retval = parse_init_data_file(f, aid);
    fclose(f);
    if (retval) {
        fprintf(stderr, "%s Can't parse init data file - running in standalone mode\n",
                kovra_msg_prefix(prefix, sizeof(prefix)));
    }
    publish_task_values();
    return retval;
}

int kovra_get_init_data(APP_INIT_DATA& out) {
    std::lock_guard<std::mutex> guard(aid_mutex);
    out = aid;
    return 0;
}

int kovra_get_init_data_p(APP_INIT_DATA* out) {
    return kovra_get_init_data(*out);
}

int kovra_is_standalone() {
    return standalone ? 1 : 0;
}

int kovra_set_min_checkpoint_period(int seconds) {
    app_min_checkpoint_period = seconds;
    if (time_until_checkpoint < seconds) time_until_checkpoint = seconds;
    return 0;
}

// A block shorter than the channel layout would fault on the first access to
// its far channels, so such a block counts as one that failed to attach.
static bool mmap_block_big_enough() {
    struct stat sb;
    return stat(MMAP_FILE, &sb) == 0 && sb.st_size >= SHM_CHANNELS_SIZE;
}

static int attach_client_block(APP_CLIENT_SHM& shm) {
    int shm_key;
    {
        std::lock_guard<std::mutex> guard(aid_mutex);
        shm_key = aid.shm_key;
    }
    void* p = nullptr;
    int retval;
    if (shm_key == -1) {
        retval = attach_shmem_mmap(MMAP_FILE, &p, &shm.file);
        if (!retval && !mmap_block_big_enough()) retval = ERR_SHMGET;
        if (retval && shm.file >= 0) {
            close(shm.file);
            shm.file = -1;
        }
    } else {
        retval = attach_client_segment(shm_key, &p);
    }
    shm.block = retval ? nullptr : static_cast<SHM_CHANNELS*>(p);
    // A mapped file can be shrunk under the task; a System V segment cannot.
    if (shm.block && shm.file >= 0) shm.guard_against_shrinking();
    return retval;
}

// Set when both tries for the slot lock found it held.
static bool slot_held_elsewhere = false;

bool kovra_slot_held_elsewhere() {
    return slot_held_elsewhere;
}

// Takes the slot lock, with one second try after a wait. Returns 0 once held;
// when both tries fail the task exits to be restarted later, and only a failed
// exit returns (with its error).
static int take_slot_lock() {
    char prefix[256];
    int retval = file_lock.lock(KOVRA_LOCKFILE);
    if (!retval) return 0;
    double wait = kovra_runtime_seams().lock_retry_wait;
    fprintf(stderr, "%s Can't acquire lockfile (%d) - waiting %ds\n",
            kovra_msg_prefix(prefix, sizeof(prefix)), retval, static_cast<int>(wait));
    kovra_sleep(wait);
    retval = file_lock.lock(KOVRA_LOCKFILE);
    if (!retval) return 0;
    fprintf(stderr, "%s Can't acquire lockfile (%d) - exiting\n",
            kovra_msg_prefix(prefix, sizeof(prefix)), retval);
    slot_held_elsewhere = true;
    // Running on without the lock would put two tasks in one slot; if even the
    // request to be restarted cannot be written, start-up fails instead.
    return kovra_temporary_exit(600, KOVRA_SLOT_HELD_REASON, false);
}

int kovra_init_options_general(KOVRA_OPTIONS& opts) {
    char prefix[256];
    options = opts;

    if (!diagnostics_is_initialized()) {
        int retval = kovra_init_diagnostics(DIAG_DEFAULTS);
        if (retval) return retval;
    }

    kovra_status.no_heartbeat = 0;
    kovra_status.suspended = 0;
    kovra_status.quit_request = 0;
    kovra_status.abort_request = 0;

    if (options.is_main_task) {
        int retval = take_slot_lock();
        if (retval) return retval;
    }

    if (kovra_parse_init_data_file()) {
        standalone = true;
    } else if (standalone) {
        fprintf(stderr, "%s Standalone mode, so not using shared memory.\n",
                kovra_msg_prefix(prefix, sizeof(prefix)));
    } else {
        APP_CLIENT_SHM* shm = new APP_CLIENT_SHM;
        if (attach_client_block(*shm)) {
            delete shm;
            app_client_shm = nullptr;
            fprintf(stderr, "%s Can't set up shared mem: %d. Will run in standalone mode.\n",
                    kovra_msg_prefix(prefix, sizeof(prefix)), -1);
            standalone = true;
        } else {
            app_client_shm = shm;
        }
    }

    double wu_cpu_time;
    {
        std::lock_guard<std::mutex> guard(aid_mutex);
        wu_cpu_time = aid.wu_cpu_time;
    }
    initial_wu_cpu_time = wu_cpu_time;
    last_wu_cpu_time = wu_cpu_time;
    last_checkpoint_cpu_time = wu_cpu_time;
    fraction_done = -1;
    time_until_checkpoint = checkpoint_period_rule();
    if (standalone) options.watch_heartbeat = 0;

    heartbeat_giveup_count = interrupt_count + kovra_runtime_seams().heartbeat_giveup_ticks;
    return 0;
}

int kovra_runtime::init_worker(KOVRA_OPTIONS& opts) {
    int retval = kovra_init_options_general(opts);
    if (retval) return retval;
    retval = start_timer_thread();
    if (retval) return retval;
    return start_worker_alarm();
}

int kovra_init_options(KOVRA_OPTIONS* opts) {
    if (!opts->fork_worker) return init_worker(*opts);
    return init_split_process(*opts);
}

int kovra_init() {
    if (!diagnostics_is_initialized()) {
        int retval = kovra_init_diagnostics(DIAG_DEFAULTS);
        if (retval) return retval;
    }
    KOVRA_OPTIONS opts = {0, 1, 1, 1, 1, 1, 0, 0};
    return kovra_init_options(&opts);
}

int kovra_init_parallel() {
    KOVRA_OPTIONS opts = {0, 1, 1, 1, 1, 1, 1, 0};
    return kovra_init_options(&opts);
}
