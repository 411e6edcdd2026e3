#include "timer_thread.h"

#include <pthread.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "diagnostics.h"
#include "exit_statuses.h"
#include "proc_control.h"
#include "runtime_seams.h"
#include "runtime_state.h"
#include "shmem.h"
#include "str_util.h"
#include "tag_helpers.h"
#include "util.h"

namespace kovra_runtime {


// The current total CPU time of the task: this process plus earlier runs.
static double current_cpu_time() {
    return process_cpu_time() + initial_wu_cpu_time;
}

static void append(char* buf, size_t size, const char* text) {
    size_t used = strlen(buf);
    // Nothing is added once only the NUL fits. With 7 characters in 10 bytes, 2 more are taken and
    // the rest is cut.
    if (used + 1 >= size) return;
    copy_cut(buf + used, text, size - used);
}

void update_app_progress(double cpu_time, double checkpoint_cpu_time) {
    if (standalone || !app_client_shm) return;
    char msg[MSG_CHANNEL_SIZE];
    char line[256];
    snprintf(msg, sizeof(msg),
             "<current_cpu_time>%e</current_cpu_time>\n"
             "<checkpoint_cpu_time>%e</checkpoint_cpu_time>\n",
             cpu_time, checkpoint_cpu_time);
    if (want_network) append(msg, sizeof(msg), "<want_network>1</want_network>\n");
    double fraction = fraction_done;
    if (fraction >= 0) {
        // The task's own 0..1 progress, mapped into the share the client gave this run.
        double start = fraction_done_start;
        // With a range of 0.5 to 1, a progress of 0.4 is reported as 0.4 * 0.5 + 0.5 = 0.7.
        double range = fraction_done_end - start;
        snprintf(line, sizeof(line), "<fraction_done>%e</fraction_done>\n",
                 fraction * range + start);
        append(msg, sizeof(msg), line);
    }
    double sent = bytes_sent;
    if (sent != 0) {
        snprintf(line, sizeof(line), "<bytes_sent>%f</bytes_sent>\n", sent);
        append(msg, sizeof(msg), line);
    }
    double received = bytes_received;
    if (received != 0) {
        snprintf(line, sizeof(line), "<bytes_received>%f</bytes_received>\n", received);
        append(msg, sizeof(msg), line);
    }
    // If the client has not taken the previous report, this one is dropped; the next one carries
    // fresh totals, so nothing is queued.
    app_client_shm->block->status_out.send_msg(msg);
}

// The number after `tag` in msg, if it converts and is finite.
static bool parse_finite_after(const char* msg, const char* tag, double& out) {
    const char* p = strstr(msg, tag);
    if (!p) return false;
    p += strlen(tag);
    char* end;
    // strtod shows overflow through errno and never clears it, so an old value would reject a good
    // number. On any failure out keeps its value.
    errno = 0;
    double x = strtod(p, &end);
    if (errno || end == p || !kovra_is_finite(x)) return false;
    out = x;
    return true;
}

void handle_heartbeat_msg() {
    char msg[MSG_CHANNEL_SIZE];
    if (!app_client_shm->block->heartbeat_in.get_msg(msg)) return;
    // Every message on this channel restates the network state: without a suspend_network tag, an
    // earlier network suspension ends here.
    kovra_status.network_suspended = 0;
    if (strstr(msg, "<heartbeat/>")) {
        // A heartbeat at tick 1200 moves the limit to 1500; the checks come every tenth tick, so
        // silence is acted on at tick 1510.
        heartbeat_giveup_count = interrupt_count + kovra_runtime_seams().heartbeat_giveup_ticks;
    }
    double x;
    if (parse_finite_after(msg, "<wss>", x)) kovra_status.wss = x;
    if (parse_finite_after(msg, "<max_wss>", x)) kovra_status.max_wss = x;
    bool suspend_network;
    if (parse_bool(msg, "suspend_network", suspend_network)) {
        kovra_status.network_suspended = suspend_network ? 1 : 0;
    }
}

bool client_dead() {
    char prefix[256];
    int pid = client_pid;
    if (pid) {
        if (interrupt_count % kovra_runtime_seams().client_check_ticks) return false;
        if (process_exists(pid)) return false;
        fprintf(stderr, "%s KOVRA client no longer exists - exiting\n",
                kovra_msg_prefix(prefix, sizeof(prefix)));
        return true;
    }
    if (interrupt_count <= heartbeat_giveup_count) return false;
    fprintf(stderr, "%s No heartbeat from client for 30 sec - exiting\n",
            kovra_msg_prefix(prefix, sizeof(prefix)));
    return true;
}

void exit_from_timer_thread(int status) {
    prepare_exit_from_timer_thread();
    worker_thread_exit_status.store(status, std::memory_order_relaxed);
    worker_thread_exit_flag.store(1, std::memory_order_release);
    wake_worker_for_exit();
    pthread_exit(nullptr);
    __builtin_unreachable();  // winpthreads does not mark pthread_exit as not returning
}

void handle_process_control_msg(const char* msg) {
    std::unique_lock<std::mutex> lock(mutex);
    bool direct = options.act_directly;
    // What the program acts on; a message that leaves all of it as it was is no new request.
    const int before[] = {kovra_status.suspended, kovra_status.quit_request,
                          kovra_status.abort_request, kovra_status.reread_app_info};
    if (strstr(msg, "<suspend/>")) {
        if (!direct) {
            kovra_status.suspended = 1;
        } else if (in_critical_section > 0) {
            suspend_request = true;  // carried out when the critical section ends
        } else {
            kovra_status.suspended = 1;
            suspend_request = false;
            if (options.has_child_processes) suspend_or_resume_descendants(false);
        }
    }
    if (strstr(msg, "<resume/>")) {
        if (direct) {
            if (kovra_status.suspended) {
                if (options.has_child_processes) suspend_or_resume_descendants(true);
            } else {
                suspend_request = false;
            }
        }
        kovra_status.suspended = 0;
    }
    if (kovra_status.quit_request || strstr(msg, "<quit/>")) {
        kovra_status.quit_request = 1;
        if (direct && !in_critical_section) {
            lock.unlock();
            exit_from_timer_thread(0);
        }
    }
    if (kovra_status.abort_request || strstr(msg, "<abort/>")) {
        kovra_status.abort_request = 1;
        if (direct && !in_critical_section) {
            diagnostics_set_aborted_via_gui();
            kovra_print_backtrace();
            lock.unlock();
            exit_from_timer_thread(EXIT_ABORTED_BY_CLIENT);
        }
    }
    if (strstr(msg, "<reread_app_info/>")) kovra_status.reread_app_info = 1;
    if (strstr(msg, "<network_available/>")) network_wait = false;
    const int after[] = {kovra_status.suspended, kovra_status.quit_request,
                         kovra_status.abort_request, kovra_status.reread_app_info};
    if (memcmp(before, after, sizeof(before)) != 0) note_new_request();
}

// Held by the thread that takes a control message, from the take to the end
// of its handling (a resume taken by one thread must not be handled before
// the suspend the other took just ahead of it), and by the one that looks
// whether the client shrank the block: the worker and the timer thread both
// read it, and neither may read a block that is being cut off.
static std::mutex channel_mutex;

static void drop_shrunk_client_block();

bool take_control_msg() {
    std::lock_guard<std::mutex> guard(channel_mutex);
    char msg[MSG_CHANNEL_SIZE];
    if (!app_client_shm) return false;
    if (app_client_shm->file_shrunk()) {
        drop_shrunk_client_block();
        return false;
    }
    if (!app_client_shm->block->control_in.get_msg(msg)) return false;
    handle_process_control_msg(msg);
    return true;
}

// A block whose file the client shrank is cut off before it is touched, and
// the client taken as lost: the worker then stops the VM as for any lost client.
static void drop_shrunk_client_block() {
    char prefix[256];
    app_client_shm->cut_off_from_file();
    fprintf(stderr, "%s The client's shared memory file shrank below %d bytes - taking the client as lost\n",
            kovra_msg_prefix(prefix, sizeof(prefix)), SHM_CHANNELS_SIZE);
    // Lost as for a missing heartbeat: the program is given the same few
    // seconds to stop its VM before the runtime ends the process.
    if (!kovra_status.no_heartbeat) {
        lost_client_exit_count = interrupt_count + kovra_runtime_seams().lost_client_exit_ticks;
    }
    kovra_status.no_heartbeat = 1;
}

void timer_tick() {
    char prefix[256];
    char msg[MSG_CHANNEL_SIZE];
    if (kovra_disable_timer_thread) return;
    if (finishing) {
        if (options.report_status) {
            double cpu_time = current_cpu_time();
            last_wu_cpu_time = cpu_time;
            update_app_progress(cpu_time, last_checkpoint_cpu_time);
        }
        kovra_disable_timer_thread = true;
        return;
    }

    interrupt_count++;
    if (!kovra_status.suspended) running_interrupt_count++;

    {
        std::lock_guard<std::mutex> guard(channel_mutex);
        if (app_client_shm && app_client_shm->file_shrunk()) drop_shrunk_client_block();
    }
    if (app_client_shm) {
        SHM_CHANNELS* block = app_client_shm->block;
        if (options.watch_heartbeat) handle_heartbeat_msg();
        if (handle_trickle_downs && block->trickle_down_in.get_msg(msg)) {
            handle_trickle_down_msg(msg);
        }
        if (options.accept_control_msgs) take_control_msg();
    }

    if (interrupt_count % KOVRA_TICKS_PER_SECOND) return;

    // Once a second from here on.
    if (!ready_to_checkpoint) {
        if (--time_until_checkpoint <= 0) ready_to_checkpoint = true;
    }

    // Once the client is taken as lost, the test (and its line) is not
    // repeated while the program acts on the flag: a worker held up by a
    // command must not fill its log.
    bool lost = kovra_status.no_heartbeat;
    if (options.watch_heartbeat && (!lost || options.act_directly) && client_dead()) {
        if (!lost) {
            fprintf(stderr, "%s timer handler: client dead, exiting\n",
                    kovra_msg_prefix(prefix, sizeof(prefix)));
            lost_client_exit_count = interrupt_count + kovra_runtime_seams().lost_client_exit_ticks;
        }
        if (options.act_directly && !in_critical_section) {
            exit_from_timer_thread(0);
        }
        kovra_status.no_heartbeat = 1;
    }
    // A program that acts on the flag itself is given a few seconds to;
    // nobody is left to wait for it, whatever it is doing.
    if (lost && options.watch_heartbeat && !options.act_directly &&
        interrupt_count >= lost_client_exit_count) {
        fprintf(stderr, "%s The task did not end after its client was lost - exiting\n",
                kovra_msg_prefix(prefix, sizeof(prefix)));
        exit_from_timer_thread(0);
    }

    if (options.report_status && !kovra_status.suspended) {
        double cpu_time = current_cpu_time();
        last_wu_cpu_time = cpu_time;
        update_app_progress(cpu_time, last_checkpoint_cpu_time);
    }

    if (app_client_shm) send_trickle_up_notices();
    void (*callback)() = timer_callback;
    if (callback) callback();
    if (app_client_shm) send_addresses();
}

}  // namespace kovra_runtime
