// A stand-in for the KOVRA client in runtime tests: it makes a fresh slot
// directory with a task file and the shared block, starts the test task
// program (tests/helpers/kovra_test_task.cpp) there, talks to it through its
// standard streams and the block's channels, and reads the files it leaves.
// Every wait polls for an event up to a deadline; none measures time.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.h"
#include "child_process.h"
#include "scratch_dir.h"
#include "shmem.h"
#include "str_util.h"
#ifdef _WIN32
#include "windows_text.h"
#endif

namespace kovra_test {

// Upper bound of every wait; generous so that sanitizer builds pass too.
constexpr double kDeadline = 20;

inline void pause_briefly() {
#ifdef _WIN32
    Sleep(5);
#else
    usleep(5000);
#endif
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Takes a message from a channel the task writes, waiting for one to come.
inline bool take_msg(MSG_CHANNEL& channel, std::string& out, double timeout = kDeadline) {
    char buf[MSG_CHANNEL_SIZE];
    double deadline = dtime() + timeout;
    while (!channel.get_msg(buf)) {
        if (dtime() > deadline) return false;
        pause_briefly();
    }
    out = buf;
    return true;
}

// Waits until the task has taken the message waiting in a channel it reads.
inline bool wait_taken(MSG_CHANNEL& channel, double timeout = kDeadline) {
    double deadline = dtime() + timeout;
    while (__atomic_load_n(&channel.buf[0], __ATOMIC_ACQUIRE)) {
        if (dtime() > deadline) return false;
        pause_briefly();
    }
    return true;
}

#ifdef _WIN32
// A running test task with pipes to its standard input and output. Windows
// keeps only the low 8 bits of an exit status under wine, which every status
// the runtime ends with fits in.
class TaskProcess {
public:
    int pid = -1;

    TaskProcess(const std::string& dir, const std::vector<std::string>& args) {
        std::vector<std::string> argv = {helper_path("kovra_test_task")};
        argv.insert(argv.end(), args.begin(), args.end());
        PROCESS_INFORMATION pi;
        if (start_with_pipes(argv, dir, pi, to_task_, from_task_)) {
            process_ = pi.hProcess;
            pid = static_cast<int>(pi.dwProcessId);
        }
    }

    ~TaskProcess() {
        if (to_task_) CloseHandle(to_task_);
        if (from_task_) CloseHandle(from_task_);
        if (process_) {
            if (!exited_) {
                TerminateProcess(process_, 1);
                WaitForSingleObject(process_, INFINITE);
            }
            CloseHandle(process_);
        }
    }

    TaskProcess(const TaskProcess&) = delete;
    TaskProcess& operator=(const TaskProcess&) = delete;

    void send(const std::string& command) {
        std::string line = command + "\n";
        DWORD written;
        WriteFile(to_task_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }

    // The next line of output, or "" when none came (or the task ended).
    std::string read_line(double timeout = kDeadline) {
        double deadline = dtime() + timeout;
        for (;;) {
            size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            if (dtime() > deadline) return "";
            DWORD available = 0;
            // A pipe whose writer has gone fails here: the task ended.
            if (!PeekNamedPipe(from_task_, nullptr, 0, nullptr, &available, nullptr)) return "";
            if (available == 0) {
                pause_briefly();
                continue;
            }
            char chunk[4096];
            DWORD n = 0;
            DWORD want = available < sizeof(chunk) ? available : sizeof(chunk);
            if (!ReadFile(from_task_, chunk, want, &n, nullptr) || n == 0) return "";
            buffer_.append(chunk, n);
        }
    }

    // Sends a command and returns its answer line.
    std::string ask(const std::string& command, double timeout = kDeadline) {
        send(command);
        return read_line(timeout);
    }

    // The exit status once the task has ended, or -1 if it is still running
    // at the deadline (it is then killed).
    int wait_exit(double timeout = kDeadline) {
        if (!process_) return -1;
        DWORD wait = WaitForSingleObject(process_, static_cast<DWORD>(timeout * 1000));
        exited_ = true;
        if (wait != WAIT_OBJECT_0) {
            TerminateProcess(process_, 1);
            WaitForSingleObject(process_, INFINITE);
            return -1;
        }
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return static_cast<int>(code & 0xff);
    }

private:
    HANDLE process_ = nullptr;
    HANDLE to_task_ = nullptr;
    HANDLE from_task_ = nullptr;
    bool exited_ = false;
    std::string buffer_;
};
#else
// A running test task with pipes to its standard input and output.
class TaskProcess {
public:
    pid_t pid = -1;

    TaskProcess(const std::string& dir, const std::vector<std::string>& args) {
        int in_pipe[2], out_pipe[2];
        if (pipe(in_pipe) || pipe(out_pipe)) return;
        pid = fork();
        if (pid == 0) {
            dup2(in_pipe[0], 0);
            dup2(out_pipe[1], 1);
            close(in_pipe[0]);
            close(in_pipe[1]);
            close(out_pipe[0]);
            close(out_pipe[1]);
            if (chdir(dir.c_str())) _exit(126);
            std::string program = helper_path("kovra_test_task");
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(in_pipe[0]);
        close(out_pipe[1]);
        to_task_ = in_pipe[1];
        from_task_ = out_pipe[0];
        signal(SIGPIPE, SIG_IGN);  // a task that has exited must not kill the test
    }

    ~TaskProcess() {
        if (to_task_ >= 0) close(to_task_);
        if (from_task_ >= 0) close(from_task_);
        if (pid > 0 && !exited_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    TaskProcess(const TaskProcess&) = delete;
    TaskProcess& operator=(const TaskProcess&) = delete;

    void send(const std::string& command) {
        std::string line = command + "\n";
        ssize_t n = write(to_task_, line.data(), line.size());
        (void)n;
    }

    // The next line of output, or "" when none came (or the task ended).
    std::string read_line(double timeout = kDeadline) {
        double deadline = dtime() + timeout;
        for (;;) {
            size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            double left = deadline - dtime();
            if (left <= 0) return "";
            struct pollfd pfd = {from_task_, POLLIN, 0};
            if (poll(&pfd, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
            char chunk[4096];
            ssize_t n = read(from_task_, chunk, sizeof(chunk));
            if (n <= 0) return "";
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    // Sends a command and returns its answer line.
    std::string ask(const std::string& command, double timeout = kDeadline) {
        send(command);
        return read_line(timeout);
    }

    // The exit status once the task has ended, or -1 if it is still running
    // at the deadline (it is then killed); a killing signal gives 128 + signal.
    int wait_exit(double timeout = kDeadline) {
        double deadline = dtime() + timeout;
        for (;;) {
            int status;
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                exited_ = true;
                if (WIFEXITED(status)) return WEXITSTATUS(status);
                return 128 + WTERMSIG(status);
            }
            if (dtime() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                exited_ = true;
                return -1;
            }
            pause_briefly();
        }
    }

private:
    int to_task_ = -1;
    int from_task_ = -1;
    bool exited_ = false;
    std::string buffer_;
};
#endif

// The task file's fields that runtime tests vary.
struct InitData {
    int shm_key = -1;
    int client_pid = 0;
    double checkpoint_period = 0;
    double fraction_done_start = 0;
    double fraction_done_end = 1;
    double wu_cpu_time = 0;
};

// A fresh slot directory, removed with everything in it at the end.
class Slot {
    SCRATCH_DIR scratch_{"slot"};  // before `dir`, which is taken from it

public:
    std::string dir = scratch_.dir();  // "" when it could not be made
    SHM_CHANNELS* block = nullptr;

    Slot() = default;
    // The block is unmapped before the directory goes.
    ~Slot() {
        if (block) detach_shmem_mmap(block, sizeof(SHM_CHANNELS));
    }

    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    std::string path(const std::string& name) const { return dir + "/" + name; }
    bool exists(const std::string& name) const {
#ifdef _WIN32
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::symlink_status(path(name), ec));
#else
        struct stat sb;
        return lstat(path(name).c_str(), &sb) == 0;
#endif
    }
    std::string read(const std::string& name) const { return read_file(path(name)); }
    void write(const std::string& name, const std::string& text) const {
        write_file(path(name), text);
    }

    void write_init_data(const InitData& d = InitData()) const {
        std::ostringstream s;
        s << "<app_init_data>\n"
          << "<shm_key>" << d.shm_key << "</shm_key>\n"
          << "<client_pid>" << d.client_pid << "</client_pid>\n"
          << "<checkpoint_period>" << d.checkpoint_period << "</checkpoint_period>\n"
          << "<fraction_done_start>" << d.fraction_done_start << "</fraction_done_start>\n"
          << "<fraction_done_end>" << d.fraction_done_end << "</fraction_done_end>\n"
          << "<wu_cpu_time>" << d.wu_cpu_time << "</wu_cpu_time>\n"
          << "</app_init_data>\n";
        write("init_data.xml", s.str());
    }

    // Creates the mapped block "kovra_mmap_file" as the client does.
    bool create_block() {
        void* p = nullptr;
        if (create_shmem_mmap(path("kovra_mmap_file").c_str(), sizeof(SHM_CHANNELS), &p)) {
            return false;
        }
        block = static_cast<SHM_CHANNELS*>(p);
        return true;
    }

    // A slot as the client prepares it: task file and empty block.
    bool prepare(const InitData& d = InitData()) {
        write_init_data(d);
        return create_block();
    }

    // Waits until the task's standard-error log holds `text`.
    bool wait_log(const std::string& text, double timeout = kDeadline) const {
        double deadline = dtime() + timeout;
        while (read("stderr.txt").find(text) == std::string::npos) {
            if (dtime() > deadline) return false;
            pause_briefly();
        }
        return true;
    }

    // What a sanitizer wrote into the task's log, if anything; tasks end with
    // _exit, so a sanitizer cannot report through their exit status.
    std::string sanitizer_reports() const {
        std::string log = read("stderr.txt");
        for (const char* mark : {"ThreadSanitizer", "AddressSanitizer", "runtime error:"}) {
            size_t at = log.find(mark);
            if (at != std::string::npos) return log.substr(at > 200 ? at - 200 : 0, 2000);
        }
        return "";
    }
};

// Process id of a process that has just ended (and been reaped).
#ifdef _WIN32
// The test task, told to end at once; its process object goes with the last handle.
inline int vanished_pid() {
    std::vector<std::string> argv = {helper_path("kovra_test_task"), "--sleep=0"};
    std::wstring command = utf8_to_wide(windows_command_line(argv));
    STARTUPINFOW si;
    memset(&si, 0, sizeof(si));
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(utf8_to_wide(argv[0]).c_str(), &command[0], nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &si, &pi)) {
        return -1;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(pi.dwProcessId);
}
#else
inline int vanished_pid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}
#endif

}  // namespace kovra_test
