// The default command runner on POSIX systems: VBoxManage started directly
// with an argument vector, so that no shell costs time on every command or
// sees a job's values, in a process group of its own so that a command that
// hangs can be ended with everything it started. Its time is measured on the
// monotonic clock: a change of the wall clock neither ends a command early
// nor lets it run on.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "job/log.h"
#include "vm/control.h"

namespace {

double monotonic_now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Waits up to `seconds` for `pid` to end and reaps it; true when it did.
bool reap_within(pid_t pid, double seconds, int& status) {
    double end = monotonic_now() + seconds;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) return true;  // nothing left to wait for
        if (monotonic_now() >= end) return false;
        struct timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

// Reads what is readable now from `fd` into `output`; false at end of file.
bool drain(int fd, std::string& output) {
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n > 0) {
            output.append(buf, size_t(n));
            // A pipe reads short when it holds no more; the next poll says
            // whether more came or the command closed it.
            if (size_t(n) < sizeof(buf)) return true;
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// Starts `args` with `env` and both output streams into `out_fd`; 0 and `pid`, or the error.
int spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int out_fd,
          pid_t& pid) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
    // Both ends of the pipe are close-on-exec: the command keeps only the
    // copies on its output streams.
    // A group of its own, to be ended as a whole; the signal mask and the
    // dispositions of a plain process, not those of the task's runtime.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int error = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return error;
}

}  // namespace

int SPAWN_VBOXMANAGE_RUNNER::run(const std::vector<std::string>& args, double time_limit,
                                 std::string& output, int& exit_status, VBM_KIND kind,
                                 CLIENT_STOP_SOURCE* stops) {
    exit_status = -1;
    if (args.empty()) return RUN_NOT_FOUND;

    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return errno ? errno : EMFILE;
    pid_t pid = 0;
    int error = spawn(args, environment, pipe_fds[1], pid);
    close(pipe_fds[1]);
    if (error) {
        close(pipe_fds[0]);
        if (error == ENOENT || error == EACCES || error == ENOEXEC || error == ENOTDIR) {
            output += args[0] + ": not found\n";
            return RUN_NOT_FOUND;
        }
        return error;
    }
    int fd = pipe_fds[0];
    // The read end of a new pipe has no other status flag.
    fcntl(fd, F_SETFL, O_NONBLOCK);

    COMMAND_WAIT wait(kind, time_limit, monotonic_now());
    int status = 0;
    bool reaped = false;
    bool open = true;
    WAIT_STEP ended = WAIT_STEP::GO_ON;
    while (!reaped) {
        double now = monotonic_now();
        ended = wait.step(now, stops ? stops->asked() : CLIENT_STOP::NONE);
        if (ended != WAIT_STEP::GO_ON) break;
        double left = wait.left(now);
        if (open) {
            struct pollfd p = {fd, POLLIN, 0};
            // Short steps: the command may end while something it started
            // keeps the pipe open.
            int wait_ms = left > 0.2 ? 200 : int(left * 1000) + 1;
            int r = poll(&p, 1, wait_ms);
            if (r > 0) open = drain(fd, output);
        } else {
            struct timespec pause = {0, 20 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid || (w < 0 && errno != EINTR)) reaped = true;
    }
    bool timed_out = ended == WAIT_STEP::TIME_LIMIT;
    if (ended != WAIT_STEP::GO_ON) {
        // Everything the command started goes with it.
        kill(-pid, SIGTERM);
        if (!reap_within(pid, term_grace, status)) {
            kill(-pid, SIGKILL);
            // A process that SIGKILL does not end (stuck in the kernel) is
            // left behind rather than holding the task without end.
            if (!reap_within(pid, kill_wait, status)) {
                vboxlog_msg("WARNING: VBoxManage (process %d) did not end %g seconds after SIGKILL; "
                            "it is left behind.",
                            int(pid), kill_wait);
            }
        }
        kill(-pid, SIGKILL);
    }
    if (open) drain(fd, output);
    close(fd);
    if (timed_out) return RUN_TIMED_OUT;
    if (ended == WAIT_STEP::CLIENT_STOP) return RUN_CLIENT_STOP;
    if (WIFEXITED(status)) exit_status = WEXITSTATUS(status);
    return 0;
}
