// Tests of the VBoxManage stand-in: they run the built program the way the
// product's command lines read (through the shell here, stderr merged into stdout),
// each test with its own VirtualBox per-user directory. On Windows there is
// no shell: a command line's words go to the program as an argument vector,
// and the guests are VBoxSimGuest with their steps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "scratch_dir.h"
#include "shell_words.h"
#include "vbox_fs.h"
#include "vbox_invocation_log.h"
#include "vbox_proc.h"
#include "vbox_text.h"
#ifdef _WIN32
#include "windows_process.h"
#include "windows_text.h"
#else
// POSIX defines this variable but leaves declaring it to the program. run_program walks it to copy
// the test's own environment for a child.
extern char** environ;
#endif

using ::testing::HasSubstr;
using ::testing::Not;
using vboxsim::read_file;
using vboxsim::strprintf;
#ifdef _WIN32
// The stand-in's number for it: a process it ends as SIGKILL would exits with 128 + SIGKILL.
using vboxsim::SIGKILL;
#endif

namespace {

// Directory of the programs under test. VBOX_SIM_BIN_DIR wins as soon as it is set, even to an
// empty value; otherwise the path is taken relative to the directory of the test executable, so
// the working directory plays no part. The variable stays with the tests: run_program drops the
// inherited VBOX_SIM_ names before it starts a child.
std::string sim_bin_dir() {
    if (const char* env = getenv("VBOX_SIM_BIN_DIR")) return env;
    return vboxsim::executable_dir() + "/../sim/bin";
}

// The stand-in's management program.
std::string vboxmanage_program() { return vboxsim::program_file(sim_bin_dir(), "VBoxManage"); }

// What one finished command left behind. A status of -1 means that no exit code was obtained, for
// example because no pipe could be made. 127 means that the program could not be started, and 128
// plus the signal number, outside Windows, that a signal ended it.
struct Result {
    int status = -1;
    std::string out;  // standard output and standard error, merged in order
#ifdef _WIN32
    // Every line of the output ended with CR LF (dropped from `out`), as VirtualBox's there.
    bool crlf = true;
#endif

    // The code a caller reads from the output: the first "(0x...)" group.
    uint32_t code() const {
        // With "... (0x80BB0001)" in the output, p is the position of the parenthesis and parsing
        // starts one later, at "0x80BB0001"; base 16 accepts the prefix and stops at the closing
        // parenthesis. The search is for a small x, so a group written "(0X...)" does not count.
        // Output without a group gives 0, which the tests read as "no result code".
        size_t p = out.find("(0x");
        if (p == std::string::npos) return 0;
        return static_cast<uint32_t>(strtoul(out.c_str() + p + 1, nullptr, 16));
    }
};

#ifdef _WIN32
// Runs argv[0] with the given environment overrides (an empty value removes
// the variable), merging stderr into stdout; the CR before each LF is dropped.
Result run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    std::map<std::string, std::string> vars;
    for (const std::string& kv : windows_process_environment()) {
        // Past the first character: Windows keeps "=C:=C:\dir" entries of its own.
        size_t eq = kv.find('=', 1);
        // An entry without an equals sign has no name to store it under, so it is passed over.
        if (eq == std::string::npos) continue;
        std::string key = kv.substr(0, eq);
        if (key == "VBOX_USER_HOME" || vboxsim::starts_with(key, "VBOX_SIM_")) continue;
        vars[key] = kv.substr(eq + 1);
    }
    for (const auto& kv : env) {
        // Empty means "unset" here, so a caller cannot hand a variable with an empty value to the
        // child through this function.
        if (kv.second.empty()) vars.erase(kv.first);
        else vars[kv.first] = kv.second;
    }
    std::vector<std::string> env_s;
    for (const auto& kv : vars) env_s.push_back(kv.first + "=" + kv.second);
    // The TRUE makes both ends of the pipe inheritable, which the child needs for its output. The
    // read end is taken out again just after the pipe is made, since it belongs to this process
    // alone.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return {};
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    WINDOWS_START start;
    start.argv = argv;
    start.environment = &env_s;
    start.std_out = write_end;
    start.std_err = write_end;
    WINDOWS_CHILD child;
    unsigned long error = windows_start(start, child);
    // The child has its own handle to the write end by now. Were this one kept open, ReadFile
    // would wait for more data after the child had ended, because a pipe reports its end only when
    // the last write handle is closed. It is closed after a failed start as well.
    CloseHandle(write_end);
    Result r;
    std::string raw;
    char buf[4096];
    DWORD n = 0;
    while (!error && ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0) raw.append(buf, n);
    CloseHandle(read_end);
    // A program that could not be started gets status 127, the number the POSIX variant's child
    // exits with when execve fails, so that tests can treat both platforms alike.
    if (error) {
        r.status = 127;
        return r;
    }
    // Waiting comes after the output has been read to its end. In the other order a child that
    // writes more than the pipe holds would block on its write while this process waited for it to
    // exit.
    windows_wait(child, 1e9);
    unsigned long code = 0;
    r.status = windows_exit_code(child, code) ? static_cast<int>(code) : -1;
    windows_close(child);
    // Turns CR LF into LF and notes whether some LF came without its CR. For "a\r\nb\n" the result
    // is "a\nb\n" with crlf false, because the second LF follows 'b'. A CR that is not directly
    // before an LF is kept as output. Empty output leaves crlf true.
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r')) r.crlf = false;
        r.out += raw[i];
    }
    return r;
}
#else
// Runs argv[0] with the given environment overrides (an empty value removes
// the variable), merging stderr into stdout.
Result run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        size_t eq = kv.find('=');
        if (eq == std::string::npos) continue;
        std::string key = kv.substr(0, eq);
        if (key == "VBOX_USER_HOME" || vboxsim::starts_with(key, "VBOX_SIM_")) continue;
        vars[key] = kv.substr(eq + 1);
    }
    for (const auto& kv : env) {
        // An empty override unsets the variable. The locale cases depend on this: they give "" for
        // each variable that should not exist in the child.
        if (kv.second.empty()) vars.erase(kv.first);
        else vars[kv.first] = kv.second;
    }
    std::vector<std::string> env_s;
    for (const auto& kv : vars) env_s.push_back(kv.first + "=" + kv.second);
    // These hold bare pointers into env_s and argv_copy. Each string vector is complete before its
    // pointers are collected, because a later push_back could move the strings and leave the
    // pointers dangling. Both lists end with a null pointer, as execve requires.
    std::vector<char*> envp, args;
    for (auto& s : env_s) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    // execve takes pointers to non-const characters, so the arguments are copied instead of
    // casting away the const of the caller's vector.
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(&s[0]);
    args.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return {};
    // Everything that allocates memory is done before the fork. Between fork and execve the child
    // makes nothing but plain system calls, which matters because the concurrency test calls this
    // function from several threads: a lock that another thread held at the fork would stay locked
    // in the child.
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        // Standard output and standard error go to the same pipe, so their texts arrive in the
        // order in which they were written, and tests can compare a warning with the answer that
        // follows it.
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        // execve does not search PATH, so argv[0] has to be a path to the program. That is why the
        // tests pass vboxmanage_program() or "/bin/sh".
        execve(args[0], args.data(), envp.data());
        // Reached only when execve failed. _exit skips the exit handlers and the flushing of stdio
        // buffers that the child copied from the test program, which would otherwise print pending
        // test output twice.
        _exit(127);
    }
    // read reports the end of the output when no write end is open any more, so the parent's copy
    // has to go before the loop. For the same reason a process that a command leaves running, such
    // as a started VM, must not keep this output open, or the call would not return until that
    // process ends.
    close(fds[1]);
    Result r;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // The output is already drained here, so the child cannot be stuck on a full pipe while it is
    // waited for. The call also reaps it, so that no zombie is left.
    waitpid(pid, &status, 0);
    // A death by signal is mapped as a shell does it: SIGKILL becomes 128 + SIGKILL, the status
    // the injected death test expects.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}
#endif

// Polls f every 10 ms for up to timeout seconds.
bool eventually(const std::function<bool()>& f, double timeout = 10) {
    // The deadline is on the steady clock, so setting the system time does not shorten or stretch
    // a wait. With the default of 10 seconds it lies 10000 ms ahead.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(timeout * 1000));
    // The condition is tried before the deadline is looked at, so it runs at least once, and what
    // becomes true during the last sleep is still seen. The time f itself takes is not limited;
    // many callers start a whole VBoxManage in it, which makes a round longer than the 10 ms
    // pause.
    while (!f()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

#ifdef _WIN32
// The state letter /proc's stat would show, from what Windows tells of the
// process: '?' when there is no such process or it has ended, 'T' when every
// one of its threads is suspended (the stand-in pauses a VM by suspending its
// processes whole), 'R' otherwise.
char process_state(int pid) {
    // The query right is enough to get a handle, and SYNCHRONIZE is what the wait below needs. A
    // process of which no handle can be opened is reported as '?'.
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h) return '?';
    // Opening can succeed for a process that has already ended, as long as someone still holds a
    // handle to it. The process object is signalled from its end on, so a wait of 0 ms tells the
    // two cases apart without blocking.
    bool ended = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    CloseHandle(h);
    if (ended) return '?';
    // NtQueryInformationThread's ThreadSuspendCount: looking does not suspend.
    using QueryThread = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
    constexpr ULONG kThreadSuspendCount = 35;
    auto query = reinterpret_cast<QueryThread>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    // A thread snapshot covers the whole system whatever process id is given, hence the filter on
    // the owner inside the loop.
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (!query || snap == INVALID_HANDLE_VALUE) return 'R';
    THREADENTRY32 t;
    // The structure's size has to be filled in before the first call, or Thread32First fails and
    // no thread would be counted.
    t.dwSize = sizeof t;
    int threads = 0, suspended = 0;
    for (BOOL ok = Thread32First(snap, &t); ok; ok = Thread32Next(snap, &t)) {
        if (t.th32OwnerProcessID != static_cast<DWORD>(pid)) continue;
        ++threads;
        HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, t.th32ThreadID);
        ULONG count = 0;
        // A thread counts as suspended only when its handle could be opened, the query succeeded
        // and the count is above 0. A thread that cannot be examined thus tips the answer to 'R',
        // so a pause is not reported on incomplete knowledge.
        if (thread && query(thread, kThreadSuspendCount, &count, sizeof count, nullptr) == 0 && count > 0) ++suspended;
        if (thread) CloseHandle(thread);
    }
    CloseHandle(snap);
    // The first condition is needed because with no thread found 0 == 0 would read as "all
    // suspended". With 5 threads of which 4 are suspended the answer is 'R'.
    return threads > 0 && suspended == threads ? 'T' : 'R';
}

// The process that `parent` started from the program file `image` (wine
// gives a console program a conhost.exe child too); 0 when there is none.
int child_process(int parent, const std::string& image) {
    // The process list holds bare file names, so the directory of `image` is dropped, and the
    // comparison ignores case as Windows file names do. If the parent has several children of that
    // name, the last one in the snapshot is returned.
    std::wstring name = utf8_to_wide(vboxsim::base_name(image));
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W e;
    e.dwSize = sizeof e;
    int child = 0;
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
        if (e.th32ParentProcessID == static_cast<DWORD>(parent) && _wcsicmp(e.szExeFile, name.c_str()) == 0)
            child = static_cast<int>(e.th32ProcessID);
    CloseHandle(snap);
    return child;
}

// Ends the process from outside, as SIGKILL does.
void kill_process(int pid) {
    // Ends this one process and leaves its children alone, so a test that kills a VM process can
    // watch whether its guest goes too. A process that can no longer be opened is passed over
    // silently.
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (!h) return;
    TerminateProcess(h, 128 + SIGKILL);
    CloseHandle(h);
}
#else
// Reads the state letter from the third field of /proc's stat line. The second field is the
// program name in parentheses, which may itself contain spaces and parentheses, so the search runs
// from the end: in "812 (a) b) T 1" the last ')' is followed by a space and then the 'T' at p + 2.
// An unreadable file, as for a process that no longer exists, gives '?'.
char process_state(int pid) {
    std::string stat;
    if (!read_file(strprintf("/proc/%d/stat", pid), stat)) return '?';
    size_t p = stat.rfind(')');
    return p == std::string::npos || p + 2 >= stat.size() ? '?' : stat[p + 2];
}
#endif

// A zombie counts as gone: a killed process keeps its /proc entry in state 'Z' until its parent
// has collected the exit status, though it runs no more code. On Windows process_state yields '?'
// for an ended process, so the other two letters do not occur there.
bool process_gone(int pid) {
    char s = process_state(pid);
    return s == '?' || s == 'Z' || s == 'X';
}

class VBoxSim : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.ok());
        // home_ is only named here and not created. Commands that need it have to create it
        // themselves, and the test of the default per-user directory relies on its absence to show
        // that nothing was written there.
        home_ = dir_ + "/home";
        slot_ = dir_ + "/slot";
        ASSERT_TRUE(vboxsim::make_dirs(slot_ + "/shared"));
        env_["VBOX_USER_HOME"] = home_;
    }

    // Stops the VMs still running before `scratch_` removes their files.
    void TearDown() override {
        Result running = vbm({"list", "runningvms"});
        for (const auto& line : vboxsim::split(running.out, '\n')) {
            size_t b = line.find('"'), e = line.rfind('"');
            if (b != std::string::npos && e > b) vbm({"controlvm", line.substr(b + 1, e - b - 1), "poweroff"});
        }
    }

    // "VBoxManage -q" with args.
    Result vbm(std::vector<std::string> args, const std::map<std::string, std::string>& extra = {}) {
        // The argument list is taken by value and turned into the full command here. "-q"
        // suppresses the banner, so the output starts with the command's own text, and it shows up
        // as the first argument in the invocation log.
        args.insert(args.begin(), {vboxmanage_program(), "-q"});
        // Works on a copy, so `extra` holds for this call alone. Since env_ is merely read,
        // several threads may call vbm at once, as the concurrency test does. An empty value in
        // `extra` removes the variable for the call.
        std::map<std::string, std::string> env = env_;
        for (const auto& kv : extra) env[kv.first] = kv.second;
        return run_program(args, env);
    }

#ifdef _WIN32
    // A command line as the product composes it (for a POSIX shell): with no
    // shell, its words go to the stand-in as an argument vector, which the
    // program's command line must carry over unchanged.
    Result shell(const std::string& command) {
        std::vector<std::string> words = shell_words(command);
        // There is no search along PATH here, so the bare program name that the command line
        // begins with is replaced by the full path. Other first words are left as they are.
        if (!words.empty() && words[0] == "VBoxManage") words[0] = vboxmanage_program();
        return run_program(words, env_);
    }
#else
    // A command line as the product composes it, run through the shell.
    Result shell(const std::string& command) {
        return run_program({"/bin/sh", "-c", "PATH='" + sim_bin_dir() + "':$PATH; " + command + " 2>&1"}, env_);
    }
#endif

    // Replaces the whole fault file, so rules of an earlier call are gone and "" leaves none in
    // force. The directory is made first because no command may have run yet. Rules from a test
    // stay in effect for all later commands that use this home, including those sent by info.
    void write_faults(const std::string& rules) {
        ASSERT_TRUE(vboxsim::make_dirs(home_));
        ASSERT_TRUE(vboxsim::write_file_atomic(home_ + "/VBoxSimFaults.txt", rules));
    }

#ifdef _WIN32
    // A guest image in the slot: on Windows VBoxSimGuest with `steps` (the
    // shell script `body` is what they do on Linux).
    std::string guest(const std::string& name, const std::string& body, const std::string& steps) {
        (void)body;
        // The image is a real program under a disk image's name: the bytes of VBoxSimGuest, then a
        // marker line, then the steps. Windows ignores data after the end of an executable's own
        // contents, so the file still runs and carries its own script.
        std::string path = slot_ + "/" + name, program;
        EXPECT_TRUE(read_file(vboxsim::program_file(sim_bin_dir(), "VBoxSimGuest"), program));
        EXPECT_TRUE(vboxsim::write_file_atomic(path, program + "\n#VBOX_SIM_GUEST_STEPS\n" + steps));
        return path;
    }
#else
    // A guest image in the slot: a shell script (made executable); on
    // Windows VBoxSimGuest with `steps`.
    std::string guest(const std::string& name, const std::string& body, const std::string& steps) {
        (void)steps;
        std::string path = slot_ + "/" + name;
        // The checks here are EXPECT and not ASSERT because the function returns a value, and a
        // fatal check returns from its function without one. The "#!" line together with the
        // execute permission set next is what makes this disk image a runnable guest, unlike the
        // file that idle_image writes.
        EXPECT_TRUE(vboxsim::write_file_atomic(path, "#!/bin/sh\n" + body));
        chmod(path.c_str(), 0755);
        return path;
    }
#endif

    // Creates and registers a VM with a SATA controller, the image as its
    // disk, a floppy image and the shared folder.
    void make_vm(const std::string& name, const std::string& image) {
        // Each step must succeed before the next can: the VM before its settings, a controller
        // before the medium attached to it. A failed ASSERT leaves this function only, so the
        // calling test goes on and reports the follow-up failures too.
        ASSERT_EQ(vbm({"createvm", "--name", name, "--basefolder", slot_, "--ostype", "Linux26", "--register"}).status, 0);
        ASSERT_EQ(vbm({"modifyvm", name, "--boot1", "disk", "--boot2", "dvd"}).status, 0);
        // Three ports give the valid numbers 0 to 2. Port 0 takes the disk, which leaves port 1
        // free and makes port 3 the first one out of range; the table of refusals uses both.
        ASSERT_EQ(vbm({"storagectl", name, "--name", "Hard Disk Controller", "--add", "sata", "--controller",
                       "IntelAHCI", "--portcount", "3"})
                      .status,
                  0);
        Result r = vbm({"storageattach", name, "--storagectl", "Hard Disk Controller", "--port", "0", "--device", "0",
                        "--type", "hdd", "--medium", image});
        ASSERT_EQ(r.status, 0) << r.out;
        ASSERT_EQ(vbm({"storagectl", name, "--name", "Floppy Controller", "--add", "floppy"}).status, 0);
        std::string floppy = slot_ + "/" + name + ".img";
        std::string zeros(28672, '\0');
        // Copies the 17 characters of the text without a terminating zero. The scripted guest
        // reads exactly these 17 bytes back from its floppy, so the two numbers have to change
        // together.
        memcpy(&zeros[0], "context-for-guest", 17);
        zeros[28670] = 1;
        ASSERT_TRUE(vboxsim::write_file_atomic(floppy, zeros));
        ASSERT_EQ(vbm({"storageattach", name, "--storagectl", "Floppy Controller", "--port", "0", "--device", "0",
                       "--medium", floppy})
                      .status,
                  0);
        ASSERT_EQ(vbm({"sharedfolder", "add", name, "--name", "shared", "--hostpath", slot_ + "/shared"}).status, 0);
    }

    // A disk image that is no program: the VM idles until it is stopped.
    std::string idle_image(const std::string& name = "idle") {
        // The name goes into the file's path. A test with several VMs passes a different name for
        // each, since a disk attached to one VM is refused when it is attached to another.
        std::string path = slot_ + "/" + name + ".vdi";
        EXPECT_TRUE(vboxsim::write_file_atomic(path, "not a program"));
        return path;
    }

    // Runs a fresh showvminfo and returns the value of the first line that starts with the key and
    // an equals sign. The "=" keeps a key from matching a longer one that begins with it. Keys
    // printed in quotes must be passed with the quotes. An unknown VM or key gives "". Each call
    // adds an entry to the invocation log and can use up a fault rule that selects showvminfo.
    std::string info(const std::string& vm, const std::string& key) {
        Result r = vbm({"showvminfo", vm, "--machinereadable"});
        for (const auto& line : vboxsim::split(r.out, '\n'))
            if (vboxsim::starts_with(line, key + "=")) {
                std::string v = line.substr(key.size() + 1);
                // Strips the surrounding quotes where there are any: "poweroff" in quotes becomes
                // poweroff, a bare 512 stays 512. Backslash escapes inside the value are left in,
                // so expected values have to be written in their escaped form.
                return v.size() >= 2 && v.front() == '"' ? v.substr(1, v.size() - 2) : v;
            }
        return "";
    }

    // Polls for a state that the VM process or its guest brings about in its own time. After a
    // command that completes the change before it returns, the tests read info directly instead,
    // which is the stricter check.
    bool state_is(const std::string& vm, const std::string& state) {
        return eventually([&] { return info(vm, "VMState") == state; });
    }

    // Returns the current log as it is at this moment, so that callers can poll it. A start moves
    // the previous log aside, which means the text belongs to the latest start. A log that does
    // not exist reads as "", the same as an empty one.
    std::string vm_log(const std::string& vm) {
        std::string text;
        read_file(slot_ + "/" + vm + "/Logs/VBox.log", text);
        return text;
    }

    // Takes the process id from the log line that the VM process writes; 12 is the length of
    // "Process ID: ". Without that line the result is 0. Each start writes a new log with a new
    // id, so the value has to be fetched again after a restart.
    int vm_pid(const std::string& vm) {
        std::string log = vm_log(vm);
        size_t p = log.find("Process ID: ");
        return p == std::string::npos ? 0 : atoi(log.c_str() + p + 12);
    }

    // `path` as the stand-in names it: on Windows its full form, with backslashes.
    static std::string native(const std::string& path) {
#ifdef _WIN32
        return vboxsim::absolute_path(path);
#else
        return path;
#endif
    }

    // Must stay declared before dir_: members are initialised in the order of their declaration,
    // and dir_ asks this one for its path.
    SCRATCH_DIR scratch_{"vboxsim"};
#ifdef _WIN32
    // With its drive ("Z:\..."): a shared folder's host path must start with one there.
    const std::string dir_ = vboxsim::absolute_path(scratch_.dir());
#else
    const std::string dir_ = scratch_.dir();
#endif
    // Both are set in SetUp. Files that tests create go below slot_, while the registry, the fault
    // file and the default invocation log belong to home_.
    std::string home_, slot_;
    std::map<std::string, std::string> env_;
};

// ---------------------------------------------------------------------------
// Host queries, their configuration and the global options.

struct HostQuery {
    const char* rule;  // fault file content ("" for none)
    std::vector<std::string> args;
    // Pieces of text that have to occur somewhere in the output, and pieces that must not. An
    // empty list checks nothing.
    std::vector<std::string> present, absent;
    // Demands output that is exactly empty. The two lists cannot express that, as a case without
    // entries in `present` would accept any text.
    bool empty_output;
};

// Runs each query under its own fault file and checks the text. Warnings are part of a successful
// answer: all cases must exit with 0 and without a result code, so that a caller who reads the
// code from the output is not misled by them.
TEST_F(VBoxSim, HostQueriesAnswerAndFollowTheirSettings) {
    const std::string root = native("/");  // where the absolute paths the stand-in prints begin
    const HostQuery cases[] = {
        {"", {"--version"}, {"5.2.44r139111\n"}, {}, false},
        {"version 4.3.12r93733", {"--version"}, {"4.3.12r93733\n"}, {"5.2.44"}, false},
        {"version", {"--version"}, {}, {}, true},
        {"", {"list", "hostinfo"}, {"Host Information:", "Processor count:"}, {"WARNING"}, false},
        {"hostinfo empty", {"list", "hostinfo"}, {}, {}, true},
        {"hostinfo warning", {"list", "hostinfo"},
         {"WARNING: The vboxdrv kernel module is not loaded.", "Processor count:"}, {}, false},
        {"hostinfo noprocessorcount", {"list", "hostinfo"}, {"Host Information:"}, {"Processor count:"}, false},
        // The start script's warning comes first, and the answer follows it whole.
        {"driver_warning ubuntu", {"--version"},
         {"WARNING: The character device /dev/vboxdrv does not exist.\n\t Please install the virtualbox-dkms "
          "package and the appropriate\n\t headers, most likely linux-headers-generic.\n\n\t You will not be able "
          "to start VMs until this problem is fixed.\n5.2.44r139111\n"},
         {}, false},
        {"driver_warning ubuntu", {"list", "hostinfo"},
         {"WARNING: The character device /dev/vboxdrv does not exist.", "Processor count:"}, {}, false},
        {"driver_warning oracle", {"list", "systemproperties"},
         {"WARNING: The vboxdrv kernel module is not loaded.", "Maximum guest CPU count:"}, {}, false},
        {"", {"list", "extpacks"}, {"Oracle VM VirtualBox Extension Pack", "VBoxVRDP"}, {}, false},
        {"extpacks none", {"list", "extpacks"}, {"Extension Packs: 0"}, {"VBoxVRDP"}, false},
        {"", {"list", "systemproperties"}, {"Default Guest Additions ISO:     " + root}, {}, false},
        {"guestadditions none", {"list", "systemproperties"}, {"Default machine folder:"},
         {"Default Guest Additions ISO:"}, false},
        {"guestadditions /nowhere/additions.iso", {"list", "systemproperties"},
         {"Default Guest Additions ISO:     /nowhere/additions.iso\n"}, {}, false},
        {"bridgedifs en3,en4", {"list", "bridgedifs"}, {"Name:            en3\n", "Name:            en4\n"}, {}, false},
        {"bridgedifs none", {"list", "bridgedifs"}, {}, {}, true},
        {"", {"list", "ostypes"}, {"ID:          Linux26\n", "ID:          Ubuntu_64\n", "64 bit:      true\n"},
         {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rule) + " / " + c.args.back());
        write_faults(c.rule);
        Result r = vbm(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.code(), 0u);
        if (c.empty_output) {
            EXPECT_EQ(r.out, "");
        }
        for (const auto& s : c.present) EXPECT_THAT(r.out, HasSubstr(s));
        for (const auto& s : c.absent) EXPECT_THAT(r.out, Not(HasSubstr(s)));
#ifdef _WIN32
        EXPECT_TRUE(r.crlf) << "a line without CR: " << r.out;
#endif
    }
    // The guest additions image named by default exists.
    write_faults("");
    Result props = vbm({"list", "systemproperties"});
    size_t p = props.out.find("Default Guest Additions ISO:");
    ASSERT_NE(p, std::string::npos);
    // 28 is the length of the label including its colon. The length given to substr ends the piece
    // at the line's end, and trim removes the padding that aligns the column.
    std::string path = vboxsim::trim(props.out.substr(p + 28, props.out.find('\n', p) - p - 28));
    EXPECT_TRUE(vboxsim::is_regular_file(path)) << path;
    // Without "-q" the banner comes first; "--version" never has one.
    Result banner = run_program({vboxmanage_program(), "list", "extpacks"}, env_);
    EXPECT_TRUE(vboxsim::starts_with(banner.out, "Oracle VM VirtualBox Command Line Management Interface"));
    // Compared as a whole, without "-q": an added banner or any other extra line would fail here.
    EXPECT_EQ(run_program({vboxmanage_program(), "--version"}, env_).out, "5.2.44r139111\n");
}

// The release the stand-in answers as, and its translated labels.
TEST_F(VBoxSim, ReleaseProfilesAndTranslatedLabels) {
    // The locale variables of each case; unset unless given.
    struct Locale {
        // Values for the three variables, where "" means that the variable does not exist in the
        // child, because vbm passes them as overrides and an empty override removes the variable.
        const char *lc_all, *language, *lang;
    };
    const Locale none = {"", "", ""};
    const Locale russian_desktop = {"", "", "ru_RU.UTF-8"};
    const std::string root = native("/");  // where the absolute paths the stand-in prints begin
    struct Case {
        const char* rules;
        Locale locale;
        std::vector<std::string> args;
        std::vector<std::string> present, absent;
    } cases[] = {
        {"profile 7.2.6", none, {"--version"}, {"7.2.6r172322\n"}, {"5.2.44"}},
        {"profile 7.1.4r165100", none, {"--version"}, {"7.1.4r165100\n"}, {}},
        {"profile 7.1.12\nversion 9.9.9", none, {"--version"}, {"9.9.9\n"}, {"7.1.12"}},
        {"profile 7.0.26", none, {"list", "extpacks"},
         {"Pack no. 0:   Oracle VM VirtualBox Extension Pack\n", "Version:      7.0.26\n", "VRDE Module:  VBoxVRDP\n"},
         {}},
        {"profile 7.1.12", none, {"list", "extpacks"},
         {"Pack no. 0:   Oracle VirtualBox Extension Pack\n", "VRDE Module:  VBoxVRDP\n"}, {"Oracle VM"}},
        {"profile 7.2.5", none, {"list", "extpacks"}, {"VRDE Module:  VBoxVRDP\n"}, {}},
        {"profile 7.2.6", none, {"list", "extpacks"}, {"Oracle VirtualBox Extension Pack\n", "VRDE Module:  \n"},
         {"VBoxVRDP"}},
        {"profile 7.1.12", none, {"list", "systemproperties"},
         {"API version:                     7_1\n", "Default Guest Additions ISO:     " + root}, {}},
        {"profile 7.2.6\nlanguage ru", none, {"list", "hostinfo"}, {"Число процессоров: "}, {"Processor count:"}},
        {"profile 7.2.6\nlanguage ru", none, {"list", "systemproperties"},
         {"ISO Дополнений Гостевой ОС по умолчанию: " + root}, {"Default Guest Additions ISO:"}},
        {"profile 7.2.6\nlanguage ru\nbridgedifs en3", none, {"list", "bridgedifs"},
         {"Имя:             en3\n", "VBoxNetworkName: HostInterfaceNetworking-en3\n"}, {"Name:            "}},
        // Translated whatever the locale: a helper that kept its own.
        {"profile 7.0.26\nlanguage ru", {"C.UTF-8", "", ""}, {"list", "hostinfo"}, {"Число процессоров: "}, {}},
        // Before 7.0 VBoxManage translates nothing.
        {"profile 6.1.50\nlanguage ru", none, {"list", "hostinfo"}, {"Processor count: "}, {"Число"}},
        {"language ru", none, {"list", "hostinfo"}, {"Processor count: "}, {"Число"}},
        // "auto" follows the invocation's locale as gettext reads it.
        {"profile 7.0.26\nlanguage auto", russian_desktop, {"list", "hostinfo"}, {"Число процессоров: "}, {}},
        {"profile 7.0.26\nlanguage auto", {"C.UTF-8", "", "ru_RU.UTF-8"}, {"list", "hostinfo"},
         {"Processor count: "}, {"Число"}},
        {"profile 7.0.26\nlanguage auto", {"C.UTF-8", "ru", ""}, {"list", "hostinfo"}, {"Число процессоров: "}, {}},
        {"profile 7.0.26\nlanguage auto", {"C", "ru", ""}, {"list", "hostinfo"}, {"Processor count: "}, {"Число"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rules) + " / " + c.args.back() + " / LC_ALL=" + c.locale.lc_all +
                     " LANGUAGE=" + c.locale.language + " LANG=" + c.locale.lang);
        write_faults(c.rules);
        // All four variables are fixed, LC_MESSAGES by removing it, so the locale of the machine
        // that runs the tests cannot decide a case. gettext lets LANGUAGE win over the locale
        // unless that locale is "C". So LC_ALL=C.UTF-8 with LANGUAGE=ru gives Russian labels,
        // while LC_ALL=C with the same LANGUAGE gives English ones.
        Result r = vbm(c.args, {{"LC_ALL", c.locale.lc_all},
                                {"LANGUAGE", c.locale.language},
                                {"LANG", c.locale.lang},
                                {"LC_MESSAGES", ""}});
        EXPECT_EQ(r.status, 0) << r.out;
        for (const auto& text : c.present) EXPECT_THAT(r.out, HasSubstr(text));
        for (const auto& text : c.absent) EXPECT_THAT(r.out, Not(HasSubstr(text)));
    }
    write_faults("profile 7.1.12");
    // Run without "-q" to see the banner. Under this profile the product is called "Oracle
    // VirtualBox", whereas the default release checked in the host query test says "Oracle VM
    // VirtualBox".
    Result banner = run_program({vboxmanage_program(), "list", "vms"}, env_);
    EXPECT_TRUE(vboxsim::starts_with(banner.out, "Oracle VirtualBox Command Line Management Interface Version 7.1.12\n"))
        << banner.out;
    // A profile that is no version fails every command instead of passing for the default.
    write_faults("profile 7.x");
    Result bad = vbm({"--version"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_THAT(bad.out, HasSubstr("The stand-in's profile '7.x' is no version"));
}

TEST_F(VBoxSim, PerUserDirectoryDefaultsToDotVirtualBoxInHome) {
#ifdef _WIN32
    const char* home_variable = "USERPROFILE";  // the home there
#else
    const char* home_variable = "HOME";
#endif
    // Calls run_program directly, because vbm would set VBOX_USER_HOME. With that variable neither
    // inherited nor given, the directory has to be derived from the user's home, which the
    // override points into the scratch directory so that the real home is not touched.
    Result r = run_program({vboxmanage_program(), "-q", "createvm", "--name", "homevm", "--basefolder", slot_,
                            "--register"},
                           {{home_variable, dir_}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(vboxsim::is_regular_file(dir_ + "/.VirtualBox/VirtualBox.xml"));
    std::string svc;
    ASSERT_TRUE(read_file(dir_ + "/.VirtualBox/VBoxSVC.log", svc));
    EXPECT_THAT(svc, HasSubstr("Registered machine 'homevm'"));
    // Nothing may have been written to the fixture's usual directory. This holds only because
    // SetUp leaves it uncreated.
    EXPECT_FALSE(vboxsim::path_exists(home_));
}

// ---------------------------------------------------------------------------
// Creation, registration and media.

TEST_F(VBoxSim, CreateRegisterAndDeleteAVm) {
    Result created = vbm({"createvm", "--name", "vm1", "--basefolder", slot_, "--ostype", "Linux26_64", "--register"});
    ASSERT_EQ(created.status, 0) << created.out;
    std::string settings = slot_ + "/vm1/vm1.vbox";
    EXPECT_THAT(created.out, HasSubstr("Virtual machine 'vm1' is created and registered."));
    EXPECT_THAT(created.out, HasSubstr("Settings file: '" + native(settings) + "'"));
    EXPECT_TRUE(vboxsim::is_regular_file(settings));
    EXPECT_TRUE(vboxsim::is_directory(slot_ + "/vm1/Logs"));
    std::string uuid = info("vm1", "UUID");
    // Normalising the id has to leave it unchanged, which shows that it is printed in the
    // canonical form and is not empty or malformed.
    ASSERT_EQ(vboxsim::normalize_uuid(uuid), uuid);
    EXPECT_TRUE(vboxsim::starts_with(vbm({"showvminfo", "vm1", "--machinereadable"}).out, "name=\"vm1\"\n"));
    // A VM can be addressed by its id as well as by its name.
    EXPECT_EQ(info(uuid, "VMState"), "poweroff");

    std::string disk = idle_image();
    ASSERT_EQ(vbm({"storagectl", "vm1", "--name", "Hard Disk Controller", "--add", "ide"}).status, 0);
    ASSERT_EQ(vbm({"storageattach", "vm1", "--storagectl", "Hard Disk Controller", "--port", "0", "--device", "0",
                   "--type", "hdd", "--medium", disk})
                  .status,
              0);
    // Taken so that there is a snapshot the settings file has to bring back when the VM is
    // registered again.
    ASSERT_EQ(vbm({"snapshot", "vm1", "take", "first"}).status, 0);
    std::string disk_uuid = info("vm1", "Hard Disk Controller-ImageUUID-0-0");

    // Unregistered, the VM is unknown but its settings file stays and can be registered again.
    ASSERT_EQ(vbm({"unregistervm", "vm1"}).status, 0);
    Result missing = vbm({"showvminfo", "vm1", "--machinereadable"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.code(), 0x80BB0001u);
    EXPECT_THAT(missing.out, HasSubstr("VBOX_E_OBJECT_NOT_FOUND"));
    ASSERT_TRUE(vboxsim::is_regular_file(settings));
    Result again = vbm({"registervm", settings});
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(info("vm1", "UUID"), uuid);
    EXPECT_EQ(info("vm1", "CurrentSnapshotName"), "first");
    EXPECT_EQ(info("vm1", "Hard Disk Controller-ImageUUID-0-0"), disk_uuid);
    // Three ways to fail that must be told apart by code: the VM is registered already, the
    // settings file does not exist, and a new VM would land on the settings file of an existing
    // one. The last two are both reported as 0x80BB0004.
    EXPECT_EQ(vbm({"registervm", settings}).code(), 0x80BB000Cu);
    EXPECT_EQ(vbm({"registervm", slot_ + "/none/none.vbox"}).code(), 0x80BB0004u);
    EXPECT_EQ(vbm({"createvm", "--name", "vm1", "--basefolder", slot_, "--register"}).code(), 0x80BB0004u);

    // With --delete the folder goes, and so does the hard disk only this VM used.
    Result deleted = vbm({"unregistervm", "vm1", "--delete"});
    ASSERT_EQ(deleted.status, 0) << deleted.out;
    EXPECT_FALSE(vboxsim::path_exists(slot_ + "/vm1"));
    // The disk lies beside the VM's folder and not in it, so its removal is a separate act of
    // --delete and not a side effect of deleting the folder.
    EXPECT_FALSE(vboxsim::path_exists(disk));
    // With the file gone the answer is the file error 0x80BB0004. A disk that exists but is not
    // known gives 0x80BB0001 instead, as the media test shows after closing one without deletion.
    EXPECT_EQ(vbm({"showhdinfo", disk}).code(), 0x80BB0004u);
}

TEST_F(VBoxSim, MediaAreKnownWithTheirVmUntilClosed) {
    std::string disk = idle_image();
    make_vm("owner", disk);
    std::string owner = info("owner", "UUID");
    Result hd = vbm({"showhdinfo", disk});
    ASSERT_EQ(hd.status, 0) << hd.out;
    EXPECT_THAT(hd.out, HasSubstr("Location:       " + native(disk) + "\n"));
    size_t p = hd.out.find("(UUID: ");
    ASSERT_NE(p, std::string::npos);
    // 7 is the length of "(UUID: ". What stands between it and the closing parenthesis is the id
    // of the VM that uses the disk, which ties the medium to its owner.
    EXPECT_EQ(hd.out.substr(p + 7, hd.out.find(')', p) - p - 7), owner);

    // The disk cannot be attached elsewhere nor closed while it is attached.
    ASSERT_EQ(vbm({"createvm", "--name", "other", "--basefolder", slot_, "--register"}).status, 0);
    ASSERT_EQ(vbm({"storagectl", "other", "--name", "SATA", "--add", "sata"}).status, 0);
    Result taken = vbm({"storageattach", "other", "--storagectl", "SATA", "--port", "0", "--device", "0", "--type",
                        "hdd", "--medium", disk});
    EXPECT_EQ(taken.code(), 0x80BB000Cu) << taken.out;
    EXPECT_EQ(vbm({"closemedium", "disk", disk}).code(), 0x80BB000Cu);

    // Removing the controller detaches it: known, unused, closable without deletion.
    ASSERT_EQ(vbm({"storagectl", "owner", "--name", "Hard Disk Controller", "--remove"}).status, 0);
    hd = vbm({"showhdinfo", disk});
    EXPECT_EQ(hd.status, 0);
    // The disk is still known, but no VM is named as its user any more. That is the state in which
    // closemedium accepts it, having refused it while it was attached.
    EXPECT_THAT(hd.out, Not(HasSubstr("(UUID: ")));
    EXPECT_EQ(vbm({"closemedium", "disk", disk}).status, 0);
    EXPECT_TRUE(vboxsim::is_regular_file(disk));
    EXPECT_EQ(vbm({"showhdinfo", disk}).code(), 0x80BB0001u);

    // A floppy image closed with --delete is gone.
    std::string floppy = slot_ + "/owner.img";
    // The controller goes first because an attached medium cannot be closed, whether or not it is
    // to be deleted.
    ASSERT_EQ(vbm({"storagectl", "owner", "--name", "Floppy Controller", "--remove"}).status, 0);
    Result closed = vbm({"closemedium", "floppy", floppy, "--delete"});
    EXPECT_EQ(closed.status, 0) << closed.out;
    EXPECT_FALSE(vboxsim::path_exists(floppy));
}

// One command that has to be refused, with the result code and a piece of the message expected for
// it. The code is what a caller acts on; the text guards against the right code arriving for the
// wrong reason.
struct Refusal {
    std::vector<std::string> args;
    uint32_t code;
    const char* text;
};

TEST_F(VBoxSim, RefusesWhatVirtualBoxRefusesWithItsResultCodes) {
    std::string disk = idle_image();
    make_vm("vm", disk);
    // Prepares the conflict on the host port. The table adds a second rule that differs in the
    // guest port alone, 81 instead of 80. Unnamed rules are named after protocol and ports, as in
    // tcp_8080_80, so the two names differ and the refusal can only come from host port 8080 being
    // taken.
    ASSERT_EQ(vbm({"modifyvm", "vm", "--natpf1", ",tcp,127.0.0.1,8080,,80"}).status, 0);
    ASSERT_EQ(vbm({"bandwidthctl", "vm", "add", "vm_net", "--type", "network", "--limit", "1024G"}).status, 0);
    ASSERT_TRUE(vboxsim::write_file_atomic(slot_ + "/unregistered.vdi", "disk"));
    const Refusal cases[] = {
        {{"showvminfo", "nosuchvm", "--machinereadable"}, 0x80BB0001, "VBOX_E_OBJECT_NOT_FOUND"},
        {{"showhdinfo", slot_ + "/absent.vdi"}, 0x80BB0004, "VBOX_E_FILE_ERROR"},
        {{"showhdinfo", slot_ + "/unregistered.vdi"}, 0x80BB0001, "Could not find an open hard disk"},
        {{"createvm", "--name", "x", "--basefolder", slot_, "--ostype", "NoSuchOS", "--register"}, 0x80BB0001,
         "Guest OS type 'NoSuchOS' is invalid"},
        {{"storagectl", "vm", "--name", "Hard Disk Controller", "--add", "sata"}, 0x80BB000C, "already exists"},
        {{"storagectl", "vm", "--name", "Second", "--add", "sata", "--controller", "PIIX4"}, 0x80070057,
         "Invalid controller type"},
        {{"storagectl", "vm", "--name", "Nope", "--remove"}, 0x80BB0001, "Could not find a storage controller"},
        {{"storageattach", "vm", "--storagectl", "Hard Disk Controller", "--port", "3", "--device", "0", "--type",
          "dvddrive", "--medium", "emptydrive"},
         0x80070057, "out of range"},
        {{"storageattach", "vm", "--storagectl", "Hard Disk Controller", "--port", "1", "--device", "0", "--type",
          "hdd", "--medium", slot_ + "/absent.vdi"},
         0x80BB0004, "VERR_FILE_NOT_FOUND"},
        {{"modifyvm", "vm", "--natpf1", ",tcp,127.0.0.1,8080,,81"}, 0x80070057, "host port"},
        {{"modifyvm", "vm", "--memory", "1"}, 0x80070057, "Invalid memory value"},
        {{"bandwidthctl", "vm", "add", "vm_net", "--type", "network", "--limit", "1G"}, 0x80BB000C, "already exists"},
        {{"bandwidthctl", "vm", "remove", "other_net"}, 0x80BB0001, "Could not find a bandwidth group"},
        {{"sharedfolder", "add", "vm", "--name", "shared", "--hostpath", slot_}, 0x80BB000C, "already exists"},
        {{"sharedfolder", "add", "vm", "--name", "rel", "--hostpath", "relative/dir"}, 0x80070057, "not absolute"},
        {{"snapshot", "vm", "delete", "00000000-0000-4000-8000-000000000000"}, 0x80BB0001, "Could not find a snapshot"},
        {{"closemedium", "dvd", slot_ + "/absent.iso"}, 0x80BB0004, "VBOX_E_FILE_ERROR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        Result r = vbm(c.args);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.code(), c.code) << r.out;
        EXPECT_THAT(r.out, HasSubstr(c.text));
        // The message has to be the very start of the output, so a refused command must not have
        // printed part of a normal answer before it.
        EXPECT_TRUE(vboxsim::starts_with(r.out, "VBoxManage: error: ")) << r.out;
    }
    // Malformed command lines fail like the real tool's: status 2 and no result code.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"modifyvm", "vm", "--bogus", "1"}, {"nosuchcommand"}, {"list", "nothing"}, {"createvm"}}) {
        // Status 2 separates a command line that cannot be understood from a well-formed request
        // that was refused, which exits with 1. code() gives 0 because the usage message has no
        // "(0x" group.
        Result r = vbm(args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(r.code(), 0u);
        EXPECT_THAT(r.out, HasSubstr("VBoxManage: error: "));
    }
}

// Sends the product's command lines in the product's order, quotes, trailing blanks and all, then
// checks the outcome twice: by the settings that showvminfo reports and by the arguments that the
// invocation log recorded.
TEST_F(VBoxSim, BuildsAVmFromTheProductsCommandLines) {
    std::string s = slot_;
    guest("vm_image.vdi", "sleep 30\n", "sleep 30\n");
    std::string floppy(28672, '\0');
    ASSERT_TRUE(vboxsim::write_file_atomic(s + "/floppy.img", floppy));
    // The quotes are part of the shell text, and the blank at the end separates the name from the
    // option that follows.
    const std::string v = "\"kovra_0123456789abcdef\" ";
    const std::vector<std::string> commands = {
        "createvm --name \"kovra_0123456789abcdef\" --basefolder \"" + s + "\" --ostype \"Linux26\" --register",
        "modifyvm " + v + "--description \"a \\\"quoted\\\" task\" ",
        "modifyvm " + v + "--memory 512 ",
        "modifyvm " + v + "--cpus 2 ",
        "modifyvm " + v + "--acpi on --ioapic on ",
        "modifyvm " + v + "--boot1 disk --boot2 dvd --boot3 none --boot4 none ",
        "modifyvm " + v + "--nic1 nat --natdnsproxy1 on --cableconnected1 off ",
        "modifyvm " + v + "--cableconnected1 on ",
        "modifyvm " + v + "--usb off ",
        "modifyvm " + v + "--uart1 off --uart2 off ",
        "modifyvm " + v + "--lpt1 off --lpt2 off ",
        "modifyvm " + v + "--audio none ",
        "modifyvm " + v + "--clipboard disabled ",
        "modifyvm " + v + "--draganddrop disabled ",
        "modifyvm " + v + "--hwvirtex off ",
        "storagectl " + v + "--name \"Hard Disk Controller\" --add \"sata\" --controller \"IntelAHCI\" "
                            "--hostiocache off --portcount 3",
        "storagectl " + v + "--name \"Floppy Controller\" --add floppy ",
        "storageattach " + v + "--storagectl \"Hard Disk Controller\" --port 0 --device 0 --type hdd --setuuid \"\" "
                               "--medium \"" + s + "/vm_image.vdi\" ",
        "storageattach " + v + "--storagectl \"Floppy Controller\" --port 0 --device 0 --medium \"" + s +
            "/floppy.img\" ",
        "bandwidthctl " + v + "add \"kovra_0123456789abcdef_net\" --type network --limit 1024G ",
        "modifyvm " + v + "--natpf1 \",tcp,127.0.0.1,8080,,80\" ",
        "modifyvm " + v + "--vrde on --vrdeextpack default --vrdeauthlibrary default --vrdeauthtype null --vrdeport 5000 ",
        "sharedfolder add " + v + "--name \"shared\" --hostpath \"" + s + "/shared\"",
    };
    for (const auto& c : commands) {
        Result r = shell("VBoxManage -q " + c);
        EXPECT_EQ(r.code(), 0u) << c << "\n" << r.out;
        EXPECT_EQ(r.status, 0) << c << "\n" << r.out;
    }
    const std::string vm = "kovra_0123456789abcdef";
    // The settings after all commands, so of two commands on one setting the later counts:
    // cableconnected1 was first off and ends on. The description reached the program as a "quoted"
    // task; the machine-readable form puts a backslash before each inner quote, and info keeps it.
    // The unnamed port rule has received the name tcp_8080_80.
    const std::pair<const char*, const char*> expected[] = {
        {"description", "a \\\"quoted\\\" task"}, {"memory", "512"}, {"cpus", "2"}, {"ioapic", "on"},
        {"boot1", "disk"}, {"boot3", "none"}, {"nic1", "nat"}, {"natdnsproxy1", "on"}, {"cableconnected1", "on"},
        {"hwvirtex", "off"}, {"audio", "none"}, {"storagecontrollertype0", "IntelAhci"},
        {"storagecontrollerportcount0", "3"}, {"storagecontrollerhostiocache0", "off"},
        {"\"Hard Disk Controller-0-0\"", ""}, {"\"Floppy Controller-0-0\"", ""},
        {"Forwarding(0)", "tcp_8080_80,tcp,127.0.0.1,8080,,80"}, {"vrde", "on"}, {"vrdeport", "5000"},
        {"SharedFolderPathMachineMapping1", ""}, {"BandwidthGroupName1", "kovra_0123456789abcdef_net"},
        {"BandwidthGroupLimit1", "1024G"},
    };
    for (const auto& kv : expected) {
        // The three entries listed with an empty value depend on the scratch directory and the
        // platform, so their expected paths are put together below.
        std::string want = kv.second;
        // A machine-readable value has a backslash before each backslash (a
        // Windows path's); the shared folder's host path is kept as given.
        using vboxsim::mr_escape;
        if (std::string(kv.first) == "\"Hard Disk Controller-0-0\"") want = mr_escape(native(s + "/vm_image.vdi"));
        if (std::string(kv.first) == "\"Floppy Controller-0-0\"") want = mr_escape(native(s + "/floppy.img"));
        if (std::string(kv.first) == "SharedFolderPathMachineMapping1") want = mr_escape(s + "/shared");
        EXPECT_EQ(info(vm, kv.first), want) << kv.first;
    }
    // The invocation log holds each command's arguments exactly as the shell passed them
    // (on Windows, as the program's command line carried them).
    auto log = vboxsim::read_invocations(home_ + "/VBoxManage.invocations");
    // At least, not exactly: the info calls above were logged as well. They came after the
    // commands, so the first commands.size() entries are the commands in their order.
    ASSERT_GE(log.size(), commands.size());
    for (size_t i = 0; i < commands.size(); ++i) {
        // Splits the line by shell rules to get the expected arguments. The log leaves out the
        // program's own name, therefore the text starts at "-q".
        std::vector<std::string> want = shell_words("-q " + commands[i]);
        EXPECT_EQ(log[i].args, want) << commands[i];
        EXPECT_EQ(log[i].exit_status, 0);
        EXPECT_EQ(log[i].code, 0u);
    }
}

// ---------------------------------------------------------------------------
// The run state of a VM and its process.

TEST_F(VBoxSim, StateMachineFollowsTheVmProcess) {
    // VBoxSimGuest is the VM process's child (there is no pid to write); it
    // counts in its state file, so that a save has a state to keep, and says
    // "booted" after it has said whether it was resumed.
    guest("guest.vdi",
          "echo $$ > \"$VBOX_SIM_SHARED_DIR/guest.pid\"\n"
          "echo \"resumed=$VBOX_SIM_RESUMED\"\n"
          "while :; do sleep 0.05; done\n",
          "resumed? echo resumed=1\necho booted\n# counts in VBOX_SIM_SHARED_DIR\nticker 100000\n");
    make_vm("vm", slot_ + "/guest.vdi");
    // The full text is compared to pin down that this refusal is a plain message without a result
    // code, unlike the refusals further down.
    EXPECT_EQ(vbm({"controlvm", "vm", "pause"}).out, "VBoxManage: error: Machine 'vm' is not currently running\n");

    Result started = vbm({"startvm", "vm", "--type", "headless"});
    ASSERT_EQ(started.status, 0) << started.out;
    EXPECT_EQ(started.out, "Waiting for VM \"vm\" to power on...\nVM \"vm\" has been successfully started.\n");
    EXPECT_EQ(info("vm", "VMState"), "running");
    int pid = vm_pid("vm");
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(process_gone(pid));
    EXPECT_TRUE(vboxsim::is_regular_file(slot_ + "/vm/Logs/VBoxStartup.log"));
#ifdef _WIN32
    int guest_pid = 0;
    ASSERT_TRUE(eventually([&] {
        return (guest_pid = child_process(pid, slot_ + "/guest.vdi")) != 0 &&
               vboxsim::is_regular_file(slot_ + "/shared/ticks");
    }));
#else
    std::string guest_pid_text;
    // The shell creates the file before echo has written to it, so an existing but empty file has
    // to be waited out; converting it would give process id 0.
    ASSERT_TRUE(eventually([&] { return read_file(slot_ + "/shared/guest.pid", guest_pid_text) && !guest_pid_text.empty(); }));
    int guest_pid = atoi(guest_pid_text.c_str());
#endif
    // A running VM refuses a second start, a change of its memory and its removal, all with
    // 0x80BB0007. Further down a saved VM refuses the memory change with 0x80BB0002, so the two
    // situations can be told apart.
    EXPECT_EQ(vbm({"startvm", "vm"}).code(), 0x80BB0007u);
    EXPECT_EQ(vbm({"modifyvm", "vm", "--memory", "256"}).code(), 0x80BB0007u);
    EXPECT_EQ(vbm({"unregistervm", "vm", "--delete"}).code(), 0x80BB0007u);

    // Pausing stops the VM process and its guest; resuming continues them.
    ASSERT_EQ(vbm({"controlvm", "vm", "pause"}).status, 0);
    EXPECT_EQ(info("vm", "VMState"), "paused");
    // The reported state is right as soon as the command returns, but the processes are polled,
    // since a stop reaches each of them in its own time. The guest has to stop too: checking the
    // VM process alone would miss a guest that keeps computing.
    EXPECT_TRUE(eventually([&] { return process_state(pid) == 'T' && process_state(guest_pid) == 'T'; }))
        << "VM process " << pid << ": " << process_state(pid) << ", guest " << guest_pid << ": "
        << process_state(guest_pid) << "\n" << vm_log("vm");
    EXPECT_EQ(vbm({"controlvm", "vm", "pause"}).code(), 0x80BB0002u);
    ASSERT_EQ(vbm({"controlvm", "vm", "resume"}).status, 0);
    EXPECT_EQ(info("vm", "VMState"), "running");
    EXPECT_TRUE(eventually([&] { return process_state(pid) != 'T' && process_state(guest_pid) != 'T'; }));

    // Saving ends the process; the next start resumes the guest.
    ASSERT_EQ(vbm({"controlvm", "vm", "savestate"}).status, 0);
    EXPECT_EQ(info("vm", "VMState"), "saved");
    EXPECT_TRUE(eventually([&] { return process_gone(pid) && process_gone(guest_pid); }));
    EXPECT_EQ(vbm({"modifyvm", "vm", "--memory", "256"}).code(), 0x80BB0002u);
    ASSERT_EQ(vbm({"startvm", "vm"}).status, 0);
    // The text is awaited in the log, because startvm returns when the VM runs and the guest's
    // first output can come later.
    EXPECT_TRUE(eventually([&] { return vm_log("vm").find("Guest Log: resumed=1") != std::string::npos; }));
    EXPECT_THAT(vm_log("vm"), HasSubstr("Changing the VM state from 'LOADING' to 'RUNNING'"));
    // The log of the first run has been moved to this name by the second start, so what vm_log
    // returns belongs to the resumed run alone.
    EXPECT_TRUE(vboxsim::is_regular_file(slot_ + "/vm/Logs/VBox.log.1"));

    // Powering off ends it for good; the next start is a fresh boot.
    pid = vm_pid("vm");
    Result off = vbm({"controlvm", "vm", "poweroff"});
    EXPECT_EQ(off.status, 0);
    EXPECT_THAT(off.out, HasSubstr("100%"));
    EXPECT_EQ(info("vm", "VMState"), "poweroff");
    // Checked once, without polling: poweroff must not return before the VM process has ended.
    EXPECT_TRUE(process_gone(pid));
    EXPECT_THAT(vm_log("vm"), HasSubstr("Changing the VM state from 'POWERING_OFF' to 'OFF'"));
    ASSERT_EQ(vbm({"startvm", "vm"}).status, 0);
#ifdef _WIN32
    EXPECT_TRUE(eventually([&] { return vm_log("vm").find("Guest Log: booted") != std::string::npos; }));
    // Looking for the absence of a text is meaningful only once the guest is past the point where
    // it would have said it. "booted" comes after the resumed step, and the line above has waited
    // for it.
    EXPECT_THAT(vm_log("vm"), Not(HasSubstr("Guest Log: resumed")));
#else
    // This shell guest writes its process id before it prints this line, so from here on guest.pid
    // names the guest of the present boot.
    EXPECT_TRUE(eventually([&] { return vm_log("vm").find("Guest Log: resumed=0") != std::string::npos; }));
#endif

    // A VM process killed from outside leaves an aborted VM, which starts again.
    pid = vm_pid("vm");
#ifdef _WIN32
    ASSERT_TRUE(eventually([&] { return (guest_pid = child_process(pid, slot_ + "/guest.vdi")) != 0; }));
    kill_process(pid);
#else
    ASSERT_TRUE(eventually([&] { return read_file(slot_ + "/shared/guest.pid", guest_pid_text) && atoi(guest_pid_text.c_str()) != guest_pid; }));
    guest_pid = atoi(guest_pid_text.c_str());
    // Only the VM process is killed. The guest must disappear without being signalled by the test,
    // which is checked two steps below.
    kill(pid, SIGKILL);
#endif
    EXPECT_TRUE(state_is("vm", "aborted"));
    EXPECT_TRUE(eventually([&] { return process_gone(guest_pid); }));
    ASSERT_EQ(vbm({"startvm", "vm"}).status, 0);
    EXPECT_EQ(info("vm", "VMState"), "running");
}

// One way for a guest to end, with the VM state and the log line that must follow. `body` and
// `steps` describe the same behaviour for the two platforms.
struct GuestEnd {
    const char* body;   // the shell guest
    const char* steps;  // VBoxSimGuest's on Windows
    const char* state;
    const char* log_text;
};

// An exit of the guest, with status 0 or with 3, is a normal power-off, and the status appears
// only in the log. A guest killed by a signal counts as a crash of the machine and leads to guru
// meditation instead.
TEST_F(VBoxSim, TheGuestsEndDecidesTheState) {
    const GuestEnd cases[] = {
        {"echo bye\nexit 0\n", "echo bye\nexit 0\n", "poweroff", "Guest powered off the machine (guest exit status 0)"},
        {"exit 3\n", "exit 3\n", "poweroff", "guest exit status 3"},
        // Windows has no signals; "die" ends the guest as SIGKILL would there.
        {"kill -SEGV $$\n", "die\n", "gurumeditation", "Guru Meditation"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // The VMs are called vm0, vm1 and vm2 in the order of the table. The checks after the loop
        // use these names, so reordering the cases means adapting them.
        std::string name = "vm" + std::to_string(n++);
        guest(name + ".vdi", c.body, c.steps);
        make_vm(name, slot_ + "/" + name + ".vdi");
        ASSERT_EQ(vbm({"startvm", name}).status, 0);
        EXPECT_TRUE(state_is(name, c.state));
        EXPECT_THAT(vm_log(name), HasSubstr(c.log_text));
    }
    EXPECT_THAT(vm_log("vm0"), HasSubstr("Guest Log: bye\n"));
    // A VM in guru meditation still has its process until it is powered off.
    EXPECT_FALSE(process_gone(vm_pid("vm2")));
    EXPECT_EQ(vbm({"controlvm", "vm2", "poweroff"}).status, 0);
    EXPECT_EQ(info("vm2", "VMState"), "poweroff");
}

// Without a shared folder the variable would be unset and "$VBOX_SIM_SHARED_DIR/x"
// the host's "/x": a guest that names it is not started; one that does not runs.
TEST_F(VBoxSim, GuestThatNeedsASharedFolderIsNotStartedWithoutOne) {
    // The first guest names the variable and the second does not; that is the whole difference
    // between them. The Windows steps mention it in a comment line, because `drop` writes to the
    // shared folder without naming it.
    guest("needs.vdi", "echo 0 > \"$VBOX_SIM_SHARED_DIR/done.txt\"\nsleep 30\n",
          "# drops into VBOX_SIM_SHARED_DIR\ndrop done.txt 0\nsleep 30\n");
    guest("plain.vdi", "sleep 30\n", "sleep 30\n");
    for (const char* name : {"needs", "plain"}) {
        make_vm(name, slot_ + "/" + name + ".vdi");
        // make_vm has added the folder, so it is taken away again to get the situation under test.
        ASSERT_EQ(vbm({"sharedfolder", "remove", name, "--name", "shared"}).status, 0);
    }
    Result refused = vbm({"startvm", "needs"});
    EXPECT_NE(refused.status, 0);
    EXPECT_THAT(vm_log("needs"), HasSubstr("VMSetError: The guest program '" + native(slot_ + "/needs.vdi") +
                                           "' uses VBOX_SIM_SHARED_DIR, but the VM has no shared "
                                           "folder, so the guest is not started"));
    EXPECT_THAT(vm_log("needs"), HasSubstr("Power up failed (vrc=VERR_PATH_NOT_FOUND"));
    // The refused start must leave the VM as it was, powered off and not aborted.
    EXPECT_EQ(info("needs", "VMState"), "poweroff");
    EXPECT_EQ(vbm({"startvm", "plain"}).status, 0);
    EXPECT_TRUE(state_is("plain", "running"));
    EXPECT_EQ(vbm({"controlvm", "plain", "poweroff"}).status, 0);
}

TEST_F(VBoxSim, ScriptedGuestReachesSharedFolderFloppyLogAndNetwork) {
    guest("guest.vdi",
          "head -c 17 \"$VBOX_SIM_FLOPPY\" > \"$VBOX_SIM_SHARED_DIR/from_floppy\"\n"
          "echo \"00:00:05.000123 Guest Log: written by the guest\" >> \"$VBOX_SIM_VM_LOG\"\n"
          "echo 1500 >> \"$VBOX_SIM_NET_TX\"\necho 500 >> \"$VBOX_SIM_NET_TX\"\necho 700 >> \"$VBOX_SIM_NET_RX\"\n"
          "printf '0\\n1\\nDone.\\n' > \"$VBOX_SIM_SHARED_DIR/completed\"\n"
          "i=0; while [ $i -lt 20000 ]; do i=$((i+1)); done\n"
          "echo burned\nsleep 30\n",
          "# copies from the floppy into VBOX_SIM_SHARED_DIR\n"
          "drop_head from_floppy 17 VBOX_SIM_FLOPPY\n"
          "append VBOX_SIM_VM_LOG \"00:00:05.000123 Guest Log: written by the guest\\n\"\n"
          "append VBOX_SIM_NET_TX 1500\\n; append VBOX_SIM_NET_TX 500\\n; append VBOX_SIM_NET_RX 700\\n\n"
          "drop completed 0\\n1\\nDone.\\n\n"
          "burn\necho burned\nsleep 30\n");
    make_vm("vm", slot_ + "/guest.vdi");
    ASSERT_EQ(vbm({"startvm", "vm"}).status, 0);
    std::string text;
    // The guest writes "completed" after the floppy copy, the log line and the network counts, so
    // once it is there the others can be read without waiting. The whole text is compared because
    // the file may be seen half written.
    ASSERT_TRUE(eventually([&] { return read_file(slot_ + "/shared/completed", text) && text == "0\n1\nDone.\n"; }));
    ASSERT_TRUE(read_file(slot_ + "/shared/from_floppy", text));
    EXPECT_EQ(text, "context-for-guest");
    EXPECT_TRUE(eventually([&] { return vm_log("vm").find("Guest Log: burned") != std::string::npos; }));
    EXPECT_THAT(vm_log("vm"), HasSubstr("00:00:05.000123 Guest Log: written by the guest\n"));

    Result tx = vbm({"debugvm", "vm", "statistics", "--pattern", "/Devices/*/TransmitBytes"});
    EXPECT_EQ(tx.status, 0);
    // The guest appended 1500 and 500 to its transmit file, and the counter is their sum, 2000.
    // The pattern selects one direction, so the received bytes must not appear in this answer.
    EXPECT_THAT(tx.out, HasSubstr("<Counter c=\"2000\" unit=\"bytes\" name=\"/Devices/E1k0/TransmitBytes\"/>"));
    EXPECT_THAT(tx.out, Not(HasSubstr("ReceiveBytes")));
    Result rx = vbm({"debugvm", "vm", "statistics", "--pattern", "/Devices/*/ReceiveBytes"});
    EXPECT_THAT(rx.out, HasSubstr("c=\"700\""));
    EXPECT_THAT(rx.out, Not(HasSubstr("TransmitBytes")));
    // Changing the network card's type needs a stopped VM, whereas pulling its cable, a few lines
    // below, is allowed while the VM runs.
    ASSERT_EQ(vbm({"modifyvm", "vm", "--nic1", "none"}).code(), 0x80BB0007u);

    // Resource controls are recorded while the VM runs.
    EXPECT_EQ(vbm({"controlvm", "vm", "cpuexecutioncap", "40"}).status, 0);
    EXPECT_EQ(vbm({"modifyvm", "vm", "--cableconnected1", "off"}).status, 0);
    // 0 is not a valid cap. The refusal must also leave the earlier value alone, and so the next
    // line still finds 40.
    EXPECT_EQ(vbm({"controlvm", "vm", "cpuexecutioncap", "0"}).code(), 0x80070057u);
    EXPECT_EQ(info("vm", "cpuexecutioncap"), "40");
    EXPECT_EQ(info("vm", "cableconnected1"), "off");
    ASSERT_EQ(vbm({"bandwidthctl", "vm", "add", "vm_net", "--type", "network", "--limit", "1024G"}).status, 0);
    EXPECT_EQ(vbm({"bandwidthctl", "vm", "set", "vm_net", "--limit", "512K"}).status, 0);
    // The limit is reported in bytes per second, with K as 1024: 512 * 1024 = 524288. The value
    // replaced the 1024G that the group was created with.
    EXPECT_EQ(info("vm", "BandwidthGroupMaxBytesPerSec1"), "524288");

    // Statistics exist only while the VM runs.
    ASSERT_EQ(vbm({"controlvm", "vm", "poweroff"}).status, 0);
    Result off = vbm({"debugvm", "vm", "statistics", "--pattern", "/Devices/*/TransmitBytes"});
    EXPECT_THAT(off.out, Not(HasSubstr("c=\"")));
    EXPECT_THAT(off.out, HasSubstr("is not currently running"));
}

// ---------------------------------------------------------------------------
// Snapshots.

TEST_F(VBoxSim, SnapshotsKeepAndRestoreTheGuestsState) {
    // The guest counts in its state file; a resumed guest continues the count.
    // Both files are replaced whole, so that a pause never leaves one empty.
    guest("guest.vdi",
          "n=0; [ -f \"$VBOX_SIM_GUEST_STATE\" ] && n=$(cat \"$VBOX_SIM_GUEST_STATE\")\n"
          "echo \"start $n resumed=$VBOX_SIM_RESUMED\"\n"
          "while :; do n=$((n+1)); echo $n > \"$VBOX_SIM_GUEST_STATE.new\"; mv \"$VBOX_SIM_GUEST_STATE.new\" "
          "\"$VBOX_SIM_GUEST_STATE\"; echo $n > \"$VBOX_SIM_SHARED_DIR/.count\"; mv \"$VBOX_SIM_SHARED_DIR/.count\" "
          "\"$VBOX_SIM_SHARED_DIR/count\"; sleep 0.02; done\n",
          // VBoxSimGuest counts seconds, mirrored in "ticks", and says
          // "resumed at tick N" only when it was resumed.
          "resumed\n# counts in VBOX_SIM_SHARED_DIR\nticker 100000\n");
#ifdef _WIN32
    const std::string count_file = slot_ + "/shared/ticks", resumed_text = "Guest Log: resumed at tick ";
#else
    const std::string count_file = slot_ + "/shared/count", resumed_text = "Guest Log: start ";
#endif
    make_vm("vm", slot_ + "/guest.vdi");
    Result none = vbm({"snapshot", "vm", "list"});
    EXPECT_THAT(none.out, HasSubstr("This machine does not have any snapshots"));
    EXPECT_EQ(none.code(), 0u);
    EXPECT_EQ(vbm({"snapshot", "vm", "restorecurrent"}).status, 1);

    ASSERT_EQ(vbm({"startvm", "vm"}).status, 0);
    std::string count;
    // Waits for a count of at least 3, so that a resumed guest can be told from one that starts
    // counting anew.
    ASSERT_TRUE(eventually([&] { return read_file(count_file, count) && atoi(count.c_str()) >= 3; }));
    ASSERT_EQ(vbm({"controlvm", "vm", "pause"}).status, 0);
    // Read again after the pause. The value from the polling loop may be out of date, and the
    // count stands still only now.
    ASSERT_TRUE(read_file(count_file, count));
    int at_snapshot = atoi(count.c_str());
    Result taken = vbm({"snapshot", "vm", "take", "kovra_100"});
    ASSERT_EQ(taken.status, 0) << taken.out;
    EXPECT_THAT(taken.out, HasSubstr("Snapshot taken. UUID: "));
    ASSERT_EQ(vbm({"controlvm", "vm", "resume"}).status, 0);
    // This one is taken while the VM runs, the one before while it was paused; both have to work
    // without stopping it.
    ASSERT_EQ(vbm({"snapshot", "vm", "take", "kovra_200"}).status, 0);

    // The list: one line per snapshot with its UUID, the newer one a child
    // of the older and marked current.
    Result list = vbm({"snapshot", "vm", "list"});
    std::vector<std::string> lines;
    // Splitting at line ends leaves an empty piece after the last one, which must not count as a
    // snapshot.
    for (const auto& l : vboxsim::split(list.out, '\n'))
        if (!l.empty()) lines.push_back(l);
    ASSERT_EQ(lines.size(), 2u) << list.out;
    EXPECT_TRUE(vboxsim::starts_with(lines[0], "   Name: kovra_100 (UUID: ")) << lines[0];
    // The depth of the tree shows in the indentation: three blanks for the root, three more for
    // its child.
    EXPECT_TRUE(vboxsim::starts_with(lines[1], "      Name: kovra_200 (UUID: ")) << lines[1];
    EXPECT_FALSE(vboxsim::ends_with(lines[0], " *"));
    EXPECT_TRUE(vboxsim::ends_with(lines[1], ") *"));
    // Skips the 7 characters of "(UUID: " and takes 36, the length of a UUID in its usual form
    // with hyphens.
    std::string first = lines[0].substr(lines[0].find("(UUID: ") + 7, 36);
    std::string second = lines[1].substr(lines[1].find("(UUID: ") + 7, 36);
    EXPECT_EQ(info("vm", "CurrentSnapshotUUID"), second);

    // Restoring needs a VM that is not running; deleting works while it runs.
    EXPECT_EQ(vbm({"snapshot", "vm", "restorecurrent"}).code(), 0x80BB0002u);
    ASSERT_EQ(vbm({"snapshot", "vm", "delete", second}).status, 0);
    // Deleting the current snapshot makes its parent the current one. The restorecurrent further
    // down depends on this to reach kovra_100.
    EXPECT_EQ(info("vm", "CurrentSnapshotUUID"), first);
    ASSERT_EQ(vbm({"controlvm", "vm", "poweroff"}).status, 0);
    Result restored = vbm({"snapshot", "vm", "restorecurrent"});
    ASSERT_EQ(restored.status, 0) << restored.out;
    EXPECT_THAT(restored.out, HasSubstr("Restoring snapshot 'kovra_100' (" + first + ")"));
    // The snapshot was taken of a live VM, so it includes the guest's state. Restoring it gives a
    // saved VM, and the next start resumes the guest instead of booting it.
    EXPECT_EQ(info("vm", "VMState"), "saved");

    // The guest may have counted once more between its two files when it was paused.
    ASSERT_EQ(vbm({"startvm", "vm"}).status, 0);
    std::string log;
    ASSERT_TRUE(eventually([&] { return (log = vm_log("vm")).find(resumed_text) != std::string::npos; }));
    size_t p = log.find(resumed_text);
    // Reads the number directly behind the searched text; atoi stops at the first character that
    // is no digit.
    int resumed_at = atoi(log.c_str() + p + resumed_text.size());
#ifndef _WIN32
    EXPECT_THAT(log.substr(p, log.find('\n', p) - p), HasSubstr(" resumed=1"));
#endif
    EXPECT_GE(resumed_at, at_snapshot);
    // The guest replaces its state file first and the shared count second. Paused in between, the
    // state may hold 8 while the count read above says 7; the guest then resumes at 8, one more
    // than at_snapshot. Anything lower would mean lost state, and anything higher a state saved
    // after the snapshot.
    EXPECT_LE(resumed_at, at_snapshot + 1);
    ASSERT_EQ(vbm({"controlvm", "vm", "poweroff"}).status, 0);

    // An offline snapshot restores to a powered-off VM; deleting the last one
    // leaves none.
    ASSERT_EQ(vbm({"snapshot", "vm", "take", "offline"}).status, 0);
    // This snapshot has no guest state, as the VM was off when it was taken, so restoring it must
    // not produce a saved VM.
    ASSERT_EQ(vbm({"snapshot", "vm", "restorecurrent"}).status, 0);
    EXPECT_EQ(info("vm", "VMState"), "poweroff");
    ASSERT_EQ(vbm({"snapshot", "vm", "delete", "offline"}).status, 0);
    ASSERT_EQ(vbm({"snapshot", "vm", "delete", first}).status, 0);
    EXPECT_THAT(vbm({"snapshot", "vm", "list"}).out, HasSubstr("does not have any snapshots"));
    // Deleting a snapshot has to remove its files too, not just its entry in the list.
    EXPECT_TRUE(vboxsim::list_dir(slot_ + "/vm/Snapshots").empty());
}

TEST_F(VBoxSim, ASnapshotWithTwoChildrenCannotBeDeleted) {
    make_vm("vm", idle_image());
    ASSERT_EQ(vbm({"snapshot", "vm", "take", "root"}).status, 0);
    ASSERT_EQ(vbm({"snapshot", "vm", "take", "a"}).status, 0);
    // Going back to "root" makes it the current snapshot, so "b" becomes a second child beside "a"
    // and not a child of "a".
    ASSERT_EQ(vbm({"snapshot", "vm", "restore", "root"}).status, 0);
    ASSERT_EQ(vbm({"snapshot", "vm", "take", "b"}).status, 0);
    Result r = vbm({"snapshot", "vm", "delete", "root"});
    EXPECT_EQ(r.code(), 0x80BB0007u);
    EXPECT_THAT(r.out, HasSubstr("has more than one child snapshot (2)"));
    // With "a" gone, root has a single child and may be deleted. "b" then moves up to the top
    // level, visible in the list by the indentation of three blanks that root had.
    ASSERT_EQ(vbm({"snapshot", "vm", "delete", "a"}).status, 0);
    ASSERT_EQ(vbm({"snapshot", "vm", "delete", "root"}).status, 0);
    Result list = vbm({"snapshot", "vm", "list"});
    EXPECT_TRUE(vboxsim::starts_with(list.out, "   Name: b (UUID: ")) << list.out;
}

// ---------------------------------------------------------------------------
// Concurrent and killed invocations.

TEST_F(VBoxSim, ConcurrentInvocationsLeaveAConsistentRegistry) {
    constexpr int kCount = 8;
    // Runs the call in kCount threads, each of which starts its own VBoxManage process. The
    // results vector has its full size from the start and each thread writes only its own element,
    // so no lock is needed. The checks run on the test's thread after all threads have been
    // joined.
    auto parallel = [&](const std::function<Result(int)>& call) {
        std::vector<std::thread> threads;
        std::vector<Result> results(kCount);
        for (int i = 0; i < kCount; ++i) threads.emplace_back([&, i] { results[static_cast<size_t>(i)] = call(i); });
        for (auto& t : threads) t.join();
        for (const auto& r : results) EXPECT_EQ(r.status, 0) << r.out;
    };
    parallel([&](int i) {
        return vbm({"createvm", "--name", strprintf("vm%d", i), "--basefolder", slot_, "--register"});
    });
    // The output ends with a line end, so splitting gives one empty piece more than there are VMs:
    // 8 lines make 9 pieces. A lost registration would show as a smaller number.
    EXPECT_EQ(vboxsim::split(vbm({"list", "vms"}).out, '\n').size(), kCount + 1u);
    // Without --delete the settings files stay on disk, and the next parallel round registers the
    // VMs from them.
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(vbm({"unregistervm", strprintf("vm%d", i)}).status, 0);
    EXPECT_EQ(vbm({"list", "vms"}).out, "");
    parallel([&](int i) { return vbm({"registervm", strprintf("%s/vm%d/vm%d.vbox", slot_.c_str(), i, i)}); });
    EXPECT_EQ(vboxsim::split(vbm({"list", "vms"}).out, '\n').size(), kCount + 1u);
    // Changes of one VM from many invocations are all kept.
    parallel([&](int i) {
        // Names r0 to r7 and host ports 9000 to 9007 are all different, so no rule can be refused
        // as a conflict. A rule that is absent afterwards was overwritten by another invocation.
        return vbm({"modifyvm", "vm0", "--natpf1", strprintf("r%d,tcp,,%d,,80", i, 9000 + i)});
    });
    Result info_out = vbm({"showvminfo", "vm0", "--machinereadable"});
    for (int i = 0; i < kCount; ++i)
        EXPECT_THAT(info_out.out, HasSubstr(strprintf("\"r%d,tcp,,%d,,80\"", i, 9000 + i)));
    // Three parallel rounds of 8 calls, 8 calls of unregistervm, three of "list vms" and one
    // showvminfo: 24 + 8 + 4 = 36 entries. A smaller number would mean that simultaneous writers
    // lost entries of the log.
    EXPECT_EQ(vboxsim::read_invocations(home_ + "/VBoxManage.invocations").size(), 3u * kCount + kCount + 4u);
}

TEST_F(VBoxSim, AKilledInvocationNeverTearsTheRegistry) {
#ifdef _WIN32
    // A program starts slowly there (under wine most of all): the kills fall
    // anywhere within the time one such call takes, measured here.
    auto before = std::chrono::steady_clock::now();
    // Created undisturbed before the kills begin. It is the entry that must survive them all, and
    // here its creation also gives the time span over which the kills are spread.
    ASSERT_EQ(vbm({"createvm", "--name", "keep", "--basefolder", slot_, "--register"}).status, 0);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
    // A fixed seed gives the same sequence of random numbers in each run. The moment at which a
    // kill hits the program still varies with the load of the machine.
    std::mt19937 rng(7);
    std::vector<std::string> env = {"VBOX_USER_HOME=" + home_};
    for (const std::string& kv : windows_process_environment())
        if (!vboxsim::starts_with(kv, "VBOX_USER_HOME=") && !vboxsim::starts_with(kv, "VBOX_SIM_")) env.push_back(kv);
    for (int i = 0; i < 20; ++i) {
        WINDOWS_START start;
        start.argv = {vboxmanage_program(), "-q", "createvm", "--name", strprintf("k%d", i), "--basefolder", slot_,
                      "--register"};
        start.environment = &env;
        // In a job, so that the kill also ends the console host that wine
        // starts for it (killed early, that would stay and hold this test's output).
        start.own_job = true;
        WINDOWS_CHILD child;
        ASSERT_EQ(windows_start(start, child), 0ul);
        // The remainder is taken by one more than the measured time, so a call that took 80 ms
        // gets delays from 0 to 80 ms, and a measured time of 0 does not divide by zero.
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % (took.count() + 1)));
        windows_terminate(child, 128 + SIGKILL);
        // The killed process must be gone before the next one starts, so that each round meets
        // just what the previous one left on disk.
        windows_wait(child, 60);
        windows_close(child);
    }
#else
    ASSERT_EQ(vbm({"createvm", "--name", "keep", "--basefolder", slot_, "--register"}).status, 0);
    std::mt19937 rng(7);
    for (int i = 0; i < 20; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            setenv("VBOX_USER_HOME", home_.c_str(), 1);
            std::string bin = sim_bin_dir() + "/VBoxManage";
            std::string name = strprintf("k%d", i);
            // The child shares the test's output. Sending both of its streams to /dev/null keeps
            // half-finished messages of killed commands out of the test's log.
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execl(bin.c_str(), bin.c_str(), "-q", "createvm", "--name", name.c_str(), "--basefolder", slot_.c_str(),
                  "--register", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Waits 0 to 3999 microseconds, so the kill can fall before the program has started, in
        // the middle of its work or after its end.
        usleep(rng() % 4000);
        // A child that has already finished remains a zombie until the waitpid below, so its
        // process id cannot have passed to another process and the signal hits nobody else.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
#endif
    // Which of k0 to k19 exist is left to chance and not checked. What counts is that the registry
    // can be read after every one of the kills and still contains the VM created before them.
    Result vms = vbm({"list", "vms"});
    ASSERT_EQ(vms.status, 0) << vms.out;
    EXPECT_THAT(vms.out, HasSubstr("\"keep\" {"));
    EXPECT_EQ(vbm({"showvminfo", "keep", "--machinereadable"}).status, 0);
}

// ---------------------------------------------------------------------------
// Injected faults.

struct CommandFault {
    const char* rule;
    // Selects the way the rule reaches the command: through the VBOX_SIM_FAULTS variable of the
    // call or through the fault file.
    bool from_env;
    int failing_calls;  // calls that fail before the command works again
    uint32_t code;
    const char* text;
    int status;
};

// Each case checks that the fault hits the selected command the stated number of times and then
// stops. Every call is a new process, so the number of failures used up has to be kept outside of
// it, for rules given in the environment as well.
TEST_F(VBoxSim, InjectedCommandFaultsFailTheNextCalls) {
    make_vm("vm", idle_image());
    const CommandFault cases[] = {
        {"fail count=2 code=0x80BB0007 showvminfo", false, 2, 0x80BB0007, "is already locked for a session", 1},
        {"fail code=0x80080005 showvminfo vm", true, 1, 0x80080005, "CO_E_SERVER_EXEC_FAILURE", 1},
        {"fail count=3 code=rpc showvminfo", true, 3, 0, "RPC_S_SERVER_UNAVAILABLE", 1},
        {"fail code=0x80BB0001 showvminfo --machinereadable", false, 1, 0x80BB0001, "VBOX_E_OBJECT_NOT_FOUND", 1},
        {"fail output=\"UUID {x} of the medium does not match the value {y}\" exit=0 showvminfo", false, 1, 0,
         "does not match the value", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        std::map<std::string, std::string> env;
        // Rules in the variable are separated by a semicolon. The leading comment shows that a
        // comment ends there and does not swallow the rule behind it.
        if (c.from_env) env["VBOX_SIM_FAULTS"] = std::string("# unrelated; ") + c.rule;
        else write_faults(c.rule);
        // A call that the rule does not select is left alone.
        EXPECT_EQ(vbm({"list", "extpacks"}, env).code(), 0u);
        for (int i = 0; i < c.failing_calls; ++i) {
            Result r = vbm({"showvminfo", "vm", "--machinereadable"}, env);
            EXPECT_EQ(r.status, c.status) << i;
            EXPECT_EQ(r.code(), c.code) << r.out;
            EXPECT_THAT(r.out, HasSubstr(c.text));
            // An injected failure replaces the command's answer: none of the VM's settings may be
            // printed along with the error. That holds for the case that exits with 0 too, where a
            // caller can notice the fault by the text alone.
            EXPECT_THAT(r.out, Not(HasSubstr("VMState=")));
        }
        Result ok = vbm({"showvminfo", "vm", "--machinereadable"}, env);
        EXPECT_EQ(ok.status, 0) << ok.out;
        EXPECT_THAT(ok.out, HasSubstr("VMState=\"poweroff\""));
        write_faults("");
    }
    // An unlimited rule keeps failing; a delay rule makes calls take their time.
    write_faults("fail count=* code=0x80BB0007 controlvm pause\ndelay ms=200 list extpacks\n");
    // The rule names "controlvm" and "pause" though the VM's name stands between them on the
    // command line, so its words need not be adjacent. The VM is not running, and without the rule
    // this refusal would have no code at all.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(vbm({"controlvm", "vm", "pause"}).code(), 0x80BB0007u);
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(vbm({"list", "extpacks"}).status, 0);
    // Only the lower bound is checked, since a loaded machine may take any amount longer.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
}

// A command killed by a signal of itself: before it acts nothing is done or
// printed; after it acts its work and its output stay. Only the selected
// command kind dies, once.
TEST_F(VBoxSim, InjectedDeathKillsTheCommandBeforeOrAfterItActs) {
    make_vm("vm", idle_image());
    struct Case {
        const char* rule;
        bool acted;
    } cases[] = {
        {"die modifyvm --memory", false},
        {"die when=before modifyvm --memory", false},
        {"die when=after modifyvm --memory", true},
    };
    // Counts up by one in each case, 257, 258 and 259, so the wanted value always differs from the
    // one before and the check can tell whether the command acted.
    int memory = 256;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        // Read before the rule is put in place. The reads after the kill are not affected either,
        // because the rule selects modifyvm.
        std::string before = info("vm", "memory");
        write_faults(c.rule);
        EXPECT_EQ(vbm({"modifyvm", "vm", "--cpus", "1"}).status, 0) << "another kind is left alone";
        std::string wanted = std::to_string(++memory);
        Result killed = vbm({"modifyvm", "vm", "--memory", wanted});
        EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.out;
        // Separates the two moments of death: killed before acting, the VM keeps its old memory
        // size; killed afterwards, the new size is already stored although the caller sees a
        // failure.
        EXPECT_EQ(info("vm", "memory"), c.acted ? wanted : before);
        if (!c.acted) {
            EXPECT_EQ(killed.out, "") << "nothing printed";
        }
        // The same command with the rule still in the file. It succeeds because one death uses the
        // rule up, and it also gives the next case a known starting value.
        Result again = vbm({"modifyvm", "vm", "--memory", wanted});
        EXPECT_EQ(again.status, 0) << "spent after one death: " << again.out;
        write_faults("");
    }
}

struct StartFault {
    const char* rule;
    // Whether startvm succeeds in spite of the fault. If so the VM runs and has to be powered off;
    // if not the call exits with 1 and the VM stays off.
    bool starts;
    const char* in_log;      // text only the fault brings into the VM log, or null
    const char* not_in_log;  // text the fault keeps out of it, or null
};

// Starts each VM twice with the same rule in the file: first to see the fault in the log and in
// the result of startvm, then to see that it no longer applies.
TEST_F(VBoxSim, InjectedStartFaultsShapeTheVmLog) {
    const StartFault cases[] = {
        {"no_process_id", true, nullptr, "Process ID: "},
        {"vmlog HostCPUID: VERR_NO_MEMORY while allocating", true, "HostCPUID: VERR_NO_MEMORY while allocating",
         nullptr},
        {"vmlog \"Guest Log: job failed: EXIT_OUT_OF_MEMORY\"", true, "Guest Log: job failed: EXIT_OUT_OF_MEMORY",
         nullptr},
        {"powerup_fail AMD-V is disabled in the BIOS (or by the host OS) (VERR_SVM_DISABLED)", false,
         "Power up failed (vrc=VERR_SVM_DISABLED, rc=E_FAIL (0X80004005))", nullptr},
        {"powerup_fail VT-x is being used by another hypervisor (VERR_VMX_IN_VMX_ROOT_MODE)", false,
         "VERR_VMX_IN_VMX_ROOT_MODE", nullptr},
        {"profile 7.1.12\npowerup_fail VT-x is disabled in the BIOS for all CPU modes (VERR_VMX_MSR_ALL_VMX_DISABLED)",
         false, "Power up failed (vrc=VERR_VMX_MSR_ALL_VMX_DISABLED, rc=NS_ERROR_FAILURE (0X80004005))", nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        std::string name = "vm" + std::to_string(n++);
        // Each case has a VM and a disk of its own, so the first log read holds nothing from an
        // earlier case.
        make_vm(name, idle_image(name));
        write_faults(c.rule);
        Result r = vbm({"startvm", name, "--type", "headless"});
        std::string log = vm_log(name);
        EXPECT_THAT(log, HasSubstr("Session type: headless"));
        if (c.in_log) {
            EXPECT_THAT(log, HasSubstr(c.in_log));
        }
        if (c.not_in_log) {
            EXPECT_THAT(log, Not(HasSubstr(c.not_in_log)));
        }
        if (c.starts) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(info(name, "VMState"), "running");
            ASSERT_EQ(vbm({"controlvm", name, "poweroff"}).status, 0);
        } else {
            EXPECT_EQ(r.status, 1);
            // startvm prints the general code 0x80004005 for each failed power-up. The particular
            // reason, such as VERR_SVM_DISABLED, is looked for in the VM's log.
            EXPECT_EQ(r.code(), 0x80004005u) << r.out;
            EXPECT_EQ(info(name, "VMState"), "poweroff");
        }
        // A rule is spent after one start.
        write_faults(c.rule);
        // The file has just been written again with the same text, so this start also shows that
        // rewriting an equal rule does not arm it anew. The process id is now logged in every
        // case, including the one whose rule suppressed it on the first start.
        ASSERT_EQ(vbm({"startvm", name}).status, 0);
        EXPECT_THAT(vm_log(name), HasSubstr("Process ID: "));
        if (c.in_log) {
            EXPECT_THAT(vm_log(name), Not(HasSubstr(c.in_log)));
        }
        ASSERT_EQ(vbm({"controlvm", name, "poweroff"}).status, 0);
    }
}

// A VM process that dies before it reports: "startvm" says it terminated
// during startup, the log holds only what the death left, the VM stays off;
// the missing driver of the start script's warning does the same.
TEST_F(VBoxSim, VmProcessThatDiesDuringStartup) {
    struct Case {
        const char* rule;
        const char* in_log;  // nullptr: no log line at all
    } cases[] = {
        {"startup_death \"Kernel driver not installed (rc=-1908)\"", "Kernel driver not installed (rc=-1908)"},
        {"startup_death", nullptr},
        {"driver_warning ubuntu", "VERR_VM_DRIVER_NOT_INSTALLED (-1908) - The support driver is not installed."},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        std::string name = "dies" + std::to_string(n++);
        make_vm(name, idle_image(name));
        write_faults(c.rule);
        Result r = vbm({"startvm", name, "--type", "headless"});
        EXPECT_EQ(r.status, 1);
        // Looked for anywhere in the output and not at its start, because with the driver warning
        // the start script's text can come before it. Both error lines are matched as one piece,
        // so nothing may stand between them.
        EXPECT_THAT(r.out, HasSubstr("VBoxManage: error: The virtual machine '" + name +
                                     "' has terminated unexpectedly during startup with exit code 1 (0x1)\n"
                                     "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component "
                                     "MachineWrap, interface IMachine"));
        EXPECT_EQ(info(name, "VMState"), "poweroff");
        std::string log = vm_log(name);
        // Without a process id in the log, vm_pid returns 0 for such a VM; a caller must not take
        // that for a process.
        EXPECT_THAT(log, Not(HasSubstr("Process ID: ")));
        if (c.in_log) {
            EXPECT_THAT(log, HasSubstr(c.in_log));
        } else {
            // An absent log and an empty one both read as "", and either is accepted here.
            EXPECT_EQ(log, "");
        }
    }
}

// ---------------------------------------------------------------------------
// Invocation log.

TEST_F(VBoxSim, InvocationLogRecordsArgumentsAndResults) {
    vbm({"list", "extpacks"});
    // Tab, line end and backslash are characters that could break a log kept as text. The argument
    // has to come back from read_invocations unchanged and as a single entry.
    vbm({"showvminfo", "nosuch\tname\nwith\\escapes"});
    vbm({"bogus"});
    auto log = vboxsim::read_invocations(home_ + "/VBoxManage.invocations");
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].args, (std::vector<std::string>{"-q", "list", "extpacks"}));
    EXPECT_EQ(log[0].exit_status, 0);
    // Index 2, because "-q" and "showvminfo" come before it.
    EXPECT_EQ(log[1].args[2], "nosuch\tname\nwith\\escapes");
    EXPECT_EQ(log[1].exit_status, 1);
    EXPECT_EQ(log[1].code, 0x80BB0001u);
    EXPECT_EQ(log[2].exit_status, 2);
    // Less or equal, since two calls in quick succession may get the same time.
    EXPECT_LE(log[0].time, log[2].time);
    EXPECT_GT(log[0].pid, 0);
    // Another place can be chosen.
    std::string other = dir_ + "/calls.log";
    vbm({"--version"}, {{"VBOX_SIM_INVOCATION_LOG", other}});
    ASSERT_EQ(vboxsim::read_invocations(other).size(), 1u);
    // Still three entries: the call with its own log file was recorded there and not in the usual
    // place as well.
    EXPECT_EQ(vboxsim::read_invocations(home_ + "/VBoxManage.invocations").size(), 3u);
}

}  // namespace
