// Diagnostics, each case in a fresh child process (diag_helper) in its own
// slot directory, since redirection, signal handlers and the module's
// once-only start are process-wide.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_paths.h"
#include "environment.h"
#include "scratch_dir.h"
#ifdef _WIN32
#include "windows_text.h"
#endif

namespace {

// Drives the helper program through lists of actions such as "init:0x20" or "err:x", which it
// carries out in order, and judges the outcome from outside by its exit status, its result lines
// and the log files left behind. A test prepares files in the scratch directory, calls run(), then
// reads the logs back with slurp() and exists(). Files stay in place between runs of one test, so
// the loops over case tables delete or rewrite what an earlier row left before they start the
// helper again.
struct RUN {
    int status;       // exit status, or 1000 + signal number
    std::string out;  // the helper's result lines
};

// A directory, as mkdir(path, 0777) makes it.
void make_dir(const std::string& path) {
#ifdef _WIN32
    mkdir(path.c_str());
#else
    mkdir(path.c_str(), 0777);
#endif
}

// The start of a symbolised frame of the helper in a crash report.
#ifdef _WIN32
const char* const kHelperFrame = "diag_helper.exe(";
#else
const char* const kHelperFrame = "diag_helper(";
#endif

// 0 when the file is missing.
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A missing file reads as "", the same as an empty one, so a test that cares about the difference
// must also call exists().
std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Replaces the contents of an existing file. The temporary stream is closed at the end of the
// statement, so the text is on disk before a helper started next can look at it.
void put(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// The empty string is refused explicitly, because find_first_not_of would find nothing wrong with
// it.
bool all_digits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Whether `line` (without its line break) is "[<ctime-style time>] TRACE: <text>",
// the time being "Www Mmm dd hh:mm:ss yyyy" (day of month padded with a blank).
bool is_trace_line(const std::string& line, const std::string& text) {
    // The bracketed time takes 26 characters: '[' at 0, the 24 of the time at 1 to 24, and ']' at
    // 25. The length test comes first so that the indexing below stays inside the string.
    if (line.size() < 26 || line[0] != '[' || line[25] != ']') return false;
    std::string t = line.substr(1, 24);
    // With "Tue Mar  4 09:05:07 2025" the day stands at 8 and 9, the hour at 11, the minutes at
    // 14, the seconds at 17 and the year at 20. Only the shape is checked, so an hour of 99 would
    // pass.
    bool shape = isalpha(t[0]) && isalpha(t[1]) && isalpha(t[2]) && t[3] == ' ' &&
                 isalpha(t[4]) && isalpha(t[5]) && isalpha(t[6]) && t[7] == ' ' &&
                 (t[8] == ' ' || isdigit(t[8])) && isdigit(t[9]) && t[10] == ' ' &&
                 all_digits(t.substr(11, 2)) && t[13] == ':' && all_digits(t.substr(14, 2)) &&
                 t[16] == ':' && all_digits(t.substr(17, 2)) && t[19] == ' ' &&
                 all_digits(t.substr(20, 4));
    // Compares the whole rest of the line, so extra text after the message, or a second line run
    // into this one, makes it fail.
    return shape && line.substr(26) == " TRACE: " + text;
}

// Each test gets its own fixture object and with it its own scratch directory, while the runs
// within one test share that directory. Setting `home` affects the runs that follow in the same
// test.
class DiagnosticsTest : public ::testing::Test {
protected:
    SCRATCH_DIR scratch{"diagnostics"};
    std::string home;  // HOME for the child; empty: inherited

    // A fatal failure here makes gtest skip the test body, so no helper is started without a
    // directory to work in.
    void SetUp() override { ASSERT_TRUE(scratch.ok()); }
    std::string at(const std::string& name) { return scratch.path(name); }

    // Runs diag_helper with `args` in the slot directory; its standard error
    // starts out on the file "orig_err" there.
#ifdef _WIN32
    // Windows keeps only the low 8 bits of an exit status under wine; every
    // status here fits, and no signal ends the helper from outside.
    RUN run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {helper_path("diag_helper")};
        argv.insert(argv.end(), args.begin(), args.end());
        // TRUE marks the handles created with this structure as inheritable, which the child needs
        // in order to use them as its standard streams.
        SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE out_read, out_write;
        if (!CreatePipe(&out_read, &out_write, &inherit, 0)) return {-1, ""};
        // The reading end belongs to the parent alone, so it is taken out of the inheritance that
        // CreatePipe gave to both ends.
        SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
        // Append access and OPEN_ALWAYS keep what earlier runs wrote to the file. The delete
        // sharing lets the file be removed or renamed while a handle to it is open.
        HANDLE err = CreateFileW(utf8_to_wide(at("orig_err")).c_str(), FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW si;
        memset(&si, 0, sizeof(si));
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = out_write;
        si.hStdError = err;
        // The child takes its environment from this process at its start.
        const char* saved = getenv("HOME");
        // Copied before setenv, which may invalidate the pointer from getenv. After that `saved`
        // serves only to tell whether HOME was set at all.
        std::string saved_home = saved ? saved : "";
        if (!home.empty()) setenv("HOME", home.c_str(), 1);
        std::wstring command = utf8_to_wide(windows_command_line(argv));
        PROCESS_INFORMATION pi;
        // CreateProcessW may write into its command line, hence the modifiable buffer. The first
        // TRUE lets the inheritable handles through, and the null environment means a copy of this
        // process's own, including the HOME set above.
        BOOL started = CreateProcessW(utf8_to_wide(argv[0]).c_str(), &command[0], nullptr, nullptr,
                                      TRUE, 0, nullptr, utf8_to_wide(scratch.dir()).c_str(), &si, &pi);
        // Put back whether or not the start succeeded, so that a later run with an empty `home`
        // sees the original value, or none if there was none.
        if (!home.empty()) {
            if (saved) {
                setenv("HOME", saved_home.c_str(), 1);
            } else {
                unsetenv("HOME");
            }
        }
        // The parent's copy of the writing end must go before the read loop, which otherwise would
        // never see the end of the pipe.
        CloseHandle(out_write);
        if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
        if (!started) {
            CloseHandle(out_read);
            return {-1, ""};
        }
        std::string text;
        char buf[4096];
        DWORD n;
        while (ReadFile(out_read, buf, sizeof(buf), &n, nullptr) && n > 0) text.append(buf, n);
        CloseHandle(out_read);
        // The wait comes after the pipe has been drained. A helper with more output than the pipe
        // holds would block on writing, and a parent already waiting for its exit would never
        // return.
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        return {static_cast<int>(code & 0xff), text};
    }
#else
    RUN run(const std::vector<std::string>& args) {
        // Worked out before the fork, while the working directory is still the parent's.
        std::string path = helper_path("diag_helper");
        int out[2];
        if (pipe(out)) return {-1, ""};
        pid_t pid = fork();
        if (pid == 0) {
            // The child leaves through _exit, not exit, so that it neither runs the test program's
            // exit handlers nor flushes its copied output buffers a second time.
            if (chdir(scratch.dir().c_str())) _exit(126);
            // The relative name lands in the slot directory because chdir came first. O_APPEND
            // keeps the lines of earlier runs.
            int err = open("orig_err", O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(err, 2);
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            if (!home.empty()) setenv("HOME", home.c_str(), 1);
            std::vector<char*> argv = {const_cast<char*>(path.c_str())};
            for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            // Reached only when execv fails, so a status of 127 means that the helper never ran,
            // and 126 that the slot directory could not be entered.
            _exit(127);
        }
        // As long as the parent held this end open, read() would not return 0 and the loop below
        // would hang after the helper's exit.
        close(out[1]);
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof(buf))) > 0) text.append(buf, n);
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        // A helper killed by signal 11 gives 1011, which cannot be mistaken for an exit status, as
        // those stop at 255.
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        return {code, text};
    }
#endif
};

TEST_F(DiagnosticsTest, RedirectsAndArchivesTheStreams) {
    // By these rows, 0x20 appends to the standard error log and 0x80 starts it afresh, 0x40 and
    // 0x100 do the same for standard output, and 0x08 and 0x10 archive the old log of the one and
    // the other. So 0x88 moves "old err" to the archive and begins a new log, while 0x28 leaves it
    // in both files.
    struct {
        const char* flags;
        const char* stderr_txt;
        const char* stderr_old;  // null: no archive
        const char* stdout_txt;
        const char* stdout_old;
    } cases[] = {
        // The default set appends to stderr.txt and leaves standard output alone.
        {"551", "old err\nnew err\n", nullptr, "old out\n", nullptr},
        {"0x28", "old err\nnew err\n", "old err\n", "old out\n", nullptr},
        {"0x80", "new err\n", nullptr, "old out\n", nullptr},
        {"0x88", "new err\n", "old err\n", "old out\n", nullptr},
        {"0x40", "old err\n", nullptr, "old out\nnew out\n", nullptr},
        {"0x110", "old err\n", nullptr, "new out\n", "old out\n"},
        {"0x70", "old err\nnew err\n", nullptr, "old out\nnew out\n", "old out\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.flags);
        // Archives are removed too, since one left by an earlier row would make a row that expects
        // none fail.
        for (const char* f : {"stderr.txt", "stderr.old", "stdout.txt", "stdout.old"}) {
            unlink(at(f).c_str());
        }
        put(at("stderr.txt"), "old err\n");
        put(at("stdout.txt"), "old out\n");
        RUN r = run({std::string("init:") + c.flags, "err:new err", "out:new out"});
        EXPECT_EQ(0, r.status);
        // The result line has to arrive through the pipe even when standard output is redirected:
        // stdout.txt is compared in full below and may hold nothing but the old and the new text.
        EXPECT_NE(std::string::npos, r.out.find("init=0\n")) << r.out;
        EXPECT_EQ(c.stderr_txt, slurp(at("stderr.txt")));
        EXPECT_EQ(c.stdout_txt, slurp(at("stdout.txt")));
        EXPECT_EQ(c.stderr_old != nullptr, exists(at("stderr.old")));
        if (c.stderr_old) {
            EXPECT_EQ(c.stderr_old, slurp(at("stderr.old")));
        }
        EXPECT_EQ(c.stdout_old != nullptr, exists(at("stdout.old")));
        if (c.stdout_old) {
            EXPECT_EQ(c.stdout_old, slurp(at("stdout.old")));
        }
    }
}

TEST_F(DiagnosticsTest, ContradictoryFlagsAndASecondStartAreRefused) {
    // Each value asks for appending and for a fresh start on the same stream: 0xa0 is 0x20 with
    // 0x80, and 0x140 is 0x40 with 0x100.
    for (const char* bad : {"0xa0", "0x140"}) {
        SCOPED_TRACE(bad);
        RUN r = run({std::string("initraw:") + bad, "initraw:0x20", "report"});
        EXPECT_EQ(0, r.status);
        // The second start has valid flags and is refused all the same, because the failed first
        // one already counts as the start. Neither may have opened a log.
        EXPECT_EQ(0u, r.out.find("init=-178\ninit=-178\ninitialized=1\n")) << r.out;
        EXPECT_FALSE(exists(at("stderr.txt")));
        EXPECT_FALSE(exists(at("stdout.txt")));
    }
    // After diagnostics_finish the module may start again.
    RUN r = run({"initraw:0", "initraw:0", "finish", "report", "initraw:0x20", "err:x"});
    EXPECT_EQ(0u, r.out.find("init=0\ninit=-178\ninitialized=0\n")) << r.out;
    // The search begins at 8, past the first "init=0\n" with its 7 characters, so only the start
    // made after "finish" can satisfy it.
    EXPECT_NE(std::string::npos, r.out.find("init=0\n", 8));
}

TEST_F(DiagnosticsTest, LogNamesAndPlaces) {
    RUN r = run({"gfx:0x20", "err:graphics"});
    EXPECT_EQ("graphics\n", slurp(at("stderrgfx.txt")));
    EXPECT_FALSE(exists(at("stderr.txt")));

    home = at("home");
    // make_dir creates one level at a time, so parents come first. The KOVRA directory is left out
    // on purpose of the test: finding the log below it shows that the run created it.
    make_dir(home);
    make_dir(home + "/Library");
    make_dir(home + "/Library/Application Support");
    r = run({"init:0x2020", "err:per user"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("per user\n", slurp(home + "/Library/Application Support/KOVRA/stderr.txt"));
    EXPECT_FALSE(exists(at("stderr.txt")));
}

TEST_F(DiagnosticsTest, ALogThatCannotBeOpenedLeavesTheStreamAlone) {
    // A directory under the log's name makes opening it for writing fail, whatever rights the user
    // running the test has.
    make_dir(at("stderr.txt"));
    RUN r = run({"init:0x20", "err:still here"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(0u, r.out.find("init=-108\n")) << r.out;
    // The full comparison also shows that the failed start itself wrote nothing to the original
    // stream.
    EXPECT_EQ("still here\n", slurp(at("orig_err")));
}

TEST_F(DiagnosticsTest, FatalSignalsWriteTheirLineABacktraceAndExit) {
    // The usual status after a fatal signal is 193. The SIGABRT row sets 7 beforehand with
    // "exitcode", and that value must win.
    struct {
        std::vector<std::string> actions;
        int status;
        const char* line;
    } cases[] = {
#ifdef _WIN32
        // The hardware's fault, with the code Windows gives it.
        {{"segv"}, 193, "SIGSEGV: segmentation violation\nException code 0xC0000005 at address 0x"},
#else
        {{"segv"}, 193, "SIGSEGV: segmentation violation\n"},
        // On Windows SIGSEGV and SIGILL come from the hardware only (the
        // exception filter reports them); there is no SIGBUS or SIGSYS.
        {{"raise:11"}, 193, "SIGSEGV: segmentation violation\n"},
        {{"raise:4"}, 193, "SIGILL: illegal instruction\n"},
        {{"raise:7"}, 193, "SIGBUS: bus error\n"},
        {{"raise:31"}, 193, "SIGSYS: system call given invalid argument\n"},
#endif
        {{"exitcode:7", "raise:" + std::to_string(SIGABRT)}, 7, "SIGABRT: abort called\n"},
        {{"catch:2"}, 193, "SIGINT: interrupt program\n"},
        {{"catch:99"}, 193, "unknown signal 99\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The default flags append, so a report left by the previous row would stand at the front
        // and hide the line expected at position 0.
        unlink(at("stderr.txt").c_str());
        std::vector<std::string> actions = {"init:551"};
        actions.insert(actions.end(), c.actions.begin(), c.actions.end());
        RUN r = run(actions);
        EXPECT_EQ(c.status, r.status);
        // The helper prints "alive=1" when it gets past a signal, as the next test relies on, so
        // its absence shows that the handler did not return to the program.
        EXPECT_EQ(std::string::npos, r.out.find("alive=1"));
        std::string log = slurp(at("stderr.txt"));
        EXPECT_EQ(0u, log.find(c.line)) << log;
        EXPECT_NE(std::string::npos, log.find("Call chain of thread")) << log;
        EXPECT_NE(std::string::npos, log.find(kHelperFrame)) << log;  // a symbolised frame
        // "\nExiting...\n" has 12 characters. With a shorter log the subtraction below would wrap
        // around and substr would throw, so this check has to end the test first.
        ASSERT_GE(log.size(), 12u);
        EXPECT_EQ("\nExiting...\n", log.substr(log.size() - 12));
    }
}

TEST_F(DiagnosticsTest, HangupAndBrokenPipeAreReportedAndSurvived) {
    struct {
        std::vector<std::string> actions;
        const char* log;
        const char* out;
    } cases[] = {
#ifndef _WIN32
        // Windows has neither SIGHUP nor SIGPIPE.
        {{"init:551", "catch:1"}, "SIGHUP: terminal line hangup\n", "alive=1\n"},
        {{"init:551", "raise:13"}, "SIGPIPE: write on a pipe with no reader\n", "alive=1\n"},
        {{"init:551", "pipe"}, "SIGPIPE: write on a pipe with no reader\n", "write=EPIPE\n"},
        // A signal ignored before the handlers are installed stays ignored.
        {{"ignore:13", "init:551", "pipe"}, "", "write=EPIPE\n"},
#endif
        {{"ignore:" + std::to_string(SIGABRT), "init:551", "raise:" + std::to_string(SIGABRT)}, "",
         "alive=1\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.actions.back() + " " + c.log);
        unlink(at("stderr.txt").c_str());
        RUN r = run(c.actions);
        EXPECT_EQ(0, r.status);
        // Nothing but the start's result and the row's line may appear, so a second delivery of
        // the signal or a failed start shows up here.
        EXPECT_EQ(std::string("init=0\n") + c.out, r.out);
        // Compared in full: a survived signal leaves its one line with no call chain after it, and
        // an ignored one leaves nothing.
        EXPECT_EQ(c.log, slurp(at("stderr.txt")));
    }
}

TEST_F(DiagnosticsTest, TraceLinesGoWhereTheFlagsSay) {
    // 0x200 sends trace lines to standard error and 0x400 to standard output. 0x660 combines both
    // with the two redirections, while 0x60 redirects without tracing, so both logs stay empty.
    struct {
        const char* flags;
        bool in_stderr, in_stdout;
    } cases[] = {
        {"0x220", true, false},
        {"0x440", false, true},
        {"0x660", true, true},
        {"0x60", false, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.flags);
        unlink(at("stderr.txt").c_str());
        unlink(at("stdout.txt").c_str());
        run({std::string("init:") + c.flags, "trace:hello 42", "info:nothing"});
        std::string err = slurp(at("stderr.txt")), out = slurp(at("stdout.txt"));
        // Takes off the final line break and requires the remainder to be a single trace line. Any
        // output from "info:nothing" would therefore make it false.
        auto one_trace = [](const std::string& log) {
            return !log.empty() && log.back() == '\n' &&
                   is_trace_line(log.substr(0, log.size() - 1), "hello 42");
        };
        EXPECT_EQ(c.in_stderr, one_trace(err)) << err;
        EXPECT_EQ(c.in_stdout, one_trace(out)) << out;
        // A false one_trace could also mean a garbled or doubled line, so the log that should get
        // nothing is checked to be empty.
        if (!c.in_stderr) {
            EXPECT_EQ("", err);
        }
        if (!c.in_stdout) {
            EXPECT_EQ("", out);
        }
    }
}

TEST_F(DiagnosticsTest, CyclingArchivesALogOverItsLimit) {
    // A trace line comes to 26 characters of time, 8 of " TRACE: ", 600 of text and a line break,
    // 635 bytes in all. One stays below the limit of 1000, and two make 1270.
    std::string long_text(600, 'x');
    // Two trace lines exceed 1000 bytes; only standard error's limit is lowered.
    // The hangup line is written straight to descriptor 2, which child
    // processes inherit: it must follow the log too.
#ifdef _WIN32
    // No hangup on Windows; the crash reports show that its raw writes follow the log.
    RUN r = run({"init:0x660", "max:0,1000", "trace:" + long_text, "trace:" + long_text, "cycle",
                 "err:after"});
    const char* const kAfterCycling = "after\n";
#else
    RUN r = run({"init:0x660", "max:0,1000", "trace:" + long_text, "trace:" + long_text, "cycle",
                 "catch:1", "err:after"});
    const char* const kAfterCycling = "SIGHUP: terminal line hangup\nafter\n";
#endif
    EXPECT_EQ(0u, r.out.find("init=0\ncycle=0\n")) << r.out;
    std::string archived = slurp(at("stderr.old"));
    // Both lines move to the archive together; cycling does not split the log at the limit.
    EXPECT_EQ(2u, std::count(archived.begin(), archived.end(), '\n'));
    EXPECT_NE(std::string::npos, archived.find(long_text));
    EXPECT_EQ(kAfterCycling, slurp(at("stderr.txt")));
    EXPECT_FALSE(exists(at("stdout.old")));
    std::string out = slurp(at("stdout.txt"));
    // Standard output got the same 1270 bytes, but the 0 in "max:0,1000" left its limit alone, so
    // both lines are still in the current log.
    EXPECT_EQ(2u, std::count(out.begin(), out.end(), '\n'));

    // The cycle action reports 0 in every row, whether or not a log was archived, so `cycled` is
    // judged by the presence of stderr.old.
    struct {
        const char* name;
        std::string old_log;
        std::vector<std::string> actions;
        bool cycled;
    } cases[] = {
        // The size at start-up counts toward the limit.
        {"old log", std::string(1500, 'o'), {"init:0x20", "max:0,1000", "cycle"}, true},
        {"under limit", std::string(900, 'o'), {"init:0x20", "max:0,1000", "cycle"}, false},
        // Plain writes are not tracked; only trace lines are.
        {"plain writes", "", {"init:0x20", "max:0,1000", "err:" + std::string(2000, 'e'), "cycle"},
         false},
        {"default limit", std::string(1500, 'o'), {"init:0x20", "cycle"}, false},
        {"not redirected", std::string(1500, 'o'), {"init:0x200", "max:1,1", "cycle"}, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The part above and the rows that cycle leave an archive behind, which would be taken for
        // the result of this row.
        unlink(at("stderr.old").c_str());
        put(at("stderr.txt"), c.old_log);
        r = run(c.actions);
        EXPECT_NE(std::string::npos, r.out.find("cycle=0\n")) << r.out;
        EXPECT_EQ(c.cycled, exists(at("stderr.old")));
        if (c.cycled) {
            EXPECT_EQ(c.old_log, slurp(at("stderr.old")));
            EXPECT_EQ("", slurp(at("stderr.txt")));
        }
    }
}

TEST_F(DiagnosticsTest, TracesFromSeveralThreadsWhileCycling) {
    // The closing "trace:last" is written after the threads' work, so stderr.txt has a line even
    // if a cycle has just emptied it.
    RUN r = run({"init:0x220", "max:0,2000", "tracethreads:4", "trace:last"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("init=0\ncycle_failures=0\n", r.out);
    // Every line in both files is one whole trace line.
    std::vector<std::string> texts = {"last"};
    // The threads' texts are 80 equal letters, 'a' to 'd'. With 115 bytes to a line the limit of
    // 2000 is passed at the 18th (2070 bytes).
    for (char c = 'a'; c <= 'd'; c++) texts.push_back(std::string(80, c));
    for (const char* f : {"stderr.txt", "stderr.old"}) {
        std::istringstream in(slurp(at(f)));
        int lines = 0;
        for (std::string l; std::getline(in, l); lines++) {
            bool whole = false;
            // Comparing with complete texts exposes a line torn by a cycle or mixed from two
            // threads, as it equals none of them.
            for (auto& t : texts) whole = whole || is_trace_line(l, t);
            EXPECT_TRUE(whole) << f << ": " << l;
        }
        EXPECT_GT(lines, 0) << f;
    }
}

TEST_F(DiagnosticsTest, TaskFileGivesClientDirSymbolStoreAndProxy) {
    // The start through "init" reads the task file and the one through "initraw" does not, as the
    // last row shows. Server name and port count only with <use_http_proxy/>, and a port that is
    // no number becomes 0.
    struct {
        const char* name;
        const char* file;
        const char* init;
        const char* want;
    } cases[] = {
        {"everything",
         "<app_init_data>\n<kovra_dir>/var/lib/kovra</kovra_dir>\n<symstore>http://sym.example/</symstore>\n"
         "<proxy_info>\n<use_http_proxy/>\n<http_server_name>proxy.example.org</http_server_name>\n"
         "<http_server_port>3128</http_server_port>\n</proxy_info>\n</app_init_data>\n",
         "init:0x20",
         "kovra_dir=/var/lib/kovra\ninstall_dir=\nsymstore=http://sym.example/\n"
         "proxy_enabled=1\nproxy=proxy.example.org:3128\n"},
        {"proxy not in use",
         "<app_init_data>\n<http_server_name>proxy.example.org</http_server_name>\n"
         "<http_server_port>3128</http_server_port>\n</app_init_data>\n",
         "init:0x20", "kovra_dir=\ninstall_dir=\nsymstore=\nproxy_enabled=0\nproxy=\n"},
        {"unreadable port",
         "<app_init_data>\n<use_http_proxy/>\n<http_server_name>p</http_server_name>\n"
         "<http_server_port>x1</http_server_port>\n</app_init_data>\n",
         "init:0x20", "kovra_dir=\ninstall_dir=\nsymstore=\nproxy_enabled=1\nproxy=p:0\n"},
        {"nothing after the end",
         "<app_init_data>\n</app_init_data>\n<kovra_dir>/late</kovra_dir>\n<use_http_proxy/>\n",
         "init:0x20", "kovra_dir=\ninstall_dir=\nsymstore=\nproxy_enabled=0\nproxy=\n"},
        {"not a task",
         "<app_init_data>\n<kovra_dir>/var/lib/kovra</kovra_dir>\n</app_init_data>\n", "initraw:0x20",
         "kovra_dir=\ninstall_dir=\nsymstore=\nproxy_enabled=0\nproxy=\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(at("init_data.xml"), c.file);
        RUN r = run({c.init, "report"});
        // Searched for, not compared, because the result of the start precedes the block. The line
        // break at the end of `want` makes even an empty "proxy=" exact.
        EXPECT_NE(std::string::npos, r.out.find(c.want)) << r.out;
    }
}

TEST_F(DiagnosticsTest, SymbolStoreIsSetOnlyWhileEmpty) {
    // Longer than what is kept: of the 300 characters the first 255 must come back.
    std::string long_value(300, 's');
    struct {
        const char* file;
        std::string set;
        std::string want;
    } cases[] = {
        {"<app_init_data>\n<symstore>from-file</symstore>\n</app_init_data>\n", "other",
         "from-file"},
        {"<app_init_data>\n</app_init_data>\n", "other", "other"},
        {"<app_init_data>\n</app_init_data>\n", long_value, long_value.substr(0, 255)},
    };
    for (auto& c : cases) {
        put(at("init_data.xml"), c.file);
        RUN r = run({"init:0x20", "symstore:" + c.set, "report"});
        // The line break matters for the long value: without it, an uncut string of 300 would also
        // contain the 255 expected.
        EXPECT_NE(std::string::npos, r.out.find("symstore=" + c.want + "\n")) << r.out;
    }
}

}  // namespace
