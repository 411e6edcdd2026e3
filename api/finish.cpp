// Every end of a task: finishing with a status, exiting to be restarted later,
// and the common exit path; plus the program's own status reports, the
// checkpoint and critical-section calls, and the progress value.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "atomic_write.h"
#include "diagnostics.h"
#include "error_numbers.h"
#include "exit_statuses.h"
#include "filesys.h"
#include "kovra_api.h"
#include "proc_control.h"
#include "runtime_seams.h"
#include "runtime_state.h"
#include "shmem.h"
#include "str_util.h"
#include "write_failures.h"

using namespace kovra_runtime;

#define FINISH_FILE "kovra_finish_called"
#define TEMPORARY_EXIT_FILE "kovra_temporary_exit"


// How many more times a result file that cannot be written is tried.
#define RESULT_FILE_RETRIES 3

// Writes a result file, trying again RESULT_FILE_RETRIES times when it
// fails (a full disk may get room); true when it was written. The first
// failure of each file is said with its cause, and so is giving up: a task
// that cannot say how it ended must still end, and its callers go on to
// their exit.
static bool write_result_file_retrying(const char* name, const std::string& text) {
    char prefix[256];
    for (int attempt = 0;; attempt++) {
        // Whole or not at all: the client decides the task's fate on this file.
        int error_number = replace_file_whole(name, text);
        if (!error_number) {
            if (is_write_after_failure(name)) {
                fprintf(stderr, "%s Wrote %s after all\n", kovra_msg_prefix(prefix, sizeof(prefix)),
                        name);
            }
            return true;
        }
        if (is_first_write_failure(name)) {
            fprintf(stderr, "%s Can't write %s: %s (errno %d)\n",
                    kovra_msg_prefix(prefix, sizeof(prefix)), name, strerror(error_number),
                    error_number);
        }
        if (attempt == RESULT_FILE_RETRIES) break;
        kovra_sleep(kovra_runtime_seams().result_file_retry_wait);
    }
    fprintf(stderr, "%s Giving up on %s after %d more tries\n",
            kovra_msg_prefix(prefix, sizeof(prefix)), name, RESULT_FILE_RETRIES);
    return false;
}

void kovra_runtime::prepare_exit_from_timer_thread() {
    if (options.has_child_processes) kill_descendants(0);
    kovra_finish_diag();
    flush_if_free(stdout);
    flush_if_free(stderr);
}

namespace {

KOVRA_EXIT_NOTE exit_note = nullptr;
// Set by kovra_temporary_exit for the exit it makes.
bool exit_is_temporary = false;
int exit_delay = 0;
std::string exit_reason;
bool exit_has_reason = false;

}  // namespace

KOVRA_EXIT_NOTE kovra_set_exit_note(KOVRA_EXIT_NOTE note) {
    KOVRA_EXIT_NOTE previous = exit_note;
    exit_note = note;
    return previous;
}

void kovra_exit(int status) {
    char prefix[256];
    if (options.is_main_task && file_lock.locked) {
        int retval = file_lock.unlock(KOVRA_LOCKFILE);
        if (retval) {
            fprintf(stderr, "%s Can't unlock lockfile (%d)\n",
                    kovra_msg_prefix(prefix, sizeof(prefix)), retval);
            perror("file unlock failed");
        }
    }
    if (options.has_child_processes) kill_descendants(0);
    if (exit_note) {
        KOVRA_EXIT_INFO how;
        how.status = status;
        how.is_temporary = exit_is_temporary;
        how.delay = exit_delay;
        how.reason = exit_has_reason ? exit_reason.c_str() : nullptr;
        exit_note(how);
    }
    kovra_finish_diag();
    fflush(nullptr);
    _exit(status);
}

void kovra_finish_message(int status, const char* msg, bool is_notice) {
    char prefix[256];
    fraction_done = 1;
    fprintf(stderr, "%s called kovra_finish(%d)\n", kovra_msg_prefix(prefix, sizeof(prefix)),
            status);
    // The timer thread sends the last status report during the pause.
    finishing = true;
    kovra_sleep(kovra_runtime_seams().finish_pause);
    kovra_disable_timer_thread = true;

    if (options.is_main_task) {
        std::string text = std::to_string(status) + "\n";
        if (msg) {
            text += msg;
            text += "\n";
            text += is_notice ? "notice\n" : "\n";
        }
        // Without it the client still sees the status.
        if (!write_result_file_retrying(FINISH_FILE, text)) {
            fprintf(stderr, "%s Exiting with status %d without %s\n",
                    kovra_msg_prefix(prefix, sizeof(prefix)), status, FINISH_FILE);
        }
    }
    kovra_exit(status);
}

void kovra_finish(int status) {
    kovra_finish_message(status, nullptr, false);
}

int kovra_temporary_exit(int delay, const char* reason, bool is_notice) {
    std::string text = std::to_string(delay) + "\n";
    if (reason) {
        text += reason;
        text += "\n";
        if (is_notice) text += "notice\n";
    }
    if (!write_result_file_retrying(TEMPORARY_EXIT_FILE, text)) return ERR_FOPEN;
    exit_is_temporary = true;
    exit_delay = delay;
    exit_has_reason = reason != nullptr;
    exit_reason = reason ? reason : "";
    kovra_exit(0);
}

int kovra_report_app_status_aux(double cpu_time, double checkpoint_cpu_time,
                                double fraction_done_value, int other_pid, double sent,
                                double received) {
    if (standalone || !app_client_shm) return 0;
    char msg[MSG_CHANNEL_SIZE];
    char line[256];
    snprintf(msg, sizeof(msg),
             "<current_cpu_time>%e</current_cpu_time>\n"
             "<checkpoint_cpu_time>%e</checkpoint_cpu_time>\n"
             "<fraction_done>%e</fraction_done>\n",
             cpu_time, checkpoint_cpu_time, fraction_done_value);
    if (other_pid) {
        snprintf(line, sizeof(line), "<other_pid>%d</other_pid>\n", other_pid);
        strncat(msg, line, sizeof(msg) - strlen(msg) - 1);
    }
    if (sent != 0) {
        snprintf(line, sizeof(line), "<bytes_sent>%f</bytes_sent>\n", sent);
        strncat(msg, line, sizeof(msg) - strlen(msg) - 1);
    }
    if (received != 0) {
        snprintf(line, sizeof(line), "<bytes_received>%f</bytes_received>\n", received);
        strncat(msg, line, sizeof(msg) - strlen(msg) - 1);
    }
    return app_client_shm->block->status_out.send_msg(msg) ? 0 : ERR_WRITE;
}

int kovra_report_app_status(double cpu_time, double checkpoint_cpu_time, double fraction) {
    return kovra_report_app_status_aux(cpu_time, checkpoint_cpu_time, fraction, 0, 0, 0);
}

int kovra_time_to_checkpoint() {
    if (!ready_to_checkpoint) return 0;
    in_critical_section++;
    return 1;
}

int kovra_checkpoint_completed() {
    double wu_cpu_time;
    {
        std::lock_guard<std::mutex> guard(aid_mutex);
        wu_cpu_time = aid.wu_cpu_time;
    }
    double cpu_time = process_cpu_time() + wu_cpu_time;
    last_wu_cpu_time = cpu_time;
    last_checkpoint_cpu_time = cpu_time;
    time_until_checkpoint = checkpoint_period_rule();
    kovra_end_critical_section();
    ready_to_checkpoint = false;
    return 0;
}

void kovra_begin_critical_section() {
    in_critical_section++;
}

void kovra_end_critical_section() {
    // Only this thread writes the depth, so the read and the store cannot interleave.
    int depth = in_critical_section;
    if (depth > 0) in_critical_section = --depth;
    if (depth > 0 || !options.act_directly) return;

    if (kovra_status.no_heartbeat || kovra_status.quit_request) kovra_exit(0);
    if (kovra_status.abort_request) kovra_exit(EXIT_ABORTED_BY_CLIENT);

    std::unique_lock<std::mutex> lock(mutex);
    if (!suspend_request) return;
    suspend_request = false;
    kovra_status.suspended = 1;
    lock.unlock();
    if (options.has_child_processes) suspend_or_resume_descendants(false);
    double poll = kovra_runtime_seams().suspend_poll;
    while (kovra_status.suspended) kovra_sleep(poll);
}

int kovra_fraction_done(double fraction) {
    fraction_done = fraction;
    return 0;
}

double kovra_get_fraction_done() {
    return fraction_done;
}
