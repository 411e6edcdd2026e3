// The split of a task process into a relaying master and a worker child
// (fork_worker), on POSIX hosts.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "error_numbers.h"
#include "exit_statuses.h"
#include "kovra_api.h"
#include "runtime_state.h"
#include "shmem.h"
#include "str_util.h"
#include "timer_thread.h"

using namespace kovra_runtime;

// The child's exit status as the finish status the client gets.
static int child_finish_status(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return wait_status;
}

// The master of a split process: relays the client's suspend, resume and
// abort to the worker child and finishes with the child's status.
[[noreturn]] static void parallel_master(int child_pid) {
    char buf[MSG_CHANNEL_SIZE];
    for (;;) {
        kovra_sleep(1.0 / KOVRA_TICKS_PER_SECOND);
        interrupt_count++;
        if (app_client_shm) {
            handle_heartbeat_msg();
            if (app_client_shm->block->control_in.get_msg(buf)) {
                if (strstr(buf, "<suspend/>")) {
                    kill(child_pid, SIGSTOP);
                } else if (strstr(buf, "<resume/>")) {
                    kill(child_pid, SIGCONT);
                } else if (strstr(buf, "<quit/>")) {
                    break;
                } else if (strstr(buf, "<abort/>")) {
                    kill(child_pid, SIGKILL);
                    kovra_exit(EXIT_ABORTED_BY_CLIENT);
                }
            }
            if (client_dead()) break;
        }
        if (interrupt_count % KOVRA_TICKS_PER_SECOND == 0) {
            int wait_status;
            if (waitpid(child_pid, &wait_status, WNOHANG) == child_pid) {
                kovra_finish(child_finish_status(wait_status));
            }
        }
    }
    kill(child_pid, SIGKILL);
    kovra_exit(0);
}

int kovra_runtime::init_split_process(KOVRA_OPTIONS& opts) {
    pid_t child = fork();
    if (child < 0) return ERR_FORK;
    if (child == 0) {
        KOVRA_OPTIONS worker = opts;
        worker.is_main_task = 0;
        worker.watch_heartbeat = 0;
        worker.accept_control_msgs = 0;
        worker.fork_worker = 0;
        worker.has_child_processes = 0;
        return init_worker(worker);
    }
    KOVRA_OPTIONS master = opts;
    master.report_status = 0;
    int retval = kovra_init_options_general(master);
    if (retval) {
        kill(child, SIGKILL);
        return retval;
    }
    parallel_master(child);
}
