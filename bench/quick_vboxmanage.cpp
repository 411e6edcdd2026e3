// A VBoxManage for the driver benchmarks: it answers the monitoring loop's
// state query ("showvminfo VM --machinereadable") at once, from a one-line
// state file, and hands every other command to the full stand-in. The loop's
// steady load is then the shells and the driver itself, not the stand-in's
// registry work.
//
// Environment:
//   VBOX_QUICK_DIR       directory of the state files ("<VM>.state") and of
//                        the accounting file "invocations" (required)
//   VBOX_QUICK_DELEGATE  the full stand-in, run for every other command; when
//                        unset, other commands fail
//
// Each invocation appends one line to the accounting file, written in one
// write so that concurrent invocations never mix:
//   <start> <end> <cpu>\t<arguments separated by tabs>
// with start and end in seconds since 1970 and cpu the CPU seconds of this
// process and of the delegate it waited for. A successful start, pause,
// resume, power-off or save of a VM records its new state; unregistering it
// drops the state file, so that the query goes to the full stand-in again.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

double wall_now() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double seconds(const struct timeval& tv) {
    return tv.tv_sec + tv.tv_usec / 1e6;
}

double cpu_used() {
    struct rusage self, children;
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) +
           seconds(children.ru_stime);
}

std::string state_path(const std::string& dir, const std::string& vm) {
    return dir + "/" + vm + ".state";
}

bool read_state(const std::string& path, std::string& state) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[64];
    ssize_t n = read(fd, buf, sizeof(buf) - 1);
    close(fd);
    if (n <= 0) return false;
    buf[n] = 0;
    state.assign(buf, strcspn(buf, "\n"));
    return !state.empty();
}

void write_state(const std::string& path, const char* state) {
    std::string tmp = path + ".tmp";
    FILE* f = fopen(tmp.c_str(), "w");
    if (!f) return;
    fprintf(f, "%s\n", state);
    if (fclose(f) == 0) rename(tmp.c_str(), path.c_str());
}

// The state a successful command leaves its VM in, or null when it changes none.
const char* state_after(const std::vector<std::string>& args) {
    if (args.size() >= 2 && args[0] == "startvm") return "running";
    if (args.size() >= 3 && args[0] == "controlvm") {
        const std::string& what = args[2];
        if (what == "pause") return "paused";
        if (what == "resume") return "running";
        if (what == "poweroff") return "poweroff";
        if (what == "savestate") return "saved";
    }
    return nullptr;
}

// Runs the full stand-in with the same arguments; its exit status.
int delegate(const char* program, char** argv) {
    pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        argv[0] = const_cast<char*>(program);
        execv(program, argv);
        fprintf(stderr, "VBoxManage: error: cannot run %s\n", program);
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

void account(const std::string& dir, double start, const std::vector<std::string>& args) {
    char head[128];
    snprintf(head, sizeof(head), "%.6f %.6f %.6f", start, wall_now(), cpu_used());
    std::string line = head;
    for (const std::string& a : args) line += "\t" + a;
    line += "\n";
    int fd = open((dir + "/invocations").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    double start = wall_now();
    const char* dir_env = getenv("VBOX_QUICK_DIR");
    if (!dir_env || !*dir_env) {
        fprintf(stderr, "VBoxManage: error: VBOX_QUICK_DIR is not set\n");
        return 2;
    }
    std::string dir = dir_env;
    std::vector<std::string> args;
    for (int i = 1; i < argc; i++) {
        if (args.empty() && (strcmp(argv[i], "-q") == 0 || strcmp(argv[i], "--nologo") == 0)) continue;
        args.push_back(argv[i]);
    }

    int status = 0;
    std::string state;
    if (args.size() == 3 && args[0] == "showvminfo" && args[2] == "--machinereadable" &&
        read_state(state_path(dir, args[1]), state)) {
        printf("name=\"%s\"\nVMState=\"%s\"\n", args[1].c_str(), state.c_str());
        fflush(stdout);
    } else {
        const char* program = getenv("VBOX_QUICK_DELEGATE");
        if (!program || !*program) {
            fprintf(stderr, "VBoxManage: error: no stand-in to hand '%s' to\n",
                    args.empty() ? "" : args[0].c_str());
            status = 1;
        } else {
            fflush(stdout);
            status = delegate(program, argv);
        }
        if (status == 0) {
            const char* next = state_after(args);
            if (next) write_state(state_path(dir, args[1]), next);
            if (args.size() >= 2 && args[0] == "unregistervm") unlink(state_path(dir, args[1]).c_str());
        }
    }
    account(dir, start, args);
    return status;
}
