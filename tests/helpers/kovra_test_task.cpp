// A task program for runtime tests: started in a slot directory, it runs the
// client runtime and obeys one command per line on standard input, answering
// on standard output. A watcher thread reports when the worker thread stops
// making progress ("held") and when it moves again ("running"), so a test can
// see the runtime hold the worker without timing it.
//
// Options: --options=DDDDDDDD (the eight KOVRA_OPTIONS flags), --giveup-ticks=N, --lost-exit-ticks=N,
// --pid-check-ticks=N, --lock-wait=S, --finish-pause=S, --suspend-poll=S; and
// --sleep=S alone, which only sleeps S seconds and exits with 0 (a descendant
// for the runtime to stop, continue and terminate, or a process that ends at once).
#include <pthread.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>

#include "kovra_api.h"
#include "runtime_seams.h"
#include "runtime_state.h"
#include "str_util.h"
#ifdef _WIN32
#include "windows_text.h"
#endif

static std::mutex print_mutex;
static std::atomic<long> progress{0};
static std::atomic<bool> watching{false};
static std::atomic<double> watch_since{0};  // set before each start of watching

static void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void say(const char* format, ...) {
    std::lock_guard<std::mutex> guard(print_mutex);
    va_list ap;
    va_start(ap, format);
    vprintf(format, ap);
    va_end(ap);
    printf("\n");
    fflush(stdout);
}

// Reports a worker that has not moved for 0.3 s while watched, and its restart.
static void* watcher(void*) {
    long last = progress;
    double last_change = dtime();
    bool held = false;
    for (;;) {
        usleep(10000);
        long now_progress = progress;
        double now = dtime();
        if (now_progress != last) {
            last = now_progress;
            last_change = now;
            if (held) say("running");
            held = false;
        } else if (watching && !held && now - std::max(last_change, watch_since.load()) > 0.3) {
            say("held");
            held = true;
        }
    }
    return nullptr;
}

// Started on first use, so that a task that splits at start-up forks with one thread.
static void start_watching() {
    static bool started = false;
    if (!started) {
        started = true;
#ifndef _WIN32
        // The watcher must never take the worker's SIGALRM.
        sigset_t alarm_only, old_mask;
        sigemptyset(&alarm_only);
        sigaddset(&alarm_only, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm_only, &old_mask);
#endif
        pthread_t thread;
        pthread_create(&thread, nullptr, watcher, nullptr);
        pthread_detach(thread);
#ifndef _WIN32
        pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
#endif
    }
    watch_since = dtime();
    watching = true;
}

static std::atomic<int>* status_field(const std::string& name) {
    if (name == "no_heartbeat") return &kovra_status.no_heartbeat;
    if (name == "suspended") return &kovra_status.suspended;
    if (name == "quit_request") return &kovra_status.quit_request;
    if (name == "reread_app_info") return &kovra_status.reread_app_info;
    if (name == "abort_request") return &kovra_status.abort_request;
    if (name == "network_suspended") return &kovra_status.network_suspended;
    return nullptr;
}

// Polls `done` every 5 ms for up to 20 s; the worker counts as making progress meanwhile.
template <class F>
static bool wait_until(F done) {
    double deadline = dtime() + 20;
    while (!done()) {
        if (dtime() > deadline) return false;
        progress++;
        usleep(5000);
    }
    return true;
}

static std::string rest_of(std::istringstream& in) {
    std::string rest;
    std::getline(in, rest);
    size_t start = rest.find_first_not_of(' ');
    return start == std::string::npos ? "" : rest.substr(start);
}

static std::atomic<int> callback_calls{0};
static void count_callback() {
    callback_calls++;
}

#ifdef _WIN32
// This program again, sleeping for a minute; its id, or -1.
static int spawn_sleeper() {
    wchar_t self[MAX_PATH];
    if (!GetModuleFileNameW(nullptr, self, MAX_PATH)) return -1;
    std::wstring command =
        utf8_to_wide(windows_command_line({wide_to_utf8(self), "--sleep=60"}));
    STARTUPINFOW si;
    memset(&si, 0, sizeof(si));
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(self, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        return -1;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(pi.dwProcessId);
}
#else
static int spawn_sleeper() {
    pid_t pid;
    char* const child_argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
    int rc = posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, child_argv, environ);
    return rc ? -1 : static_cast<int>(pid);
}
#endif

static void run_command(const std::string& line, KOVRA_OPTIONS& opts) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    progress++;
    if (cmd == "init") {
        int rc = kovra_init_options(&opts);
        say("init %d %d", rc, kovra_is_standalone());
    } else if (cmd == "init_default") {
        int rc = kovra_init();
        say("init %d %d", rc, kovra_is_standalone());
    } else if (cmd == "status") {
        KOVRA_STATUS s;
        kovra_get_status(&s);
        say("status no_heartbeat=%d suspended=%d quit_request=%d reread_app_info=%d "
            "abort_request=%d wss=%g max_wss=%g network_suspended=%d",
            int(s.no_heartbeat), int(s.suspended), int(s.quit_request), int(s.reread_app_info),
            int(s.abort_request), double(s.wss), double(s.max_wss), int(s.network_suspended));
    } else if (cmd == "wait") {
        std::string field;
        int value;
        in >> field >> value;
        std::atomic<int>* f = status_field(field);
        if (!f) {
            say("unknown field %s", field.c_str());
            return;
        }
        say(wait_until([&] { return *f == value; }) ? "ok" : "timeout");
    } else if (cmd == "clear_reread") {
        kovra_status.reread_app_info = 0;
        say("ok");
    } else if (cmd == "begin_cs") {
        kovra_begin_critical_section();
        say("ok");
    } else if (cmd == "end_cs") {
        start_watching();
        kovra_end_critical_section();
        watching = false;
        say("end_cs returned");
    } else if (cmd == "spin") {
        // Works until the client has suspended and resumed the task.
        start_watching();
        // A worker held at once by the signal handler may never see the flag
        // set, so a tick counted as suspended also shows the suspension.
        auto suspended_ticks = [] {
            return kovra_runtime::interrupt_count.load() -
                   kovra_runtime::running_interrupt_count.load();
        };
        const int ticks_before = suspended_ticks();
        bool seen_suspended = false;
        bool ok = wait_until([&] {
            if (kovra_status.suspended || suspended_ticks() > ticks_before) seen_suspended = true;
            return seen_suspended && !kovra_status.suspended;
        });
        watching = false;
        say(ok ? "spin done" : "timeout");
    } else if (cmd == "fraction") {
        double x;
        in >> x;
        kovra_fraction_done(x);
        say("ok");
    } else if (cmd == "report") {
        double cpu, cp, frac, sent, received;
        int pid;
        in >> cpu >> cp >> frac >> pid >> sent >> received;
        say("report %d", kovra_report_app_status_aux(cpu, cp, frac, pid, sent, received));
    } else if (cmd == "trickle") {
        std::string variety;
        in >> variety;
        std::string text = rest_of(in);
        say("trickle %d", kovra_send_trickle_up(variety.c_str(), text.c_str()));
    } else if (cmd == "upload") {
        std::string name;
        in >> name;
        say("upload %d", kovra_upload_file(name));
    } else if (cmd == "upload_status") {
        std::string name;
        in >> name;
        say("upload_status %d", kovra_upload_status(name));
    } else if (cmd == "wait_upload_status") {
        std::string name;
        in >> name;
        wait_until([&] { return kovra_upload_status(name) != -161; });
        say("upload_status %d", kovra_upload_status(name));
    } else if (cmd == "url") {
        kovra_web_graphics_url(rest_of(in).c_str());
        say("ok");
    } else if (cmd == "rdp") {
        kovra_remote_desktop_addr(rest_of(in).c_str());
        say("ok");
    } else if (cmd == "need_network") {
        kovra_need_network();
        say("ok");
    } else if (cmd == "network_poll") {
        say("network_poll %d", kovra_network_poll());
    } else if (cmd == "wait_network") {
        say(wait_until([] { return kovra_network_poll() == 0; }) ? "ok" : "timeout");
    } else if (cmd == "network_done") {
        kovra_network_done();
        say("ok");
    } else if (cmd == "network_usage") {
        double sent, received;
        in >> sent >> received;
        kovra_network_usage(sent, received);
        say("ok");
    } else if (cmd == "trickle_down") {
        char name[256] = "";
        int rc = kovra_receive_trickle_down(name, sizeof(name));
        say("trickle_down %d %s", rc, name);
    } else if (cmd == "wait_checkpoint") {
        say(wait_until([] { return kovra_time_to_checkpoint() == 1; }) ? "ok" : "timeout");
    } else if (cmd == "checkpoint_completed") {
        say("checkpoint_completed %d", kovra_checkpoint_completed());
    } else if (cmd == "callback") {
        kovra_register_timer_callback(count_callback);
        say("ok");
    } else if (cmd == "wait_callback") {
        int n;
        in >> n;
        say(wait_until([&] { return callback_calls >= n; }) ? "ok" : "timeout");
    } else if (cmd == "finish" || cmd == "temp_exit") {
        // finish STATUS [notice|plain TEXT], temp_exit DELAY [notice|plain TEXT]
        int number;
        std::string kind;
        in >> number >> kind;
        std::string text = rest_of(in);
        const char* msg = kind.empty() ? nullptr : text.c_str();
        bool notice = kind == "notice";
        if (cmd == "finish") kovra_finish_message(number, msg, notice);
        say("temp_exit %d", kovra_temporary_exit(number, msg, notice));
    } else if (cmd == "spawn") {
        // A descendant for the runtime to stop, continue and terminate.
        say("spawned %d", spawn_sleeper());
    } else if (cmd == "exit") {
        int status;
        in >> status;
        kovra_exit(status);
    } else {
        say("unknown command %s", cmd.c_str());
    }
}

// The next command line. The wait for input comes back every 50 ms rather
// than blocking in read(): a thread sanitizer holds signals back while a
// thread sits in a plain read, which would keep SIGALRM from the worker.
// (Windows has no signals; there the read blocks.)
static bool next_line(std::string& line) {
    static std::string buffer;
    for (;;) {
        size_t nl = buffer.find('\n');
        if (nl != std::string::npos) {
            line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            return true;
        }
        char chunk[4096];
#ifdef _WIN32
        DWORD got = 0;
        long n = ReadFile(GetStdHandle(STD_INPUT_HANDLE), chunk, sizeof(chunk), &got, nullptr)
                     ? static_cast<long>(got)
                     : -1;
#else
        struct pollfd pfd = {0, POLLIN, 0};
        if (poll(&pfd, 1, 50) <= 0) continue;
        ssize_t n = read(0, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
#endif
        if (n <= 0) {
            line = buffer;
            buffer.clear();
            return !line.empty();
        }
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

static double option_value(const char* arg, const char* name, bool& matched) {
    size_t n = strlen(name);
    matched = strncmp(arg, name, n) == 0;
    return matched ? atof(arg + n) : 0;
}

int main(int argc, char** argv) {
    KOVRA_OPTIONS opts = {0, 1, 1, 1, 0, 0, 0, 0};
    KOVRA_RUNTIME_SEAMS seams = kovra_runtime_seams();
    if (argc == 2 && strncmp(argv[1], "--sleep=", 8) == 0) {
        kovra_sleep(atof(argv[1] + 8));
        return 0;
    }
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        bool m;
        if (strncmp(arg, "--options=", 10) == 0 && strlen(arg + 10) == 8) {
            int* flags = &opts.reserved_flag;
            for (int k = 0; k < 8; k++) flags[k] = arg[10 + k] == '1';
            continue;
        }
        double v = option_value(arg, "--giveup-ticks=", m);
        if (m) { seams.heartbeat_giveup_ticks = static_cast<int>(v); continue; }
        v = option_value(arg, "--lost-exit-ticks=", m);
        if (m) { seams.lost_client_exit_ticks = static_cast<int>(v); continue; }
        v = option_value(arg, "--pid-check-ticks=", m);
        if (m) { seams.client_check_ticks = static_cast<int>(v); continue; }
        v = option_value(arg, "--lock-wait=", m);
        if (m) { seams.lock_retry_wait = v; continue; }
        v = option_value(arg, "--finish-pause=", m);
        if (m) { seams.finish_pause = v; continue; }
        v = option_value(arg, "--suspend-poll=", m);
        if (m) { seams.suspend_poll = v; continue; }
        v = option_value(arg, "--retry-wait=", m);
        if (m) { seams.result_file_retry_wait = v; continue; }
        fprintf(stderr, "unknown option %s\n", arg);
        return 2;
    }
    set_kovra_runtime_seams(seams);

    std::string line;
    while (next_line(line)) {
        if (!line.empty()) run_command(line, opts);
    }
    return 0;
}
