// The floor of watching a VM: what the monitoring loop cannot do without.
// Runs a command line through the shell a given number of times, the way
// the driver's command runner does (popen, the output read in full, pclose),
// and scans a process tree's CPU time a given number of times, then prints
// the CPU seconds it used, with the shells and what they ran:
//
//   poll_floor RUNS SCANS SCAN_PID COMMAND_LINE
//   -> "cpu <seconds>" on standard output
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "proc_control.h"

namespace {

double seconds(const struct timeval& tv) {
    return tv.tv_sec + tv.tv_usec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: poll_floor RUNS SCANS SCAN_PID COMMAND_LINE\n");
        return 2;
    }
    long runs = atol(argv[1]);
    long scans = atol(argv[2]);
    int scan_pid = atoi(argv[3]);
    std::string line = std::string(argv[4]) + " 2>&1";

    double cpu_seen = 0;
    for (long i = 0; i < runs; i++) {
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
    }
    for (long i = 0; i < scans; i++) cpu_seen += process_tree_cpu_time(scan_pid);

    struct rusage self, children;
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    printf("cpu %.6f\n", seconds(self.ru_utime) + seconds(self.ru_stime) +
                             seconds(children.ru_utime) + seconds(children.ru_stime));
    // Keeps the scans from being dropped as unused work.
    if (cpu_seen < 0) printf("negative CPU time\n");
    return 0;
}
