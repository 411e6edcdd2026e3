// The floor of watching a VM: what the monitoring loop cannot do without.
// Once per interval it runs a command line through the shell, the way the
// driver's command runner does (popen, the output read in full, pclose), and
// every tenth time it scans a process tree's CPU time, then sleeps to the
// end of the interval; at the end it prints the CPU seconds it used, with
// the shells and what they ran:
//
//   poll_floor PASSES INTERVAL SCAN_PID COMMAND_LINE
//   -> "cpu <seconds>" on standard output
//
// Paced as the loop is (an interval of 1 s), each run starts as cold as the
// loop's do; back to back (an interval of 0) they cost about a fifth less.
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "proc_control.h"

namespace {

double seconds(const struct timeval& tv) {
    return tv.tv_sec + tv.tv_usec / 1e6;
}

double monotonic_now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void sleep_until(double t) {
    struct timespec ts;
    ts.tv_sec = time_t(t);
    ts.tv_nsec = long((t - double(ts.tv_sec)) * 1e9);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: poll_floor PASSES INTERVAL SCAN_PID COMMAND_LINE\n");
        return 2;
    }
    long passes = atol(argv[1]);
    double interval = atof(argv[2]);
    int scan_pid = atoi(argv[3]);
    std::string line = std::string(argv[4]) + " 2>&1";

    double cpu_seen = 0;
    double start = monotonic_now();
    for (long i = 0; i < passes; i++) {
        FILE* pipe = popen(line.c_str(), "r");
        if (!pipe) {
            perror("popen");
            return 1;
        }
        std::string output;
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, 255, pipe)) > 0) output.append(buf, n);
        if (pclose(pipe) != 0 || output.find("VMState=") == std::string::npos) {
            fprintf(stderr, "poll_floor: the state query failed: %s\n", output.c_str());
            return 1;
        }
        if (i % 10 == 0) cpu_seen += process_tree_cpu_time(scan_pid);
        if (interval > 0) sleep_until(start + double(i + 1) * interval);
    }

    struct rusage self, children;
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    printf("cpu %.6f\n", seconds(self.ru_utime) + seconds(self.ru_stime) +
                             seconds(children.ru_utime) + seconds(children.ru_stime));
    // Keeps the scans from being dropped as unused work.
    if (cpu_seen < 0) printf("negative CPU time\n");
    return 0;
}
