// Not yet built for Windows.
// A tree of processes for the process-tree tests, driven over stdin/stdout.
//
//   proc_tree_helper <fanout> <depth> <burn_ms> [ignore_term]
//
// The helper (the root) forks `fanout` children per level down to `depth`
// levels. Every process first burns `burn_ms` of CPU, then reports its pid,
// parent and exact CPU time, and waits. A descendant that gets SIGTERM writes
// "term <pid>" (once) to a shared pipe and stays: were it to die, its own
// children would die with it before they could note their SIGTERM. Every
// descendant dies with its parent. With "ignore_term" the root itself
// ignores SIGTERM.
//
// After "ready", one "<pid> <ppid> <cpu>" line per process (root first) and
// "end", the root answers one command per line:
//   terms   waits (10 s at most) for every descendant's "term" line and
//           prints "terms <count>"
//   quit

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

int ready_fd[2];
int term_fd[2];

double cpu_now() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void burn(int ms) {
    double start = cpu_now();
    volatile unsigned long x = 0;
    while (cpu_now() - start < ms / 1000.0) {
        for (int i = 0; i < 10000; i++) x = x + i;
    }
}

volatile sig_atomic_t noted_term = 0;

void on_term(int) {
    if (noted_term) return;
    noted_term = 1;
    char buf[32];
    int n = snprintf(buf, sizeof(buf), "term %d\n", getpid());
    if (write(term_fd[1], buf, n) < 0) {}
}

void spawn(int fanout, int level, int depth, int burn_ms) {
    for (int i = 0; i < fanout; i++) {
        pid_t parent = getpid();
        pid_t pid = fork();
        if (pid < 0) {
            perror("fork");
            _exit(2);
        }
        if (pid > 0) continue;
        // Die with the parent, so that no test leaves processes behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        signal(SIGTERM, on_term);
        burn(burn_ms);
        if (level + 1 < depth) spawn(fanout, level + 1, depth, burn_ms);
        char buf[96];
        int n = snprintf(buf, sizeof(buf), "%d %d %.6f\n", getpid(), getppid(), cpu_now());
        if (write(ready_fd[1], buf, n) < 0) _exit(2);
        for (;;) pause();
    }
}

// Reads one line from fd into line; false at end of input.
bool read_line(int fd, std::string& line, int timeout_ms) {
    line.clear();
    for (;;) {
        if (timeout_ms >= 0) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0) return false;
        }
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n <= 0) return false;
        if (c == '\n') return true;
        line += c;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s fanout depth burn_ms [ignore_term]\n", argv[0]);
        return 2;
    }
    int fanout = atoi(argv[1]);
    int depth = atoi(argv[2]);
    int burn_ms = atoi(argv[3]);
    bool ignore_term = argc > 4 && !strcmp(argv[4], "ignore_term");
    if (pipe(ready_fd) || pipe(term_fd)) return 2;

    int count = 0;
    for (int level = 0, width = 1; level < depth; level++) {
        width *= fanout;
        count += width;
    }
    burn(burn_ms);
    spawn(fanout, 0, depth, burn_ms);
    if (ignore_term) signal(SIGTERM, SIG_IGN);

    std::vector<std::string> lines;
    std::string line;
    for (int i = 0; i < count; i++) {
        if (!read_line(ready_fd[0], line, -1)) return 2;
        lines.push_back(line);
    }
    printf("ready\n%d %d %.6f\n", getpid(), getppid(), cpu_now());
    for (auto& l : lines) printf("%s\n", l.c_str());
    printf("end\n");
    fflush(stdout);

    char cmd[256];
    while (fgets(cmd, sizeof(cmd), stdin)) {
        if (!strncmp(cmd, "terms", 5)) {
            int got = 0;
            while (got < count && read_line(term_fd[0], line, 10000)) got++;
            printf("terms %d\n", got);
        } else if (!strncmp(cmd, "quit", 4)) {
            break;
        } else {
            printf("unknown\n");
        }
        fflush(stdout);
    }
    return 0;
}
