#include "util.h"

#include <gtest/gtest.h>

#include "fake_clock.h"

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>

#include <process.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "error_numbers.h"
#include "filesys.h"
#include "scratch_dir.h"
#include "str_util.h"
#include "windows_text.h"

namespace {

// A fake clock that the sleep seam advances, so waits of seconds are instant.
double fake_now = 0;
std::vector<double> sleeps;
double fake_clock() {
    return fake_now;
}
void fake_sleep(double s) {
    sleeps.push_back(s);
    fake_now += s;
}
#ifdef _WIN32
// Sleeps until the children of this process have exited: the start check
// then deterministically finds a dead child.
void sleep_until_child_exits(double s) {
    sleeps.push_back(s);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W e;
    e.dwSize = sizeof e;
    for (BOOL more = Process32FirstW(snapshot, &e); more; more = Process32NextW(snapshot, &e)) {
        if (e.th32ParentProcessID != GetCurrentProcessId()) continue;
        if (HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, e.th32ProcessID)) {
            WaitForSingleObject(h, INFINITE);
            CloseHandle(h);
        }
    }
    CloseHandle(snapshot);
}

// Windows' command interpreter: the one program that wine always has.
std::string cmd_exe() {
    wchar_t system[MAX_PATH];
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    return wide_to_utf8(std::wstring(system, n)) + "\\cmd.exe";
}
#else
// Sleeps until some child has exited, without reaping it: the start check then
// deterministically finds a dead child.
void sleep_until_child_exits(double s) {
    sleeps.push_back(s);
    siginfo_t info;
    waitid(P_ALL, 0, &info, WEXITED | WNOWAIT);
}
#endif

class FakeTime {
public:
    explicit FakeTime(void (*sleep)(double) = fake_sleep) : clock(fake_clock, sleep) {
        fake_now = 1000;
        sleeps.clear();
        old = set_kovra_clock(&clock);
    }
    ~FakeTime() { set_kovra_clock(old); }
    FUNCTION_CLOCK clock;
    KOVRA_CLOCK* old;
};

int run(const char* dir, std::vector<const char*> args, double check, int& pid) {
    std::vector<char*> argv;
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    return run_program(dir, args[0], static_cast<int>(args.size()), argv.data(), check, pid);
}

#ifdef _WIN32
// The status is the exit code itself; a program that cannot be started is
// run_program's own failure, as there is no child to fail after a fork.
TEST(RunProgram, ExitStatusOfTheChild) {
    std::string cmd = cmd_exe();
    struct { std::vector<const char*> args; int want_exit; } cases[] = {
        {{cmd.c_str(), "/c", "exit 0"}, 0},
        {{cmd.c_str(), "/c", "exit 1"}, 1},
        {{cmd.c_str(), "/c", "exit 3"}, 3},
    };
    for (const auto& c : cases) {
        int pid = -1;
        ASSERT_EQ(run(nullptr, c.args, 0, pid), 0) << c.args.back();
        ASSERT_GT(pid, 0);
        EXPECT_EQ(get_exit_status(pid), c.want_exit) << c.args.back();
        EXPECT_FALSE(process_exists(pid));  // exited
        EXPECT_EQ(get_exit_status(pid), -1);  // and its status taken
    }
    int pid = -7;
    EXPECT_EQ(run(nullptr, {"Z:\\nonexistent\\program.exe"}, 0, pid), ERR_FORK);
    EXPECT_EQ(pid, -7);
}

TEST(RunProgram, RunsInTheGivenDirectory) {
    SCRATCH_DIR scratch{"util_test"};
    std::string dir = scratch.dir();
    ASSERT_FALSE(dir.empty());
    int pid;
    ASSERT_EQ(run(dir.c_str(), {cmd_exe().c_str(), "/c", "cd > where"}, 0, pid), 0);
    EXPECT_EQ(get_exit_status(pid), 0);
    std::string where, want;
    {
        SCOPED_CWD in(dir);
        ASSERT_TRUE(in.ok());
        char buf[1024];
        ASSERT_NE(kovra_getcwd(buf), nullptr);
        want = buf;
    }
    EXPECT_EQ(read_file_string((dir + "/where").c_str(), where), 0);
    EXPECT_EQ(where, want + "\r\n");

    // A directory that cannot be entered: the program is never started.
    EXPECT_EQ(run((dir + "/missing").c_str(), {cmd_exe().c_str(), "/c", "exit 0"}, 0, pid), ERR_FORK);
}

TEST(RunProgram, StartCheckWaitsThreeSecondsAndRejectsADeadChild) {
    std::string cmd = cmd_exe();
    {
        FakeTime t(sleep_until_child_exits);
        int pid = -7;
        EXPECT_EQ(run(nullptr, {cmd.c_str(), "/c", "exit 1"}, 1, pid), -1);
        EXPECT_EQ(pid, -7);
        EXPECT_EQ(sleeps, std::vector<double>{3});
    }
    {
        FakeTime t;
        int pid = -7;
        // A loop of step 0 never ends.
        ASSERT_EQ(run(nullptr, {cmd.c_str(), "/c", "for /l %i in (0,0,1) do rem"}, 1, pid), 0);
        EXPECT_EQ(sleeps, std::vector<double>{3});
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(process_exists(pid));
        EXPECT_EQ(kill_program(pid), 0);
        EXPECT_EQ(get_exit_status(pid), 1);  // TerminateProcess's code
        EXPECT_FALSE(process_exists(pid));
    }
    {
        FakeTime t;
        int pid;
        ASSERT_EQ(run(nullptr, {cmd.c_str(), "/c", "exit 0"}, 0, pid), 0);
        EXPECT_TRUE(sleeps.empty());  // no check, no wait
        get_exit_status(pid);
    }
}
#else
TEST(RunProgram, ExitStatusOfTheChild) {
    struct { std::vector<const char*> args; int want_exit; } cases[] = {
        {{"/bin/true"}, 0},
        {{"/bin/false"}, 1},
        {{"/bin/sh", "-c", "exit 3"}, 3},
        {{"/bin/sh", "-c", "test \"$0\" = x", "x"}, 0},  // argv reaches the program
        {{"/nonexistent/program"}, ENOENT},                // execv's errno
    };
    for (const auto& c : cases) {
        int pid = -1;
        ASSERT_EQ(run(nullptr, c.args, 0, pid), 0) << c.args[0];
        ASSERT_GT(pid, 0);
        int status = get_exit_status(pid);
        ASSERT_TRUE(WIFEXITED(status)) << c.args.back();
        EXPECT_EQ(WEXITSTATUS(status), c.want_exit) << c.args.back();
        EXPECT_FALSE(process_exists(pid));  // exited and reaped
    }
}

TEST(RunProgram, RunsInTheGivenDirectory) {
    SCRATCH_DIR scratch{"util_test"};
    std::string dir = scratch.dir();
    ASSERT_FALSE(dir.empty());
    int pid;
    ASSERT_EQ(run(dir.c_str(), {"/bin/sh", "-c", "pwd -P > where"}, 0, pid), 0);
    int status = get_exit_status(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string where, want(PATH_MAX, 0);
    ASSERT_NE(realpath(dir.c_str(), &want[0]), nullptr);
    want.resize(strlen(want.c_str()));
    EXPECT_EQ(read_file_string((dir + "/where").c_str(), where), 0);
    EXPECT_EQ(where, want + "\n");

    // A directory that cannot be entered ends the child before exec.
    ASSERT_EQ(run((dir + "/missing").c_str(), {"/bin/true"}, 0, pid), 0);
    status = get_exit_status(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
}

TEST(RunProgram, StartCheckWaitsThreeSecondsAndRejectsADeadChild) {
    {
        FakeTime t(sleep_until_child_exits);
        int pid = -7;
        EXPECT_EQ(run(nullptr, {"/bin/false"}, 1, pid), -1);
        EXPECT_EQ(pid, -7);
        EXPECT_EQ(sleeps, std::vector<double>{3});
        siginfo_t info;
        errno = 0;
        EXPECT_EQ(waitid(P_ALL, 0, &info, WEXITED | WNOHANG), -1);  // already reaped
        EXPECT_EQ(errno, ECHILD);
    }
    {
        FakeTime t;
        int pid = -7;
        ASSERT_EQ(run(nullptr, {"/bin/sleep", "30"}, 1, pid), 0);
        EXPECT_EQ(sleeps, std::vector<double>{3});
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(process_exists(pid));
        EXPECT_EQ(kill_program(pid), 0);
        int status = get_exit_status(pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    {
        FakeTime t;
        int pid;
        ASSERT_EQ(run(nullptr, {"/bin/true"}, 0, pid), 0);
        EXPECT_TRUE(sleeps.empty());  // no check, no wait
        get_exit_status(pid);
    }
}

#endif

#ifndef _WIN32  // Windows has no signals to cut a wait short.
int alarms_seen = 0;
void count_alarm(int) {
    alarms_seen++;
}

TEST(GetExitStatus, ResumesAfterSignalsAndFailsForANonChild) {
    struct sigaction sa, old_sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = count_alarm;  // no SA_RESTART
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &sa, &old_sa), 0);
    struct itimerval often = {{0, 10000}, {0, 10000}}, off = {{0, 0}, {0, 0}};
    int pid;
    ASSERT_EQ(run(nullptr, {"/bin/sh", "-c", "sleep 0.2; exit 7"}, 0, pid), 0);
    alarms_seen = 0;
    setitimer(ITIMER_REAL, &often, nullptr);
    int status = get_exit_status(pid);
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old_sa, nullptr);
    EXPECT_GT(alarms_seen, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);

    EXPECT_EQ(get_exit_status(1), -1);
}
#endif

TEST(KillProgram, RefusesGroupsAndReportsFailure) {
    EXPECT_EQ(kill_program(0), ERR_KILL);   // would be our own process group
    EXPECT_EQ(kill_program(-1), ERR_KILL);  // would be every process
    EXPECT_EQ(kill_program(INT_MAX), ERR_KILL);  // beyond any pid
}

TEST(ProcessExists, Probes) {
    EXPECT_TRUE(process_exists(getpid()));
#ifndef _WIN32  // init is process 1 on Linux only.
    EXPECT_TRUE(process_exists(1));
#endif
    EXPECT_FALSE(process_exists(INT_MAX));
}

// Burns CPU until the process has used at least `secs` of it.
double burn_cpu(double secs) {
    double t = 0;
    volatile double x = 0;
    while (kovra_calling_thread_cpu_time(t) == 0 && t < secs) {
        for (int i = 0; i < 100000; i++) x = x + std::sqrt(static_cast<double>(i));
    }
    return t;
}

#ifdef _WIN32
// There is no /proc: the process's own time is checked against the wall
// clock, which one busy thread (with wine's own threads beside it, on a
// loaded machine) cannot outrun by much.
TEST(CpuTime, OwnTimeGrowsNoFasterThanTheWallClock) {
    double before;
    ASSERT_EQ(kovra_calling_thread_cpu_time(before), 0);
    double start = monotonic_time();
    double after = burn_cpu(before + 0.3);
    double wall = monotonic_time() - start;
    EXPECT_GE(after, before + 0.3);
    EXPECT_LE(after - before, 2 * wall + 0.1);
    EXPECT_EQ(linux_cpu_time(getpid()), 0);
}
#else
TEST(CpuTime, RusageAndProcAgree) {
    double before;
    ASSERT_EQ(kovra_calling_thread_cpu_time(before), 0);
    double after = burn_cpu(before + 0.3);
    EXPECT_GE(after, before + 0.3);
    EXPECT_NEAR(linux_cpu_time(getpid()), after, 0.1);

    // The command name may hold blanks and parentheses.
    char old_name[17] = {0};
    prctl(PR_GET_NAME, old_name);
    prctl(PR_SET_NAME, "a) b c d e f");
    double with_odd_name = linux_cpu_time(getpid());
    prctl(PR_SET_NAME, old_name);
    EXPECT_NEAR(with_odd_name, after, 0.1);

    EXPECT_EQ(linux_cpu_time(INT_MAX), 0);
}
#endif

TEST(KovraCrash, Aborts) {
#ifdef _WIN32
    // The C runtime's abort() ends the process with exit code 3.
    EXPECT_EXIT(kovra_crash(), ::testing::ExitedWithCode(3), "");
#else
    EXPECT_EXIT(kovra_crash(), ::testing::KilledBySignal(SIGABRT), "");
#endif
}

#ifdef _WIN32
// Windows' locks belong to the handle: another handle stands for another
// process. Holds a lock on `path` until `release` is closed.
HANDLE hold_lock_elsewhere(const std::string& path) {
    HANDLE h = CreateFileW(utf8_to_wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    OVERLAPPED at = {};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                    &at)) {
        CloseHandle(h);
        return nullptr;
    }
    return h;
}

// True if another handle could take the lock on `path` now.
bool lockable_elsewhere(const std::string& path) {
    HANDLE h = hold_lock_elsewhere(path);
    if (!h) return false;
    CloseHandle(h);
    return true;
}
#else

// Holds a write lock on `path` in a child process until `release` is closed.
int hold_lock_in_child(const std::string& path, int& release) {
    int ready[2], hold[2];
    if (pipe(ready) || pipe(hold)) return -1;
    int pid = fork();
    if (pid == 0) {
        close(ready[0]);
        close(hold[1]);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0664);
        struct flock fl;
        memset(&fl, 0, sizeof(fl));
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        char ok = fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
        if (write(ready[1], &ok, 1) != 1) _exit(1);
        char c;
        while (read(hold[0], &c, 1) > 0) {
        }
        _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    char ok = 'n';
    if (read(ready[0], &ok, 1) != 1) ok = 'n';
    close(ready[0]);
    release = hold[1];
    return ok == 'y' ? pid : -1;
}

// True if another process could take a write lock on `path` now.
bool lockable_from_child(const std::string& path) {
    int pid = fork();
    if (pid == 0) {
        int fd = open(path.c_str(), O_WRONLY);
        struct flock fl;
        memset(&fl, 0, sizeof(fl));
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        _exit(fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 1);
    }
    int status;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#endif

// One lock object serves the whole process, so the cases run in order in one
// test: a failure to open, a lock held elsewhere, then the lock taken.
TEST(WaitClientMutex, RetriesOnceASecondUntilTheTimeout) {
    SCRATCH_DIR scratch{"util_test"};
    std::string dir = scratch.dir();
    ASSERT_FALSE(dir.empty());
    std::string lockfile = dir + "/lockfile";
    {
        FakeTime t;
        EXPECT_EQ(wait_client_mutex((dir + "/missing").c_str(), 3), ERR_OPEN);
        // Tries at 0, 1, 2 and 3 s, then gives up once more than 3 s have passed.
        EXPECT_EQ(sleeps, std::vector<double>(4, 1.0));
    }
#ifdef _WIN32
    HANDLE holder = hold_lock_elsewhere(lockfile);
    ASSERT_NE(holder, nullptr);
#else
    int release = -1;
    int holder = hold_lock_in_child(lockfile, release);
    ASSERT_GT(holder, 0);
#endif
    {
        FakeTime t;
        EXPECT_EQ(wait_client_mutex(dir.c_str(), 2), ERR_ALREADY_RUNNING);
        EXPECT_EQ(sleeps.size(), 3u);
    }
#ifdef _WIN32
    CloseHandle(holder);
#else
    close(release);
    waitpid(holder, nullptr, 0);
#endif
    {
        FakeTime t;
        EXPECT_EQ(wait_client_mutex(dir.c_str(), 2), 0);
        EXPECT_TRUE(sleeps.empty());
#ifdef _WIN32
        EXPECT_FALSE(lockable_elsewhere(lockfile));  // we hold it now
#else
        EXPECT_FALSE(lockable_from_child(lockfile));  // we hold it now
#endif
    }
}

}  // namespace
