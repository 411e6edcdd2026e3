// What the client runtime's own ticks cost a task that does nothing else:
// the timer thread wakes ten times a second, and the interval timer's
// SIGALRM wakes the waiting worker ten times a second. Started with the
// runtime options the VM driver uses, it waits as the monitoring loop does
// (for the client's next request, to the end of each second) and prints the
// CPU seconds per second of each thread:
//
//   runtime_ticks SECONDS
//   -> "worker <ms> timer <ms>" (milliseconds of CPU per second)
//
// Started by the client emulator in a slot, as a task is, it attaches the
// client's shared block, and each tick does what a task's does: the look at
// the block's size, the heartbeat and control channels, and the worker's own
// look at the control channel each time SIGALRM wakes it. Started anywhere
// else, it runs standalone: the same wake-ups with no channel to look at.
// Its output then goes to the slot's stdout.txt, and it ends with a finish,
// as a task does, so that the emulator counts a normal end.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kovra_api.h"
#include "str_util.h"

namespace {

// Nanoseconds that the thread `tid` of this process has run.
double thread_run_ns(const std::string& tid) {
    FILE* f = fopen(("/proc/self/task/" + tid + "/schedstat").c_str(), "r");
    if (!f) return 0;
    double ns = 0;
    if (fscanf(f, "%lf", &ns) != 1) ns = 0;
    fclose(f);
    return ns;
}

// The run time of the worker (this thread) and of every other thread.
void run_times(double& worker, double& others) {
    worker = others = 0;
    std::string self = std::to_string(getpid());
    DIR* d = opendir("/proc/self/task");
    if (!d) return;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        double ns = thread_run_ns(e->d_name);
        if (self == e->d_name) worker += ns;
        else others += ns;
    }
    closedir(d);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || atoi(argv[1]) <= 0) {
        fprintf(stderr, "usage: runtime_ticks SECONDS\n");
        return 2;
    }
    int seconds = atoi(argv[1]);
    KOVRA_OPTIONS options = {};
    options.is_main_task = 1;
    options.watch_heartbeat = 1;
    options.accept_control_msgs = 1;
    kovra_init_options(&options);
    // Let the timer thread settle into its ticks before measuring.
    kovra_sleep(1.0);

    double worker0, timer0, worker1, timer1;
    run_times(worker0, timer0);
    double start = dtime();
    // As the monitoring loop paces itself: a wait to the end of each second.
    for (int i = 0; i < seconds; i++) kovra_wait_for_request(kovra_request_count(), start + i + 1 - dtime());
    run_times(worker1, timer1);
    double span = dtime() - start;
    printf("worker %.4f timer %.4f\n", (worker1 - worker0) / 1e6 / span, (timer1 - timer0) / 1e6 / span);
    fflush(stdout);
    if (kovra_is_standalone()) kovra_exit(0);
    kovra_finish(0);
}
