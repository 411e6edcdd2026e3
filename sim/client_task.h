// The task process: found before the slot is touched, started with the slot
// as its working directory in a process group of its own (so that the
// terminal's Ctrl-C reaches only the emulator), its standard output and
// error appended to "stdout.txt" and "stderr.txt" in the slot.
#pragma once

#include <string>
#include <vector>

namespace clientsim {

// The program as an absolute path: a name with a slash is taken relative to
// the current directory, one without is looked up on PATH. False with
// `error` when there is no such executable file.
bool resolve_program(const std::string& program, std::string& path, std::string& error);

// What an ended task used, with the processes it waited for itself.
struct TASK_USAGE {
    double user_seconds = 0;
    double system_seconds = 0;
    long max_rss_kb = 0;
};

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
    const TASK_USAGE& usage() const { return usage_; }
    // Kills the task and everything in its process group (on Windows its job object).
    void kill_group();
    // The process id, or -1 before start.
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    bool ended_ = false;
    TASK_USAGE usage_;
    // Windows: the process and its job, and whether kill_group ended them.
    void* process_ = nullptr;
    void* job_ = nullptr;
    bool killed_ = false;
};

}  // namespace clientsim
