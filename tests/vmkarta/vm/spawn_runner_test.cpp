// The real command runner with a program of the test's own on every system:
// this test program itself, which acts as the command when the variable
// VMKARTA_RUNNER_CHILD in its environment names what to do (before GoogleTest
// starts), so that the same tests show the same behaviour of the POSIX
// runner (posix_spawnp, a process group) and the Windows one (CreateProcessW,
// a job object): the argument vector arrives as it was given, standard error
// is merged in order, the exit status is read, the environment is the
// runner's own, a program that is not there is not found, and a command that
// hangs is ended at its limit with everything it started.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "vm/child_locale.h"
#include "vm/runner.h"

#ifdef _WIN32
#include "windows_process.h"
#include "windows_text.h"
#include <fcntl.h>
#include <io.h>
// After this program's headers: Windows' macros would rename their constants.
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace {

const char* const CHILD = "VMKARTA_RUNNER_CHILD";

// This program's own path.
std::string this_program() {
#ifdef _WIN32
    wchar_t path[32768];
    DWORD n = GetModuleFileNameW(nullptr, path, 32768);
    return wide_to_utf8(std::wstring(path, n));
#else
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
#endif
}

// This process's arguments, the program's name first.
std::vector<std::string> own_arguments() {
    std::vector<std::string> args;
#ifdef _WIN32
    // As the C runtime split the command line for main (the values here are ASCII).
    for (int i = 0; i < __argc; i++) args.push_back(__argv[i]);
#else
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
#endif
    return args;
}

int own_pid() {
#ifdef _WIN32
    return int(GetCurrentProcessId());
#else
    return int(getpid());
#endif
}

// Whether the process `pid` still runs.
bool running(int pid) {
#ifdef _WIN32
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!h) return false;
    bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return alive;
#else
    if (kill(pid, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    return line.find(") Z ") == std::string::npos;
#endif
}

void sleep_seconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// The command's part, when this program was started as one.
struct ACT_AS_CHILD {
    ACT_AS_CHILD() {
        const char* mode = getenv(CHILD);
        if (!mode || !*mode) return;
        std::string m = mode;
#ifdef _WIN32
        // The bytes written are the bytes the runner must hand on: no CR
        // added before each LF by the C runtime's text mode.
        _setmode(_fileno(stdout), _O_BINARY);
        _setmode(_fileno(stderr), _O_BINARY);
#endif
        if (m == "args") {
            std::vector<std::string> args = own_arguments();
            for (size_t i = 1; i < args.size(); i++) printf("%s|", args[i].c_str());
        } else if (m == "streams") {
            printf("one\n");
            fflush(stdout);
            fprintf(stderr, "two\n");
            fflush(stderr);
            printf("three\n");
            fflush(stdout);
            exit(3);
        } else if (m == "bytes") {
            printf("%s", std::string(70000, '0').c_str());
        } else if (m == "env") {
            const char* all = getenv("LC_ALL");
            const char* language = getenv("LANGUAGE");
            printf("LC_ALL=%s LANGUAGE=%s\n", all ? all : "unset", language ? language : "unset");
        } else if (m == "hang") {
            // Starts one more of itself that sleeps, writes both ids, and waits.
            std::string pids = std::to_string(own_pid());
#ifdef _WIN32
            std::vector<std::string> env = windows_process_environment();
            for (std::string& e : env) {
                if (e.compare(0, strlen(CHILD) + 1, std::string(CHILD) + "=") == 0) e = std::string(CHILD) + "=sleep";
            }
            WINDOWS_START start;
            start.argv = {this_program()};
            start.environment = &env;
            WINDOWS_CHILD child;
            if (windows_start(start, child) != 0) exit(2);
            pids += " " + std::to_string(child.pid);
#else
            pid_t child = fork();
            if (child == 0) {
                sleep_seconds(60);
                _exit(0);
            }
            pids += " " + std::to_string(child);
#endif
            std::ofstream(getenv("PIDS")) << pids << "\n";
            sleep_seconds(60);
        } else if (m == "sleep") {
            sleep_seconds(60);
        }
        fflush(stdout);
        exit(0);
    }
} act_as_child;

class SpawnRunnerChild : public testing::Test {
protected:
    SCRATCH_DIR scratch{"spawnrunner"};
    std::vector<std::string> environment = this_process_vboxmanage_environment();

    // The runner that starts this program as a command doing `mode`.
    SPAWN_VBOXMANAGE_RUNNER runner_for(const char* mode, COMMAND_TIME_LIMITS limits = COMMAND_TIME_LIMITS()) {
        std::vector<std::string> env = environment;
        env.push_back(std::string(CHILD) + "=" + mode);
        env.push_back("PIDS=" + scratch.path("pids"));
        return SPAWN_VBOXMANAGE_RUNNER(env, limits);
    }
};

// Values a shell or the command line's splitting could take apart reach the
// program as the very arguments given.
TEST_F(SpawnRunnerChild, ArgumentsArriveAsGiven) {
    const std::vector<std::string> values = {
        "a\"; touch pwned; \"", "$(touch pwned)", "two words", "\\\"; touch pwned; #",
        "trailing backslash \\", "back\\\\slashes\\\\\"", "", "tab\there", "it's 'quoted'", "%PATH% & ^ | <>",
    };
    SPAWN_VBOXMANAGE_RUNNER runner = runner_for("args");
    for (const std::string& v : values) {
        std::string output;
        int status = 99;
        ASSERT_EQ(runner.run({this_program(), v, "end"}, 30, output, status), 0) << v;
        EXPECT_EQ(status, 0) << v;
        EXPECT_EQ(output, v + "|end|") << v;
    }
}

TEST_F(SpawnRunnerChild, MergesStandardErrorInOrderAndReportsTheExitStatus) {
    std::string output = "stale";
    int status = 0;
    ASSERT_EQ(runner_for("streams").run({this_program()}, 30, output, status), 0);
    EXPECT_EQ(output, "staleone\ntwo\nthree\n");
    EXPECT_EQ(status, 3);

    // More than one read piece, more than the pipe holds.
    output.clear();
    ASSERT_EQ(runner_for("bytes").run({this_program()}, 30, output, status), 0);
    EXPECT_EQ(output, std::string(70000, '0'));
    EXPECT_EQ(status, 0);
}

// The command gets the runner's environment: VirtualBox's locale and no
// LANGUAGE, whatever this process has.
TEST_F(SpawnRunnerChild, CommandGetsTheRunnersEnvironment) {
    std::vector<std::string> env;
    std::vector<std::string> own = {"LC_ALL=ru_RU.UTF-8", "LANGUAGE=ru:en", std::string(CHILD) + "=env"};
    for (const std::string& e : environment) env.push_back(e);
    for (const std::string& e : own) env.push_back(e);
    std::vector<char*> pointers;
    for (std::string& e : env) pointers.push_back(&e[0]);
    pointers.push_back(nullptr);
    SPAWN_VBOXMANAGE_RUNNER runner(vboxmanage_environment(pointers.data()), COMMAND_TIME_LIMITS());
    std::string output;
    int status = -1;
    ASSERT_EQ(runner.run({this_program()}, 30, output, status), 0);
    EXPECT_EQ(output, std::string("LC_ALL=") + vboxmanage_locale() + " LANGUAGE=unset\n");
}

TEST_F(SpawnRunnerChild, ProgramThatIsNotThereIsNotFound) {
    std::string output;
    int status = 0;
    const std::string missing = scratch.path("no_such_program");
    EXPECT_EQ(runner_for("args").run({missing, "x"}, 30, output, status), RUN_NOT_FOUND);
    EXPECT_EQ(output, missing + ": not found\n");
    EXPECT_EQ(status, -1);
}

// A command that outlives its limit is ended with what it started, and so
// is one that the client's request ends.
TEST_F(SpawnRunnerChild, CommandThatHangsIsEndedWithWhatItStarted) {
    class ASKS_QUIT : public CLIENT_STOP_SOURCE {
    public:
        CLIENT_STOP asked() override { return CLIENT_STOP::QUIT; }
    } asks_quit;
    struct Case {
        const char* name;
        CLIENT_STOP_SOURCE* stops;
        int result;
    } cases[] = {{"its time limit", nullptr, RUN_TIMED_OUT}, {"the client's quit", &asks_quit, RUN_CLIENT_STOP}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remove(scratch.path("pids").c_str());
        SPAWN_VBOXMANAGE_RUNNER runner = runner_for("hang", {2, 2, 0.5, 3});
        // The quit ends a query at once, but only once the command has named its processes.
        class AFTER_PIDS : public CLIENT_STOP_SOURCE {
        public:
            AFTER_PIDS(CLIENT_STOP_SOURCE* inner, std::string file) : inner(inner), file(std::move(file)) {}
            CLIENT_STOP asked() override {
                if (!inner || std::ifstream(file).peek() == EOF) return CLIENT_STOP::NONE;
                return inner->asked();
            }

        private:
            CLIENT_STOP_SOURCE* inner;
            std::string file;
        } stops(c.stops, scratch.path("pids"));
        std::string output;
        int status = 0;
        testing::internal::CaptureStderr();
        int run = runner.run({this_program()}, c.stops ? 30 : 1, output, status, VBM_KIND::QUERY, &stops);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(run, c.result);
        int command = 0, child = 0;
        std::ifstream(scratch.path("pids")) >> command >> child;
        ASSERT_GT(command, 0);
        ASSERT_GT(child, 0);
        EXPECT_FALSE(running(command));
        // A moment for the system to take the last of the tree away.
        bool child_gone = false;
        for (int i = 0; i < 100 && !child_gone; i++) {
            child_gone = !running(child);
            if (!child_gone) sleep_seconds(0.05);
        }
        EXPECT_TRUE(child_gone) << child;
    }
}

}  // namespace
