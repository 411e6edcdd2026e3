// The task process: found before the slot is touched, started with the slot
// as its working directory in a process group of its own (so that the
// terminal's Ctrl-C reaches only the emulator), its standard output and
// error appended to "stdout.txt" and "stderr.txt" in the slot.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace clientsim {

// The program as an absolute path: a name with a slash is taken relative to
// the current directory, one without is looked up on PATH. False with
// `error` when there is no such executable file.
bool resolve_program(const std::string& program, std::string& path, std::string& error);

class TASK_PROCESS {
public:
    // Starts `path` with `args` in `slot_dir`; false with `error` when the
    // program could not be started (the reason comes back from the child).
    bool start(const std::string& path, const std::vector<std::string>& args,
               const std::string& slot_dir, std::string& error);
    // True once the process has ended; `wait_status` is then its raw status.
    bool poll_exit(int& wait_status);
    // What the ended process used, with the processes it waited for itself
    // (zero while it runs, or when it was reaped elsewhere).
    const struct rusage& usage() const { return usage_; }
    // Kills the task and everything in its process group.
    void kill_group();
    // The process id, or -1 before start.
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    struct rusage usage_ = {};
};

}  // namespace clientsim
