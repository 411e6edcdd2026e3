// The client emulator run as a program against the emulated test task: slot
// preparation and the task file, heartbeats and a lost client, scheduled
// control messages, the task's messages in the event log, upload answers,
// trickle-downs, the summaries and exit statuses of every kind of end,
// restarts of a deferred task, and the errors for bad input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>

#include "windows_text.h"
#else
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#endif

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_ipc.h"
#include "build_paths.h"
#include "scratch_dir.h"
#include "str_util.h"

namespace {

#ifdef _WIN32
const std::string kClient = simulator_bin_dir() + "/kovra_client.exe";
#else
// The child changes into the scratch directory before it starts this path, so a relative path
// would be looked up from there. It also serves as argv[0] of each run.
const std::string kClient = simulator_bin_dir() + "/kovra_client";
#endif
const std::string kTask = helper_path("emulated_task");
// The task's finishing pause, shortened so that runs take about a second.
const char* kShortFinish = "--finish-pause=0.05";
// A lost client is noticed after 2 s without a heartbeat instead of 30 s.
const char* kShortGiveUp = "--giveup-ticks=20";

// A file that is missing or cannot be opened gives "", the same as an empty one. Callers rely on
// this: TearDown reads a log that may not exist, and the polling loops read the event log before
// the emulator has created it. Binary mode keeps line ends and zero bytes as they are on Windows.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces what the file held. The stream is flushed and closed on return, so a process started
// afterwards sees the whole text. An empty text still creates the file, which is how the
// waiting-step test makes its signs.
void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

#ifdef _WIN32
// GetFileAttributesW reports on a symbolic link itself rather than on its target, which gives the
// helpers below the same meaning as lstat in the POSIX branch.
DWORD attributes_of(const std::string& path) { return GetFileAttributesW(utf8_to_wide(path).c_str()); }

bool exists(const std::string& path) { return attributes_of(path) != INVALID_FILE_ATTRIBUTES; }

// The path itself (a link not followed) is a plain file.
bool is_plain_file(const std::string& path) {
    DWORD a = attributes_of(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
}
#else
// lstat looks at the entry itself, so a dangling link still counts as existing. With stat, a link
// left behind in the slot could pass for an absent file.
bool exists(const std::string& path) {
    struct stat sb;
    return lstat(path.c_str(), &sb) == 0;
}

bool is_link(const std::string& path) {
    struct stat sb;
    return lstat(path.c_str(), &sb) == 0 && S_ISLNK(sb.st_mode);
}
// Under stat a link to a regular file would pass here too. The slot reuse test needs the
// difference to show that a link was replaced by a real file.
bool is_plain_file(const std::string& path) {
    struct stat sb;
    return lstat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}
#endif

// The search goes on one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa".
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// The raw value of `key` in a one-line JSON object: a string without its
// quotes (escapes \n and \" undone), or a number or literal as written.
std::string json_value(const std::string& line, const std::string& key) {
    // The quotes and the colon are part of the pattern, so asking for "run" does not match a key
    // "runs". The object must have no space between key and colon. The first match in the line
    // wins.
    std::string pattern = "\"" + key + "\":";
    size_t at = line.find(pattern);
    // An absent key and an empty string value both give "". A test that has to tell them apart
    // must look at the line itself.
    if (at == std::string::npos) return "";
    at += pattern.size();
    if (line[at] != '"') {
        // A bare value runs to the next comma or closing brace: for key "t",
        // {"t":0.31,"event":"start"} gives 0.31. Nested arrays and objects are not understood and
        // would be cut at their first comma or brace.
        size_t end = line.find_first_of(",}", at);
        return line.substr(at, end - at);
    }
    std::string out;
    for (size_t i = at + 1; i < line.size() && line[i] != '"'; i++) {
        // The character after a backslash is taken whatever it is, so an escaped quote does not
        // end the loop. Only n is translated; for the others the backslash is just dropped, so an
        // escaped backslash comes out as one, but \t would come out as the letter t.
        if (line[i] == '\\' && i + 1 < line.size()) {
            char c = line[++i];
            out += c == 'n' ? '\n' : c;
        } else {
            out += line[i];
        }
    }
    return out;
}

// What one finished run left behind. The events keep the order of the log, and named() and
// values() keep it too, so tests can compare whole sequences such as suspend, resume, quit.
struct ClientRun {
    // It also stays -1 when the process ended by a signal or, on Windows, could not be started, so
    // a crash never looks like one of the emulator's own statuses.
    int exit_status = -1;  // -1 if it had to be killed at the deadline
    std::string out, err;
    std::vector<std::string> events;  // lines of the event log

    // Event lines named `name`.
    std::vector<std::string> named(const std::string& name) const {
        std::vector<std::string> found;
        for (const std::string& e : events) {
            if (json_value(e, "event") == name) found.push_back(e);
        }
        return found;
    }
    // Values of `key` in the events named `name`.
    std::vector<std::string> values(const std::string& name, const std::string& key) const {
        // There is one entry for each event, with "" where the key is missing. Two calls with the
        // same event name therefore line up by index, which the upload and address checks use to
        // pair names with results.
        std::vector<std::string> found;
        for (const std::string& e : named(name)) found.push_back(json_value(e, key));
        return found;
    }
};

// Input typed into the emulator's terminal once `wait_for` shows up in the
// event log, or in the task's output when `in_task` is set.
struct TYPED {
    // The text is searched in the whole file from its start, so one that is already there when the
    // entry's turn comes triggers at once. Entries are taken strictly in order, each only after
    // the one before was typed.
    const char* wait_for;
    bool in_task;
    const char* keys;
};

struct TerminalRun {
    int exit_status = -1;
    // A value below the number of entries means that some awaited text never appeared before the
    // emulator ended or was killed.
    size_t typed = 0;    // entries of the input that were typed
    std::string screen;  // everything the emulator wrote to the terminal
};

class KovraClientTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so no test sees the files of another.
    // Several runs within one test do share the directory and the slot.
    SCRATCH_DIR scratch{"kovra_client"};  // the test's own scratch directory
    std::string slot;                     // the slot inside it

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no emulator is started
        // without a directory to work in. The slot is only named here, not created: the emulator
        // has to make it, and the bad-input test checks that it did not.
        ASSERT_TRUE(scratch.ok());
        slot = scratch.path("slot");
    }

    void TearDown() override {
        // The task ends with _exit, so a sanitizer can speak only through its log.
        std::string log = read_file(slot + "/stderr.txt");
        // This covers only what the task log holds when the test ends. Tests that remove the slot
        // between cases discard the earlier logs. If there is no slot the text is empty and the
        // check passes.
        for (const char* mark : {"AddressSanitizer", "runtime error:", "LeakSanitizer"}) {
            EXPECT_EQ(log.find(mark), std::string::npos) << log;
        }
    }

    std::string path(const std::string& name) const { return scratch.path(name); }
    std::string in_slot(const std::string& name) const { return slot + "/" + name; }

    // Runs the emulator in the scratch directory with `args`, an event log
    // and the slot unless the arguments name their own.
    ClientRun run(std::vector<std::string> args, bool add_slot = true) {
        // The common options go first because the caller's arguments may end with a program and
        // its own arguments, and anything placed after those would belong to the program instead
        // of the emulator.
        std::vector<std::string> full = {kClient, "--event-log", path("events.jsonl"), "--display", "events"};
        if (add_slot) {
            full.push_back("--slot");
            full.push_back(slot);
        }
        full.insert(full.end(), args.begin(), args.end());
        // The old log must go before the start. Otherwise a run that fails before it opens its log
        // would be judged by the events of the run before it. That there may be nothing to remove
        // is no error.
        unlink(path("events.jsonl").c_str());
        ClientRun r;
#ifdef _WIN32
        // The handles below can serve as the child's standard streams only if they are
        // inheritable, and CreateProcessW must also be told to pass inheritable handles on, which
        // its TRUE argument does.
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        auto create = [&](const std::string& p) {
            return CreateFileW(utf8_to_wide(p).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        };
        HANDLE out = create(path("client.out")), err = create(path("client.err"));
        // Reading from NUL gives end of file at once, so the emulator can neither wait for input
        // nor take it from the terminal the tests run in.
        HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0, nullptr);
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in;
        si.hStdOutput = out;
        si.hStdError = err;
        PROCESS_INFORMATION pi = {};
        // CreateProcessW may write into the command line it is given, so it needs a modifiable
        // buffer of our own and not the result of c_str().
        std::wstring line = utf8_to_wide(windows_command_line(full));
        bool started = CreateProcessW(utf8_to_wide(kClient).c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                                      utf8_to_wide(scratch.dir()).c_str(), &si, &pi);
        // The child holds its own inherited copies by now. Ours are closed whether or not the
        // start succeeded, so repeated runs in one test do not pile up open handles.
        for (HANDLE h : {out, err, in}) CloseHandle(h);
        if (!started) {
            ADD_FAILURE() << "kovra_client did not start: " << GetLastError();
            return r;
        }
        if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
            TerminateProcess(pi.hProcess, 1);
            // TerminateProcess only requests the end. The wait makes sure that the process is gone
            // before its output files are read below.
            WaitForSingleObject(pi.hProcess, INFINITE);
            ADD_FAILURE() << "kovra_client did not end";
        } else {
            DWORD code = 0;
            GetExitCodeProcess(pi.hProcess, &code);
            // Keeping only the low byte gives the same range as WEXITSTATUS in the POSIX branch,
            // so the tests can expect the same numbers on both: -1 is seen as 255.
            r.exit_status = static_cast<int>(code & 0xff);
        }
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
#else
        pid_t pid = fork();
        if (pid == 0) {
            // The child leaves with _exit, since exit would run the test program's exit handlers
            // and flush its copied output buffers a second time.
            if (chdir(scratch.dir().c_str()) != 0) _exit(126);
            int out = open(path("client.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open(path("client.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            // The pointers lead into the strings of `full`, which must stay unchanged until execv
            // has taken over. The list has to end with a null pointer.
            std::vector<char*> argv;
            for (std::string& a : full) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(kClient.c_str(), argv.data());
            // Reached only if execv failed. The emulator reports a missing task program with 127
            // as well, so the bad-input test also checks the message, which this path does not
            // write.
            _exit(127);
        }
        double deadline = dtime() + 60;
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child still runs, so the loop can watch the
        // deadline between looks. The child is reaped by the call that returns its pid.
        while (waitpid(pid, &status, WNOHANG) != pid) {
            if (dtime() > deadline) {
                kill(pid, SIGKILL);
                // SIGKILL cannot be ignored, so this blocking wait ends soon. It reaps the child
                // and fills `status` with the signal, which leaves exit_status at -1 below.
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "kovra_client did not end";
                break;
            }
            usleep(20000);
        }
        if (WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
#endif
        r.out = read_file(path("client.out"));
        r.err = read_file(path("client.err"));
        std::istringstream log(read_file(path("events.jsonl")));
        for (std::string line; std::getline(log, line);) r.events.push_back(line);
        // This looks at the emulator's own error output. The task's goes to a file in the slot and
        // is examined in TearDown.
        for (const char* mark : {"AddressSanitizer", "runtime error:", "LeakSanitizer"}) {
            EXPECT_EQ(r.err.find(mark), std::string::npos) << r.err;
        }
        return r;
    }

    // Runs the emulated task with `client_args` before it and `task_args` after.
    ClientRun run_task(std::vector<std::string> client_args, std::vector<std::string> task_args) {
        // The "--" ends the emulator's options, so arguments such as --work reach the task even
        // though they look like options. The shortened finishing pause comes before the caller's
        // task arguments.
        client_args.push_back("--");
        client_args.push_back(kTask);
        client_args.push_back(kShortFinish);
        client_args.insert(client_args.end(), task_args.begin(), task_args.end());
        return run(client_args);
    }

#ifndef _WIN32
    // Runs the emulator on a pseudo-terminal (so it shows the live line and
    // reads keys) for the program and arguments `task`, typing `input` as
    // it goes.
    TerminalRun run_in_terminal(std::vector<std::string> task, const std::vector<TYPED>& input) {
        std::string log = path("events.jsonl");
        unlink(log.c_str());
        std::vector<std::string> args = {kClient, "--slot", slot, "--event-log", log, "--"};
        args.insert(args.end(), task.begin(), task.end());
        TerminalRun r;
        int master = -1;
        // The child gets the other end as its controlling terminal and as its standard input,
        // output and error. The one master descriptor serves both to collect the screen and to
        // type, so it stays open until the emulator has ended.
        pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid < 0) {
            ADD_FAILURE() << "forkpty failed";
            return r;
        }
        if (pid == 0) {
            if (chdir(scratch.dir().c_str()) != 0) _exit(126);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(kClient.c_str(), argv.data());
            _exit(127);
        }
        int status = 0;
        double deadline = dtime() + 40;
        for (;;) {
            struct pollfd pfd = {master, POLLIN, 0};
            // Waiting up to 20 ms here also sets the pace of the whole loop. The output has to be
            // read on every turn, because an emulator whose terminal buffer is full would block
            // while writing and never come to the next key.
            if (poll(&pfd, 1, 20) > 0) {
                char buf[4096];
                ssize_t n = read(master, buf, sizeof(buf));
                if (n > 0) r.screen.append(buf, static_cast<size_t>(n));
            }
            if (r.typed < input.size()) {
                const TYPED& next = input[r.typed];
                // The file is read anew on each turn and is empty until it exists. At most one
                // entry is typed per turn, so a later entry gets at least another read of its file
                // before its keys go out.
                std::string seen = read_file(next.in_task ? in_slot("stdout.txt") : log);
                if (seen.find(next.wait_for) != std::string::npos) {
                    size_t n = strlen(next.keys);
                    EXPECT_EQ(write(master, next.keys, n), static_cast<ssize_t>(n));
                    r.typed++;
                }
            }
            if (waitpid(pid, &status, WNOHANG) == pid) break;
            if (dtime() > deadline) {
                // After the kill the child is reaped as in run(). The screen so far goes into the
                // failure message, as it is the best hint at where the emulator got stuck.
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "kovra_client did not end; screen:\n" << r.screen;
                break;
            }
        }
        // What it wrote last, after its exit.
        for (;;) {
            struct pollfd pfd = {master, POLLIN, 0};
            char buf[4096];
            // A zero timeout takes only what is already buffered. Once the other end is closed,
            // the read gives 0 or an error such as EIO on Linux, and either one ends the loop.
            ssize_t n = poll(&pfd, 1, 0) > 0 ? read(master, buf, sizeof(buf)) : 0;
            if (n <= 0) break;
            r.screen.append(buf, static_cast<size_t>(n));
        }
        close(master);
        if (WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
        return r;
    }
#endif

    std::string task_output() const { return read_file(in_slot("stdout.txt")); }
};

TEST_F(KovraClientTest, PreparesTheSlotAndTheTaskFileFromTheOptions) {
    write_file(path("job.xml"), "<vbox_job>\n<os_name>Linux26_64</os_name>\n</vbox_job>\n");
    std::string image(3000, '\0');
    // As 7 is odd, the low bytes of i * 7 run through all 256 values before they repeat, and 3000
    // bytes hold several rounds. So the image contains zero bytes and line ends, and a copy that
    // translates text or stops at a zero byte would differ.
    for (size_t i = 0; i < image.size(); i++) image[i] = static_cast<char>(i * 7);
    write_file(path("disk.vdi"), image);
    write_file(path("notes.txt"), "extra file\n");
    write_file(path("auth"), "s3cr3t-authenticator\n");
    write_file(path("prefs.xml"), "<color>blue</color>\n");

    ClientRun r = run_task(
        {"--job", path("job.xml"), "--image", path("disk.vdi"), "--image-name", "vm_image_3.vdi",
         "--file", path("notes.txt") + "=guest_notes.txt", "--authenticator-file", path("auth"),
         "--project-prefs", path("prefs.xml"), "--result", "job_42_0", "--slot-number", "3",
         "--checkpoint-period", "42", "--ncpus", "2", "--client-version", "7.30.4", "--features",
         "SSE2 VMX", "--cpu-limit", "55", "--max-up", "1000", "--max-down", "2000",
         "--daily-xfer-mb", "300", "--daily-xfer-days", "2", "--window", "--sandbox",
         "--user-name", "Ada & co"},
        {"--work=0.3"});
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;

    // The three copies show three ways of naming: the job description gets a fixed name, the image
    // the one from --image-name, and an extra file the part after the equals sign.
    EXPECT_EQ(read_file(in_slot("vbox_job.xml")), read_file(path("job.xml")));
    EXPECT_EQ(read_file(in_slot("vm_image_3.vdi")), image);
    EXPECT_EQ(read_file(in_slot("guest_notes.txt")), "extra file\n");
    struct stat sb;
    ASSERT_EQ(stat(in_slot("init_data.xml").c_str(), &sb), 0);
#ifndef _WIN32
    // A Windows file has no such mode: the slot folder's access list decides.
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
#endif
    ASSERT_EQ(stat(in_slot("kovra_mmap_file").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_size, 8192);

    APP_INIT_DATA aid;
    FILE* f = fopen(in_slot("init_data.xml").c_str(), "r");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(parse_init_data_file(f, aid), 0);
    fclose(f);
    EXPECT_STREQ(aid.result_name, "job_42_0");
    // No option sets wu_name, so the result name is expected in both fields.
    EXPECT_STREQ(aid.wu_name, "job_42_0");
    // The file ended with a line break, which must not become part of the secret. The user name in
    // the next check holds an ampersand, which has to survive being written into XML and parsed
    // back.
    EXPECT_STREQ(aid.authenticator, "s3cr3t-authenticator");
    EXPECT_STREQ(aid.user_name, "Ada & co");
    ASSERT_NE(aid.project_preferences, nullptr);
    EXPECT_NE(std::string(aid.project_preferences).find("<color>blue</color>"), std::string::npos);
    EXPECT_EQ(aid.slot, 3);
    EXPECT_EQ(aid.shm_key, -1);
    EXPECT_EQ(aid.client_pid, 0);
    EXPECT_DOUBLE_EQ(aid.checkpoint_period, 42);
    EXPECT_DOUBLE_EQ(aid.ncpus, 2);
    // The single option value 7.30.4 has to arrive as three separate numbers.
    EXPECT_EQ(aid.major_version, 7);
    EXPECT_EQ(aid.minor_version, 30);
    EXPECT_EQ(aid.release, 4);
    // The features were given in capitals and are expected in lower case.
    EXPECT_STREQ(aid.host_info.p_features, "sse2 vmx");
    EXPECT_DOUBLE_EQ(aid.global_preferences.cpu_usage_limit, 55);
    EXPECT_DOUBLE_EQ(aid.global_preferences.max_bytes_sec_up, 1000);
    EXPECT_DOUBLE_EQ(aid.global_preferences.max_bytes_sec_down, 2000);
    EXPECT_DOUBLE_EQ(aid.global_preferences.daily_xfer_limit_mb, 300);
    EXPECT_EQ(aid.global_preferences.daily_xfer_period_days, 2);
    EXPECT_TRUE(aid.vbox_window);
    EXPECT_TRUE(aid.using_sandbox);
    EXPECT_DOUBLE_EQ(aid.fraction_done_start, 0);
    EXPECT_DOUBLE_EQ(aid.fraction_done_end, 1);

    // The task read the same file through the runtime and found the block.
    EXPECT_NE(task_output().find("init standalone=0 wu_cpu_time=0 starting_elapsed_time=0 "
                                 "checkpoint_period=42 slot=3"),
              std::string::npos)
        << task_output();
    // The secret appears nowhere the emulator writes.
    for (const std::string& text :
         {r.out, r.err, read_file(path("events.jsonl")), read_file(in_slot("stderr.txt"))}) {
        // The task file is the one place meant to hold the secret, which is why it is not in this
        // list. Only a part of the secret is searched for, so a shortened copy would be noticed
        // too.
        EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    }
}

TEST_F(KovraClientTest, ReusedSlotDropsOldResultsAndNeverWritesThroughLinks) {
    write_file(path("disk.vdi"), "original image");
    // With --link the image is placed as a link and not copied. Together with the finish status 3
    // this leaves the two things behind that the second run must not trip over: a link to the
    // user's image and a finish file.
    ClientRun first = run_task({"--image", path("disk.vdi"), "--link"}, {"--work=0.2", "--finish=3"});
    ASSERT_EQ(first.exit_status, 1) << first.out;
#ifndef _WIN32
    // Under wine the emulator's link does not show as one (no reparse-point attribute).
    EXPECT_TRUE(is_link(in_slot("vm_image.vdi")));
#endif
    ASSERT_EQ(read_file(in_slot("kovra_finish_called")), "3\n");

    // The second run quits without a finish file: the first run's must not count.
    write_file(path("disk2.vdi"), "new image");
    // With --direct the runtime itself acts on the quit message and ends the task with status 0
    // and no finish file. If the old file with its 3 were still there, this would look like a
    // failed finish and give exit status 1 instead of 3.
    ClientRun second = run_task({"--image", path("disk2.vdi"), "--schedule", "at 0.3 s quit"},
                                {"--work=30", "--direct"});
    EXPECT_EQ(second.exit_status, 3) << second.out;
    EXPECT_NE(second.out.find("ended with status 0 without a finish file (quit as asked)"),
              std::string::npos)
        << second.out;
    // Had the new image been written through the old link, this file would now hold "new image",
    // and the user's original would be lost.
    EXPECT_EQ(read_file(path("disk.vdi")), "original image");
    EXPECT_TRUE(is_plain_file(in_slot("vm_image.vdi")));
    EXPECT_EQ(read_file(in_slot("vm_image.vdi")), "new image");
}

struct HeartbeatCase {
    const char* name;
    std::vector<std::string> client_args;
    std::vector<std::string> task_args;
    int exit_status;
    const char* summary;
    // Whether at least one heartbeat event is expected. It is also true when the heartbeats stop
    // midway, as some were sent before.
    bool heartbeats_sent;
    const char* task_says;  // a line of the task's output, or ""
};

TEST_F(KovraClientTest, HeartbeatsKeepTheTaskAndTheirAbsenceLosesTheClient) {
    // The outcome depends on who notices the loss. Driver style, the task says "lost client" and
    // asks for a restart, which gives 2; with --direct the runtime ends it without a finish file,
    // which gives 3. With work for 30 s, the task cannot finish before it gives up after 2 s. With
    // --client-pid it has to go on without any heartbeats.
    const HeartbeatCase cases[] = {
        {"heartbeats", {}, {"--work=2", kShortGiveUp}, 0, "finished with status 0", true, "done"},
        {"none, driver style", {"--no-heartbeat"}, {"--work=30", kShortGiveUp}, 2,
         "asked to be restarted in 86400 s", false, "lost client"},
        {"none, runtime acts", {"--no-heartbeat"}, {"--work=30", kShortGiveUp, "--direct"}, 3,
         "ended with status 0 without a finish file (gave up on the client without heartbeats)",
         false, ""},
        {"client pid instead", {"--no-heartbeat", "--client-pid"}, {"--work=2", kShortGiveUp}, 0,
         "finished with status 0", false, "done"},
        {"stopped midway", {"--schedule", "at 0.5 s heartbeat_off"}, {"--work=30", kShortGiveUp}, 2,
         "asked to be restarted in 86400 s", true, "lost client"},
    };
    for (const HeartbeatCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh slot, since the checks search the task's whole output and a line
        // such as "done" from an earlier case would satisfy them.
        std::filesystem::remove_all(slot);
        ClientRun r = run_task(c.client_args, c.task_args);
        EXPECT_EQ(r.exit_status, c.exit_status) << r.out;
        EXPECT_NE(r.out.find(c.summary), std::string::npos) << r.out;
        std::vector<std::string> sent = r.values("heartbeat", "sent");
        EXPECT_EQ(!sent.empty(), c.heartbeats_sent);
        if (c.heartbeats_sent) {
            EXPECT_EQ(sent.front(), "true");
        }
        if (*c.task_says) {
            EXPECT_NE(task_output().find(std::string(c.task_says) + "\n"), std::string::npos)
                << task_output();
        }
    }
}

TEST_F(KovraClientTest, PlaysAScheduleFromTheCommandLineOrAScenarioFile) {
    write_file(path("scenario.txt"),
               "# suspend for a second, then let it go and quit\n"
               "at 0.3 s suspend\n"
               "at 1.3s resume ; at 2.3 quit\n");
    // Both sources describe the same three steps. Between them they cover commas, semicolons, line
    // breaks and a comment line, and times written as "0.3 s", "1.3s" and plain "2.3", all of
    // which must lead to the same messages.
    const std::vector<std::string> sources[] = {
        {"--schedule", "at 0.3 s suspend, at 1.3 s resume, at 2.3 s quit"},
        {"--scenario", path("scenario.txt")},
    };
    for (const std::vector<std::string>& source : sources) {
        SCOPED_TRACE(source[0]);
        std::filesystem::remove_all(slot);
        double before = dtime();
        ClientRun r = run_task(source, {"--work=30"});
        double after = dtime();
        // The task answers the quit by asking for a restart, so the run counts as deferred and not
        // as finished.
        EXPECT_EQ(r.exit_status, 2) << r.out;
        EXPECT_NE(r.out.find("asked to be restarted in 86400 s"), std::string::npos) << r.out;
        std::vector<std::string> sent = r.values("control", "message");
        EXPECT_EQ(sent, (std::vector<std::string>{"<suspend/>", "<resume/>", "<quit/>"}));
        std::vector<std::string> when = r.values("control", "t");
        ASSERT_EQ(when.size(), 3u);
        // Only lower bounds are checked, since a busy machine may send a message late but never
        // may one go out early.
        EXPECT_GE(atof(when[0].c_str()), 0.3);
        EXPECT_GE(atof(when[1].c_str()), 1.3);
        EXPECT_GE(atof(when[2].c_str()), 2.3);
        // The wall-clock time of each message, to line it up with the task's answer.
        std::vector<std::string> epochs = r.values("control", "epoch");
        ASSERT_EQ(epochs.size(), 3u);
        for (size_t i = 0; i < 3; i++) {
            double at = atof(epochs[i].c_str());
            // `before` was taken ahead of the emulator's start, so a message sent at t seconds
            // into the run cannot have an epoch below before + t. The 0.01 allows for rounding in
            // the log.
            EXPECT_GE(at, before + atof(when[i].c_str()) - 0.01);
            EXPECT_LE(at, after);
        }
        // The plan puts 1.3 - 0.3 = 1 s between the two messages. The bound of 0.95 leaves 50 ms
        // for a first message that went out late while the second was on time.
        EXPECT_GE(atof(epochs[1].c_str()) - atof(epochs[0].c_str()), 0.95);
        std::vector<std::string> started = r.values("start", "epoch");
        ASSERT_EQ(started.size(), 1u);
        EXPECT_GE(atof(started[0].c_str()), before);
        EXPECT_LE(atof(started[0].c_str()), atof(epochs[0].c_str()));
        std::string out = task_output();
        size_t s = out.find("suspended\n"), res = out.find("resumed\n"), q = out.find("quit\n");
        ASSERT_NE(s, std::string::npos) << out;
        ASSERT_NE(res, std::string::npos) << out;
        ASSERT_NE(q, std::string::npos) << out;
        EXPECT_LT(s, res);
        EXPECT_LT(res, q);
    }
}

// Steps that wait for a sign: each is taken once its file exists, and not
// before; one whose file never appears is never taken. The files appear as
// a watcher of the task would create them: each after the task showed the
// effect of the step before.
TEST_F(KovraClientTest, TakesAWaitingStepOnceItsFileAppears) {
    struct SIGN {
        const char* after;  // what the task said before the file may appear, or "" for its start
        const char* file;
        double made = 0;    // when the file was made (epoch seconds)
    };
    // The first file waits for the start event in the log, the other two for the line with which
    // the task answers the step before. Without this chain all files could appear at once, and the
    // order of the steps would prove nothing.
    SIGN signs[] = {{"", "go_suspend"}, {"suspended\n", "go_resume"}, {"resumed\n", "go_kill"}};
    std::thread watcher([&] {
        // One deadline covers all the signs. If the run fails and an awaited text never comes, the
        // watcher still gets to its end, so the join below cannot hang.
        double deadline = dtime() + 30;
        for (SIGN& sign : signs) {
            while (dtime() < deadline &&
                   (*sign.after ? task_output().find(sign.after) == std::string::npos
                                : read_file(path("events.jsonl")).find("\"event\":\"start\"") == std::string::npos)) {
                usleep(20000);
            }
            // Late enough that a step taken before its file would show.
            usleep(300000);
            // The time is taken before the file is written, so even a step that is taken
            // immediately has an epoch no earlier than this. Taken afterwards, the comparison
            // could fail by chance.
            sign.made = dtime();
            write_file(path(sign.file), "");
        }
    });
    ClientRun r = run_task(
        {"--schedule", "when go_suspend suspend, when never_made quit, when go_resume resume; when go_kill kill"},
        {"--work=30"});
    // The join has to come before `made` is read below: it is what makes the watcher's writes
    // visible to this thread without a lock.
    watcher.join();

    EXPECT_EQ(r.exit_status, 4) << r.out;
    EXPECT_NE(r.out.find("was killed by the emulator after"), std::string::npos) << r.out;
    // The step waiting for never_made stands second in the schedule, yet the resume after it was
    // sent. A step that is still waiting must not hold up the ones behind it.
    EXPECT_EQ(r.values("control", "message"), (std::vector<std::string>{"<suspend/>", "<resume/>"}));
    std::vector<std::string> epochs = r.values("control", "epoch");
    ASSERT_EQ(epochs.size(), 2u);
    // The kill sends no control message, so the third sign has no epoch here and shows only in the
    // kill event below.
    EXPECT_GE(atof(epochs[0].c_str()), signs[0].made);
    EXPECT_GE(atof(epochs[1].c_str()), signs[1].made);
    EXPECT_EQ(r.values("kill", "reason"), (std::vector<std::string>{"scenario"}));
    EXPECT_EQ(r.values("outcome", "kind"), (std::vector<std::string>{"killed"}));
    std::string out = task_output();
    EXPECT_EQ(out.find("quit\n"), std::string::npos) << out;
}

struct EndCase {
    const char* name;
    std::vector<std::string> client_args;
    std::vector<std::string> task_args;
    int exit_status;
    const char* summary;  // after the result name
    const char* kind;     // of the outcome event
};

TEST_F(KovraClientTest, TellsHowTheTaskEndedAndExitsWithAStatusForIt) {
    // The statuses sort the ends: 0 for a finish with status 0, 1 for a finish with any other, 2
    // for a deferral, 3 for an end without a finish file and 4 for a kill. A process status keeps
    // only 8 bits, so -112 is seen as 256 - 112 = 144, while the finish file still has the full
    // number. Summaries that end in a line break also prove that nothing follows.
    const EndCase cases[] = {
        {"success", {}, {"--work=0.2"}, 0, "finished with status 0\n", "finished"},
        {"failure with a message", {}, {"--work=0.2", "--finish=3", "--message=bad input"}, 1,
         "finished with status 3: bad input\n", "finished"},
        {"failure with a notice", {}, {"--work=0.2", "--finish=5", "--message=disk full", "--notice"},
         1, "finished with status 5: disk full (notice)\n", "finished"},
        {"negative status, seen modulo 256", {}, {"--work=0.2", "--finish=-112"}, 1,
         "finished with status -112 (exit status 144, the same code modulo 256)\n", "finished"},
        {"deferral with a reason", {}, {"--work=0.2", "--defer=600", "--reason=VM busy"}, 2,
         "asked to be restarted in 600 s: VM busy\n", "temporary_exit"},
        {"deferral without a reason", {}, {"--work=0.2", "--defer=86400"}, 2,
         "asked to be restarted in 86400 s\n", "temporary_exit"},
        {"abort, driver style", {"--schedule", "at 0.3 s abort"}, {"--work=30"}, 1,
         "finished with status 194\n", "finished"},
        {"abort, runtime acts", {"--schedule", "at 0.3 s abort"}, {"--work=30", "--direct"}, 3,
         "ended with status 194 without a finish file (aborted as asked)\n", "no_file"},
        {"timeout", {"--timeout", "0.5"}, {"--work=30"}, 4, "was killed by the emulator after",
         "killed"},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(slot);
        ClientRun r = run_task(c.client_args, c.task_args);
        EXPECT_EQ(r.exit_status, c.exit_status) << r.out;
        // No --result is given here, so the summary line carries the emulator's default result
        // name.
        EXPECT_NE(r.out.find(std::string("kovra_emulated_result_0 ") + c.summary), std::string::npos)
            << r.out;
        std::vector<std::string> kinds = r.values("outcome", "kind");
        ASSERT_EQ(kinds.size(), 1u);
        EXPECT_EQ(kinds[0], c.kind);
        // The log has to name the same status that the process really returned, so a reader of the
        // event log alone gets the right answer.
        std::vector<std::string> codes = r.values("summary", "exit_status");
        ASSERT_EQ(codes.size(), 1u);
        EXPECT_EQ(codes[0], std::to_string(c.exit_status));
    }
}

// The exit event tells what the task cost, with the children it waited for.
TEST_F(KovraClientTest, ReportsTheCpuTimeOfTheTaskAndItsChildren) {
#ifdef _WIN32
    GTEST_SKIP() << "wine does not report the CPU time (nor the memory) of another process";
#endif
    ClientRun r = run_task({}, {"--work=0.2", "--child-cpu=0.4"});
    EXPECT_EQ(r.exit_status, 0) << r.out;
    std::vector<std::string> exits = r.named("exit");
    ASSERT_EQ(exits.size(), 1u);
    // The two parts are added because the split between user and system time varies from run to
    // run.
    double cpu = atof(json_value(exits[0], "cpu_user").c_str()) +
                 atof(json_value(exits[0], "cpu_system").c_str());
    // The task is asked for 0.4 s of CPU time in a child, so this bound holds only if children
    // that were waited for are counted. The generous upper bound catches a value in the wrong
    // unit: 400 ms would read as 400.
    EXPECT_GE(cpu, 0.4) << exits[0];
    EXPECT_LT(cpu, 5.0) << exits[0];
    EXPECT_GT(atol(json_value(exits[0], "max_rss_kb").c_str()), 100) << exits[0];
}

TEST_F(KovraClientTest, TakesStatusTrickleUploadAndAddressMessages) {
    std::string uploads = path("uploaded");
    ClientRun r = run_task({"--upload-dir", uploads},
                           {"--work=2.5", "--trickle=science:<result>42</result>", "--upload=out.dat",
                            "--upload-missing=gone.dat", "--url=http://127.0.0.1:8080/",
                            "--rdp=127.0.0.1:5901", "--bytes=2048:4096"});
    ASSERT_EQ(r.exit_status, 0) << r.out;

    std::vector<std::string> statuses = r.named("status");
    ASSERT_FALSE(statuses.empty());
    const std::string& last = statuses.back();
    double done = atof(json_value(last, "fraction_done").c_str());
    EXPECT_GT(done, 0);
    EXPECT_LE(done, 1);
    // --bytes gives the totals for the whole task, and the reports are expected to grow with the
    // progress: at a fraction of 0.5 they would be 1024 sent and 2048 received. The tolerance of 1
    // covers rounding to whole bytes.
    EXPECT_NEAR(atof(json_value(last, "bytes_sent").c_str()), 2048 * done, 1);
    EXPECT_NEAR(atof(json_value(last, "bytes_received").c_str()), 4096 * done, 1);
    EXPECT_FALSE(json_value(last, "current_cpu_time").empty());

    EXPECT_EQ(r.values("trickle_up", "variety"), std::vector<std::string>{"science"});
    EXPECT_EQ(r.values("trickle_up", "text"), std::vector<std::string>{"<result>42</result>"});
    // The message file has to be gone once the emulator has taken it, so that the same message is
    // not taken twice.
    EXPECT_FALSE(exists(in_slot("trickle_up.xml")));

    std::vector<std::string> names = r.values("upload", "name");
    std::vector<std::string> results = r.values("upload", "status");
    ASSERT_EQ(names.size(), 2u);
    for (size_t i = 0; i < names.size(); i++) {
        // The order in which the two requests are found is not fixed, so the expected status
        // follows from the name. The file that does not exist must get -163.
        EXPECT_EQ(results[i], names[i] == "out.dat" ? "0" : "-163") << names[i];
    }
    // The answers stay in the slot for the task to read, while the request files of the same names
    // must have been removed.
    EXPECT_EQ(read_file(in_slot("kovra_ufs_out.dat")), "<status>0</status>\n");
    EXPECT_EQ(read_file(in_slot("kovra_ufs_gone.dat")), "<status>-163</status>\n");
    EXPECT_FALSE(exists(in_slot("kovra_ufr_out.dat")));
    EXPECT_FALSE(exists(in_slot("kovra_ufr_gone.dat")));
    EXPECT_EQ(read_file(uploads + "/out.dat"), read_file(in_slot("out.dat")));
    bool announced = false;
    for (const std::string& m : r.values("announce", "message")) {
        // One message may carry more than this tag, so the tag is searched for and the message is
        // not compared as a whole.
        if (m.find("<upload_file_status/>") != std::string::npos) announced = true;
    }
    EXPECT_TRUE(announced);

    std::vector<std::string> kinds = r.values("address", "kind");
    std::vector<std::string> addresses = r.values("address", "value");
    EXPECT_EQ(kinds, (std::vector<std::string>{"web_graphics_url", "remote_desktop_addr"}));
    EXPECT_EQ(addresses, (std::vector<std::string>{"http://127.0.0.1:8080/", "127.0.0.1:5901"}));

    // The task saw the answers through its runtime.
    std::string out = task_output();
    EXPECT_NE(out.find("upload out.dat status 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("upload gone.dat status -163\n"), std::string::npos) << out;
}

TEST_F(KovraClientTest, GrantsNetworkAccessOnlyWhileNetworkUseIsAllowed) {
    // The runtime's own status reports say when the task waits for the network.
    ClientRun r = run_task({"--network-off", "--schedule", "at 1.5 s network_on"},
                           {"--work=3", "--want-network", "--direct"});
    ASSERT_EQ(r.exit_status, 0) << r.out;
    EXPECT_FALSE(r.named("want_network").empty());
    std::vector<std::string> grants = r.named("control");
    // Exactly one control event means that access was granted once and not again with later
    // reports. Its time of at least 1.5 s shows that the request had to wait until the schedule
    // allowed network use.
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(json_value(grants[0], "message"), "<network_available/>");
    EXPECT_EQ(json_value(grants[0], "reason"), "network");
    EXPECT_GE(atof(json_value(grants[0], "t").c_str()), 1.5);
    std::vector<std::string> suspended = r.values("heartbeat", "network_suspended");
    ASSERT_FALSE(suspended.empty());
    // The first heartbeat must already carry the ban from --network-off, and the last must show it
    // lifted. Heartbeats are how the task learns of it, as its output below confirms.
    EXPECT_EQ(suspended.front(), "true");
    EXPECT_EQ(suspended.back(), "false");
    std::string out = task_output();
    size_t off = out.find("network suspended\n"), on = out.find("network resumed\n"),
           granted = out.find("network granted\n");
    ASSERT_NE(off, std::string::npos) << out;
    ASSERT_NE(on, std::string::npos) << out;
    ASSERT_NE(granted, std::string::npos) << out;
    // The task must first see the ban, then its end, and only then the grant. The grant alone
    // would not show that it had been held back before.
    EXPECT_LT(off, on);
    EXPECT_LT(on, granted);
}

TEST_F(KovraClientTest, UploadStatusCanBeForced) {
    // The file exists, so without the option its upload would be answered with 0. The -128 can
    // come only from the forced status.
    ClientRun r = run_task({"--upload-status", "-128"}, {"--work=1.5", "--upload=out.dat"});
    ASSERT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(r.values("upload", "status"), std::vector<std::string>{"-128"});
    EXPECT_NE(task_output().find("upload out.dat status -128\n"), std::string::npos) << task_output();
}

TEST_F(KovraClientTest, AnnouncesTrickleDownsPlacedInTheSlot) {
    write_file(path("early.xml"), "<msg>early</msg>\n");
    write_file(path("later.xml"), "<msg>later</msg>\n");
    // The two files arrive in different ways: the first is in the slot from the beginning under a
    // trickle_down_ name, the second is placed by the schedule, which has to build
    // trickle_down_later.xml from later.xml by itself. Both must be reported once and in this
    // order.
    ClientRun r = run_task({"--file", path("early.xml") + "=trickle_down_early.xml", "--schedule",
                            "at 0.6 s trickle_down " + path("later.xml")},
                           {"--work=2.5", "--trickle-down"});
    ASSERT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(r.values("trickle_down", "name"),
              (std::vector<std::string>{"trickle_down_early.xml", "trickle_down_later.xml"}));
    bool announced = false;
    for (const std::string& m : r.values("announce", "message")) {
        if (m.find("<have_trickle_down/>") != std::string::npos) announced = true;
    }
    EXPECT_TRUE(announced);
    std::string out = task_output();
    EXPECT_NE(out.find("trickle_down trickle_down_early.xml: <msg>early</msg>\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("trickle_down trickle_down_later.xml: <msg>later</msg>\n"), std::string::npos)
        << out;
}

TEST_F(KovraClientTest, RestartsADeferredTaskInTheSameSlotWithItsWorkSoFar) {
    // The task defers only once and asks for 3600 s. --restart-delay replaces that wait with 0.2
    // s, so the second run starts within the test's time, and the log has to show both values.
    ClientRun r = run_task({"--checkpoint-period", "1", "--restarts", "1", "--restart-delay", "0.2"},
                           {"--work=3", "--defer-once=3600", "--reason=later"});
    ASSERT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(r.values("start", "run"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(r.values("outcome", "kind"), (std::vector<std::string>{"temporary_exit", "finished"}));
    ASSERT_EQ(r.named("restart").size(), 1u);
    EXPECT_EQ(json_value(r.named("restart")[0], "asked_delay"), "3600");
    EXPECT_EQ(json_value(r.named("restart")[0], "delay"), "0.2");
    // The request for a restart must not outlive the first run, or the finished second run could
    // be taken for another deferral.
    EXPECT_FALSE(exists(in_slot("kovra_temporary_exit")));

    // The second run's task file carries the CPU time of the first run's
    // last checkpoint, as the task reported it.
    double reported = -1;
    for (const std::string& e : r.named("status")) {
        // Each report of run 1 overwrites the one before, so the last one remains. Reports of run
        // 2 are left out, as they already build on the value under test.
        if (json_value(e, "run") == "1") reported = atof(json_value(e, "checkpoint_cpu_time").c_str());
    }
    // This fails both when there was no report, which leaves -1, and when no checkpoint was made,
    // which leaves 0. Without it the comparison below could pass with nothing carried over.
    ASSERT_GT(reported, 0);
    APP_INIT_DATA aid;
    FILE* f = fopen(in_slot("init_data.xml").c_str(), "r");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(parse_init_data_file(f, aid), 0);
    fclose(f);
    EXPECT_NEAR(aid.wu_cpu_time, reported, 1e-5);
    EXPECT_GT(aid.starting_elapsed_time, 0);
    std::string out = task_output();
    // Both runs write to the same output file in the slot, so a second line shows that the first
    // run's output was kept and not overwritten.
    EXPECT_EQ(count(out, "init standalone=0"), 2u) << out;
    EXPECT_NE(out.find("resumed from checkpoint at work"), std::string::npos) << out;
    EXPECT_NE(out.find("done\n"), std::string::npos) << out;
}

// The terminal's keys and Ctrl-C need a pseudo-terminal; the emulator reads
// no keys from a Windows console.
#ifndef _WIN32
TEST_F(KovraClientTest, KeysInATerminalControlTheTaskUnderALiveLine) {
    // Each key waits for the visible effect of the one before, so none can overtake another. The
    // order of the entries matters: "suspended" with its line break is also the end of "network
    // suspended", so the s step has to come before the n step.
    TerminalRun t = run_in_terminal({kTask, kShortFinish, "--work=30"},
                                    {{"\"event\":\"start\"", false, "s"},
                                     {"suspended\n", true, "n"},
                                     {"network suspended\n", true, "r"},
                                     {"resumed\n", true, "q"}});
    EXPECT_EQ(t.exit_status, 2) << t.screen;
    EXPECT_EQ(t.typed, 4u) << t.screen;
    std::string events = read_file(path("events.jsonl"));
    // All four keys must be logged with their origin, including n, which changes the network state
    // rather than sending a control message.
    EXPECT_EQ(count(events, "\"reason\":\"key\""), 4u) << events;
    EXPECT_NE(events.find("\"message\":\"<quit/>\",\"reason\":\"key\""), std::string::npos);
    EXPECT_NE(events.find("\"suspended\":true,\"reason\":\"key\""), std::string::npos);
    // The live line showed the state, a progress bar and the figures.
    EXPECT_NE(t.screen.find("suspended, network off ["), std::string::npos) << t.screen;
    EXPECT_NE(t.screen.find("quitting"), std::string::npos) << t.screen;
    // The last digit of the time is left open, so the check does not depend on how much CPU time
    // the task had used when the line was drawn.
    EXPECT_NE(t.screen.find("%  cpu 0:00:0"), std::string::npos) << t.screen;
    EXPECT_NE(t.screen.find("  net up "), std::string::npos) << t.screen;
    std::string out = task_output();
    // The lines are searched for as one block, so nothing may stand between them. A repeated or
    // stray reaction to a key would break the match.
    EXPECT_NE(out.find("suspended\nnetwork suspended\nresumed\nquit\n"), std::string::npos) << out;
}

TEST_F(KovraClientTest, CtrlCAsksTheTaskToQuitAndASecondOneKillsIt) {
    // The terminal's interrupt reaches the emulator alone: the task quits as asked.
    TerminalRun quits = run_in_terminal({kTask, kShortFinish, "--work=30"},
                                        {{"\"event\":\"start\"", false, "\x03"}});
    // The character 3 is what a terminal sends for Ctrl-C. The first one must lead to an orderly
    // quit, so the status is 2 for a deferral and not 4 for a kill.
    EXPECT_EQ(quits.exit_status, 2) << quits.screen;
    EXPECT_NE(read_file(path("events.jsonl")).find("\"message\":\"<quit/>\",\"reason\":\"interrupt\""),
              std::string::npos);
    EXPECT_NE(task_output().find("quit\n"), std::string::npos) << task_output();

    // A program that does not listen is killed at the second interrupt.
    std::filesystem::remove_all(slot);
    // sleep knows nothing of the emulator's messages and would go on for 30 s. The second
    // interrupt waits for the control event of the first, so the two cannot merge into one.
    TerminalRun killed = run_in_terminal({"/bin/sleep", "30"},
                                         {{"\"event\":\"start\"", false, "\x03"},
                                          {"\"event\":\"control\"", false, "\x03"}});
    EXPECT_EQ(killed.exit_status, 4) << killed.screen;
    EXPECT_EQ(killed.typed, 2u);
    EXPECT_NE(killed.screen.find("was killed by the emulator"), std::string::npos) << killed.screen;
}

#endif

struct BadInputCase {
    const char* name;
    std::vector<std::string> args;
    int exit_status;
    const char* message;
};

TEST_F(KovraClientTest, BadInputGetsAClearErrorAndLeavesNoSlot) {
    write_file(path("job.xml"), "<vbox_job/>\n");
    write_file(path("plain_file"), "not a directory\n");
    write_file(path("not_a_program"), "#!/bin/sh\n");
#ifndef _WIN32
    // Without execute permission the file exists but cannot be started, which must give a message
    // of its own and not "does not exist".
    chmod(path("not_a_program").c_str(), 0644);
#endif
    // The statuses follow the convention of sysexits.h and the shell: 64 for a wrong command line
    // or scenario, 66 for an input file that cannot be read and 127 for a program that cannot be
    // started. The scenario errors must also name their source and line and quote the faulty step.
    const BadInputCase cases[] = {
        {"missing job", {"--job", path("nope.xml"), kTask}, 66,
         "cannot read the job description '"},
        {"missing image", {"--job", path("job.xml"), "--image", path("nope.vdi"), kTask}, 66,
         "cannot read the disk image '"},
        {"missing extra file", {"--file", path("nope.txt"), kTask}, 66, "cannot read the file '"},
        {"missing trickle-down of the scenario", {"--schedule", "at 1 s trickle_down nope.xml", kTask},
         66, "cannot read the trickle-down file 'nope.xml'"},
        {"missing program", {path("no_such_task")}, 127, "does not exist"},
        {"program not on PATH", {"no_such_task_anywhere"}, 127, "does not exist"},
        {"program not executable", {path("not_a_program")}, 127, "is not executable"},
        {"no program", {"--job", path("job.xml")}, 64, "no task program given"},
        {"unknown option", {"--frobnicate", kTask}, 64, "unknown option '--frobnicate'"},
        {"bad number", {"--checkpoint-period", "soon", kTask}, 64, "'soon' is not a number"},
        {"file over the task file", {"--file", path("job.xml") + "=init_data.xml", kTask}, 64,
         "is not one of the client's own"},
        {"bad scenario", {"--schedule", "at 5 s suspend, at 7 s nap", kTask}, 64,
         "--schedule, line 1: unknown action 'nap'"},
        {"missing scenario file", {"--scenario", path("nope.txt"), kTask}, 64,
         "cannot read the scenario file"},
        {"waiting step without a file", {"--schedule", "at 1 s suspend, when", kTask}, 64,
         "--schedule, line 1: 'when' needs a file in 'when'"},
        {"waiting step without an action", {"--schedule", "when go_quit", kTask}, 64,
         "--schedule, line 1: an action is missing in 'when go_quit'"},
    };
    for (const BadInputCase& c : cases) {
        SCOPED_TRACE(c.name);
        ClientRun r = run(c.args);
        EXPECT_EQ(r.exit_status, c.exit_status) << r.err;
        // Searching backwards from position 0 can match only at the very start, so this checks
        // that the error output begins with the program's name.
        EXPECT_EQ(r.err.rfind("kovra_client: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // All these errors have to be found before the slot is made. A directory left behind here
        // would mean that the emulator began its preparations on input it then refused.
        EXPECT_FALSE(exists(slot));
    }

    // A slot that cannot be made: its parent is a plain file.
    ClientRun r = run({"--slot", path("plain_file") + "/slot", kTask}, false);
    // The emulator gets only the impossible slot here, as the usual one was left out of its
    // arguments. 73 is the sysexits.h status for output that cannot be created, and it keeps this
    // failure apart from the input errors above.
    EXPECT_EQ(r.exit_status, 73) << r.err;
    EXPECT_NE(r.err.find("kovra_client: cannot create the slot directory"), std::string::npos) << r.err;
}

TEST_F(KovraClientTest, HelpShowsUsageScenarioKeysAndExitStatuses) {
    ClientRun r = run({"--help"});
    EXPECT_EQ(r.exit_status, 0);
    for (const char* part : {"Usage: kovra_client [OPTIONS] [--] PROGRAM", "--schedule TEXT",
                             "s suspend, r resume, q quit, a abort", "Exit status:", "127"}) {
        EXPECT_NE(r.out.find(part), std::string::npos) << part;
    }
    // Asking for help must have no side effect, even though run() passes a slot along with it.
    EXPECT_FALSE(exists(slot));
}

}  // namespace
