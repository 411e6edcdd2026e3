#include "client_task.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace clientsim {

namespace {

bool executable_file(const std::string& path, std::string& problem) {
    struct stat sb;
    if (stat(path.c_str(), &sb) != 0) {
        problem = "does not exist";
        return false;
    }
    if (!S_ISREG(sb.st_mode)) {
        problem = "is not a regular file";
        return false;
    }
    if (access(path.c_str(), X_OK) != 0 || !(sb.st_mode & 0111)) {
        problem = "is not executable";
        return false;
    }
    return true;
}

// Writes all of buf to fd, ignoring failures (the reader then sees less).
void write_all(int fd, const void* buf, size_t n) {
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

}  // namespace

bool resolve_program(const std::string& program, std::string& path, std::string& error) {
    std::string problem;
    if (program.find('/') != std::string::npos) {
        if (!executable_file(program, problem)) {
            error = "the task program '" + program + "' " + problem;
            return false;
        }
        char resolved[PATH_MAX];
        if (!realpath(program.c_str(), resolved)) {
            error = "the task program '" + program + "' cannot be resolved: " + strerror(errno);
            return false;
        }
        path = resolved;
        return true;
    }
    const char* env = getenv("PATH");
    std::string dirs = env ? env : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t colon = dirs.find(':', start);
        std::string d = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (d.empty()) d = ".";
        std::string candidate = d + "/" + program;
        std::string ignored;
        if (executable_file(candidate, ignored)) {
            char resolved[PATH_MAX];
            if (realpath(candidate.c_str(), resolved)) {
                path = resolved;
                return true;
            }
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    error = "the task program '" + program + "' does not exist (not found on PATH)";
    return false;
}

bool TASK_PROCESS::start(const std::string& path, const std::vector<std::string>& args,
                         const std::string& slot_dir, std::string& error) {
    // The child reports a failed exec through this pipe; a successful exec
    // closes it (close-on-exec) without a word.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        error = std::string("cannot start the task: pipe: ") + strerror(errno);
        return false;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::string out_path = slot_dir + "/stdout.txt", err_path = slot_dir + "/stderr.txt";

    pid_t pid = fork();
    if (pid < 0) {
        error = std::string("cannot start the task: fork: ") + strerror(errno);
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (pid == 0) {
        setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGQUIT, SIGHUP, SIGCHLD}) signal(s, SIG_DFL);
        struct {
            int err;
            char where[8];
        } failure = {0, ""};
        auto give_up = [&](const char* where) {
            failure.err = errno;
            snprintf(failure.where, sizeof(failure.where), "%s", where);
            write_all(report[1], &failure, sizeof(failure));
            _exit(127);
        };
        if (chdir(slot_dir.c_str()) != 0) give_up("chdir");
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in < 0 || out < 0 || err < 0) give_up("open");
        if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) give_up("dup2");
        if (in > 2) close(in);
        if (out > 2) close(out);
        if (err > 2) close(err);
        execv(path.c_str(), argv.data());
        give_up("exec");
    }
    setpgid(pid, pid);  // also here, so the group exists whoever runs first
    close(report[1]);
    struct {
        int err;
        char where[8];
    } failure = {0, ""};
    ssize_t n;
    do {
        n = read(report[0], &failure, sizeof(failure));
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n > 0) {
        int status;
        waitpid(pid, &status, 0);
        failure.where[sizeof(failure.where) - 1] = 0;
        error = "cannot start the task program '" + path + "': " + failure.where + ": " +
                strerror(failure.err);
        return false;
    }
    pid_ = pid;
    ended_ = false;
    usage_ = TASK_USAGE();
    return true;
}

bool TASK_PROCESS::poll_exit(int& wait_status) {
    if (pid_ <= 0 || ended_) return ended_;
    int status = 0;
    struct rusage u = {};
    pid_t r = wait4(pid_, &status, WNOHANG, &u);
    if (r == pid_) {
        usage_.user_seconds = u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6;
        usage_.system_seconds = u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
        usage_.max_rss_kb = u.ru_maxrss;
        ended_ = true;
        wait_status = status;
        return true;
    }
    if (r < 0 && errno == ECHILD) {
        ended_ = true;
        wait_status = 0;
        return true;
    }
    return false;
}

void TASK_PROCESS::kill_group() {
    if (pid_ > 0 && !ended_) kill(-pid_, SIGKILL);
}

}  // namespace clientsim
