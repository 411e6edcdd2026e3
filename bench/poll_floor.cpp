// The floor of watching a VM: what the monitoring loop cannot do without.
// Once per interval it runs the state query and reads its output in full,
// and every tenth time it scans a process tree's CPU time, then sleeps to
// the end of the interval; at the end it prints the CPU seconds it used, with
// what it started. The query is started one of two ways:
//
//   poll_floor PASSES INTERVAL SCAN_PID COMMAND_LINE
//       through the shell, as a command line (popen, pclose)
//   poll_floor --direct PASSES INTERVAL SCAN_PID PROGRAM [ARGUMENT...]
//       directly, as the driver's command runner starts it: posix_spawn of
//       the program with an argument vector, both output streams into a
//       pipe, the child reaped with waitpid
//   -> "cpu <seconds>" on standard output
//
// Paced as the loop is (an interval of 1 s), each run starts as cold as the
// loop's do; back to back (an interval of 0) they cost about a fifth less.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "proc_control.h"

extern char** environ;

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

// The command line through the shell: its output and whether it exited 0.
bool run_through_shell(const std::string& line, std::string& output) {
    FILE* pipe = popen(line.c_str(), "r");
    if (!pipe) {
        perror("popen");
        return false;
    }
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, 255, pipe)) > 0) output.append(buf, n);
    return pclose(pipe) == 0;
}

// The program started directly with `argv`: its output and whether it exited 0.
bool run_directly(char* const* argv, std::string& output) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC)) {
        perror("pipe2");
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    pid_t pid;
    int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (error) {
        fprintf(stderr, "poll_floor: posix_spawn %s: %s\n", argv[0], strerror(error));
        close(fds[0]);
        return false;
    }
    char buf[4096];
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof(buf));
        if (n > 0) {
            output.append(buf, size_t(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool direct = argc > 1 && strcmp(argv[1], "--direct") == 0;
    if (direct) {
        argv++;
        argc--;
    }
    if (direct ? argc < 5 : argc != 5) {
        fprintf(stderr, "usage: poll_floor PASSES INTERVAL SCAN_PID COMMAND_LINE\n"
                        "       poll_floor --direct PASSES INTERVAL SCAN_PID PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    long passes = atol(argv[1]);
    double interval = atof(argv[2]);
    int scan_pid = atoi(argv[3]);
    std::string line = std::string(argv[4]) + " 2>&1";

    double cpu_seen = 0;
    double start = monotonic_now();
    for (long i = 0; i < passes; i++) {
        std::string output;
        bool ok = direct ? run_directly(argv + 4, output) : run_through_shell(line, output);
        if (!ok || output.find("VMState=") == std::string::npos) {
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
