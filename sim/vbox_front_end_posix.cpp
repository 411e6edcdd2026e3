/*
 * Starts the front end through two forks and waits on a pipe for its first line. The descriptor
 * from spawn_front_end goes to read_report, which leaves it open for the caller to close.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "vbox_front_end.h"
#include "vbox_text.h"

namespace vboxsim {

int spawn_front_end(const std::string& exe, const std::string& name, const std::string& uuid,
                    const std::string& out_path) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    std::vector<std::string> argv_s = {exe, "--comment", name, "--startvm", uuid, "--vrde", "config",
                                       "--sim-notify-fd", "3"};
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (child == 0) {
        setsid();
        pid_t grandchild = fork();
        // The middle process exits at once, so the wait below is short and the front end is no
        // child of this command.
        if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
        // Numbered 100 or higher so that the dup2 calls onto 0 to 3 cannot overwrite it.
        int notify = fcntl(fds[1], F_DUPFD, 100);
        int devnull = open("/dev/null", O_RDWR);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (notify < 0 || devnull < 0) _exit(127);
        dup2(devnull, 0);
        dup2(out >= 0 ? out : devnull, 1);
        dup2(out >= 0 ? out : devnull, 2);
        dup2(notify, 3);
        fcntl(3, F_SETFD, 0);
        // Otherwise the caller's pipes would stay open as long as the VM runs.
        close_range(4, ~0U, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    // With this copy open, read_report would never see the end of the pipe when the front end
    // dies.
    close(fds[1]);
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return fds[0];
}

std::string read_report(int fd, double timeout) {
    std::string report;
    double deadline = now_seconds() + timeout;
    for (;;) {
        double left = deadline - now_seconds();
        if (left <= 0) return "TIMEOUT";
        struct pollfd p = {fd, POLLIN, 0};
        // Adding 1 keeps a remainder under a millisecond from becoming a zero timeout and a busy
        // loop.
        int r = poll(&p, 1, static_cast<int>(left * 1000) + 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        char buf[512];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return report;
        report.append(buf, static_cast<size_t>(n));
        size_t nl = report.find('\n');
        if (nl != std::string::npos) return report.substr(0, nl);
    }
}

}  // namespace vboxsim
