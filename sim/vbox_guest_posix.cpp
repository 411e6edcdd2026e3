/*
 * Runs the guest as a child in its own process group and turns incoming signals into bytes that
 * poll can wait for. The handler writes each signal's number to g_signal_pipe, and Guest::wait
 * watches that pipe together with the guest's output. listen_for_requests must therefore run
 * before wait can report requests. pid_ falls to 0 once the guest is reaped, while group_ stays,
 * so leftover processes of the group can still be reached.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "vbox_guest.h"
#include "vbox_proc.h"

extern char** environ;

namespace vboxsim {

namespace {

int g_signal_pipe[2] = {-1, -1};

// Uses just write, which is allowed in a signal handler, and restores errno because the
// interrupted code may be about to check it.
void on_signal(int sig) {
    int saved = errno;
    char c = static_cast<char>(sig);
    ssize_t ignored = write(g_signal_pipe[1], &c, 1);
    (void)ignored;
    errno = saved;
}

}  // namespace

Guest::~Guest() {
    if (out_ >= 0) close(static_cast<int>(out_));
}

bool Guest::start(const std::string& program_path, const std::map<std::string, std::string>& env,
                  const std::string& dir) {
    std::vector<std::string> env_s;
    for (const auto& kv : env) env_s.push_back(kv.first + "=" + kv.second);
    std::vector<char*> envp;
    // The pointers are taken after env_s is complete, since a growing vector may move its strings.
    // All of this happens before fork, so the child has nothing to allocate.
    for (auto& s : env_s) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::string program = program_path;
    std::vector<char*> argv = {&program[0], nullptr};

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        return false;
    }
    if (pid == 0) {
        // Parent and child both set the group, so it exists whichever of them runs first.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, the death signal would never come; a
        // changed parent id reveals that.
        if (getppid() != parent) _exit(1);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close_range(3, ~0U, 0);
        // execve resets handlers but keeps ignored signals ignored, so SIGHUP and SIGPIPE would
        // otherwise stay ignored in the guest.
        for (int sig : {SIGTERM, SIGUSR1, SIGUSR2, SIGCHLD, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // A failure from here on is seen by reap as exit status 126 or 127, not in the result of
        // start. A relative program path is looked up from dir.
        if (chdir(dir.c_str()) != 0) _exit(126);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    setpgid(pid, pid);
    // While the parent held this write end, read_output would never see the end of the output.
    close(out[1]);
    pid_ = pid;
    group_ = pid;
    start_ = process_start_ticks(pid);
    out_ = out[0];
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    return true;
}

void Guest::read_output(std::string& pending) {
    if (out_ < 0) return;
    int fd = static_cast<int>(out_);
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // An empty pipe (EAGAIN) stays open for the next call; end of file or a real error
            // closes it.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                close(fd);
                out_ = -1;
            }
            break;
        }
        pending.append(buf, static_cast<size_t>(n));
    }
}

bool Guest::reap(GuestEnd& end) {
    if (pid_ <= 0) return false;
    int status;
    // With WNOHANG the result is 0 while the guest still runs.
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = 0;
    end.signaled = WIFSIGNALED(status);
    end.number = end.signaled ? WTERMSIG(status) : WEXITSTATUS(status);
    return true;
}

void Guest::kill_and_reap() {
    kill_guest_group(group_, start_);
    if (pid_ > 0) {
        int status;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
    }
}

void Guest::freeze() {
    // A negative id addresses the whole group; the check matters because kill with 0 would stop
    // this process's own group.
    if (group_ > 0) kill(-group_, SIGSTOP);
}

void Guest::ask_to_end() {
    if (pid_ > 0) kill(-group_, SIGTERM);
}

std::vector<int> Guest::wait(int ms) {
    std::vector<int> requests;
    struct pollfd p[2] = {{g_signal_pipe[0], POLLIN, 0}, {static_cast<int>(out_), POLLIN, 0}};
    int r = poll(p, out_ >= 0 ? 2 : 1, ms);
    // A signal can interrupt poll, which then returns -1 and no requests; its byte stays in the
    // pipe for the next call. SIGCHLD also arrives here, so callers get its number when a child
    // ends.
    if (r <= 0 || !(p[0].revents & POLLIN)) return requests;
    char sigs[64];
    ssize_t n = read(g_signal_pipe[0], sigs, sizeof sigs);
    for (ssize_t i = 0; i < n; ++i) requests.push_back(sigs[i]);
    return requests;
}

std::map<std::string, std::string> environment() {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        size_t eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    return env;
}

bool listen_for_requests() {
    if (pipe2(g_signal_pipe, O_CLOEXEC) != 0) return false;
    // With a full pipe the handler loses a byte instead of blocking forever inside the signal.
    fcntl(g_signal_pipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGUSR1, SIGUSR2, SIGCHLD}) sigaction(sig, &sa, nullptr);
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    return true;
}

int open_report_channel(const std::string& value) { return value.empty() ? -1 : atoi(value.c_str()); }

void take_output(const std::string&) {}

void send_report(int channel, const std::string& text) {
    if (channel < 0) return;
    ssize_t ignored = write(channel, text.data(), text.size());
    (void)ignored;
    close(channel);
}

}  // namespace vboxsim
