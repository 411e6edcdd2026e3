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
//
// On Windows each descendant is this program again, started with
// "--child <fanout> <level> <depth> <burn_ms> <parent pid> <report handle>"
// and the handle of the pipe its line goes to. Windows has no SIGTERM to
// note and does not end a process's children with it: "terms" answers
// "terms 0", and the test ends every process of the tree itself.

#include <fcntl.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>

#include <io.h>
#else
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#ifdef _WIN32
#include "windows_text.h"

namespace {

HANDLE ready_write = nullptr;

double cpu_now() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto seconds = [](const FILETIME& t) {
        return ((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return seconds(user) + seconds(kernel);
}

void burn(int ms) {
    double start = cpu_now();
    volatile unsigned long x = 0;
    while (cpu_now() - start < ms / 1000.0) {
        for (int i = 0; i < 10000; i++) x = x + i;
    }
}

std::string self_path() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return wide_to_utf8(path);
}

void spawn(int fanout, int level, int depth, int burn_ms) {
    std::string self = self_path();
    for (int i = 0; i < fanout; i++) {
        std::vector<std::string> argv = {
            self, "--child", std::to_string(fanout), std::to_string(level), std::to_string(depth),
            std::to_string(burn_ms), std::to_string(GetCurrentProcessId()),
            std::to_string(reinterpret_cast<uintptr_t>(ready_write))};
        std::wstring command = utf8_to_wide(windows_command_line(argv));
        STARTUPINFOW si;
        memset(&si, 0, sizeof(si));
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi;
        if (!CreateProcessW(utf8_to_wide(self).c_str(), &command[0], nullptr, nullptr, TRUE, 0,
                            nullptr, nullptr, &si, &pi)) {
            fprintf(stderr, "CreateProcessW: %lu\n", static_cast<unsigned long>(GetLastError()));
            _exit(2);
        }
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}

void report(const char* line) {
    DWORD written;
    if (!WriteFile(ready_write, line, static_cast<DWORD>(strlen(line)), &written, nullptr)) _exit(2);
}

// One descendant: burns, starts its own children, reports and waits.
int child_main(char** argv) {
    int fanout = atoi(argv[2]);
    int level = atoi(argv[3]);
    int depth = atoi(argv[4]);
    int burn_ms = atoi(argv[5]);
    int parent = atoi(argv[6]);
    ready_write = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(strtoull(argv[7], nullptr, 10)));
    burn(burn_ms);
    if (level + 1 < depth) spawn(fanout, level + 1, depth, burn_ms);
    char buf[96];
    snprintf(buf, sizeof(buf), "%lu %d %.6f\n", static_cast<unsigned long>(GetCurrentProcessId()),
             parent, cpu_now());
    report(buf);
    for (;;) Sleep(INFINITE);
}

// Reads one line from the pipe into line; false at its end.
bool read_line(HANDLE pipe, std::string& line) {
    line.clear();
    for (;;) {
        char c;
        DWORD n = 0;
        if (!ReadFile(pipe, &c, 1, &n, nullptr) || n == 0) return false;
        if (c == '\n') return true;
        line += c;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 8 && !strcmp(argv[1], "--child")) return child_main(argv);
    if (argc < 4) {
        fprintf(stderr, "usage: %s fanout depth burn_ms [ignore_term]\n", argv[0]);
        return 2;
    }
    int fanout = atoi(argv[1]);
    int depth = atoi(argv[2]);
    int burn_ms = atoi(argv[3]);
    _setmode(_fileno(stdout), _O_BINARY);  // lines end in "\n", as the test reads them
    // The test's pipes to this process stay out of the descendants, so that
    // they end when this process does.
    SetHandleInformation(GetStdHandle(STD_INPUT_HANDLE), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(GetStdHandle(STD_OUTPUT_HANDLE), HANDLE_FLAG_INHERIT, 0);
    SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE ready_read;
    if (!CreatePipe(&ready_read, &ready_write, &inherit, 0)) return 2;
    SetHandleInformation(ready_read, HANDLE_FLAG_INHERIT, 0);

    int count = 0;
    for (int level = 0, width = 1; level < depth; level++) {
        width *= fanout;
        count += width;
    }
    burn(burn_ms);
    spawn(fanout, 0, depth, burn_ms);

    std::vector<std::string> lines;
    std::string line;
    for (int i = 0; i < count; i++) {
        if (!read_line(ready_read, line)) return 2;
        lines.push_back(line);
    }
    printf("ready\n%lu 0 %.6f\n", static_cast<unsigned long>(GetCurrentProcessId()), cpu_now());
    for (auto& l : lines) printf("%s\n", l.c_str());
    printf("end\n");
    fflush(stdout);

    char cmd[256];
    while (fgets(cmd, sizeof(cmd), stdin)) {
        if (!strncmp(cmd, "terms", 5)) {
            printf("terms 0\n");
        } else if (!strncmp(cmd, "quit", 4)) {
            break;
        } else {
            printf("unknown\n");
        }
        fflush(stdout);
    }
    return 0;
}
#else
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
#endif
