// A small task program on the client runtime for the client emulator's
// tests: it "works" for a number of seconds, reports status with progress and
// network counts, sends a trickle-up, asks for uploads, announces addresses,
// reads trickle-downs, takes checkpoints into a state file, obeys suspend,
// resume, quit and abort, and ends by finishing or by asking to be restarted.
// It tells what it saw on standard output, one line per thing.
//
// Options: --work=S --finish=N --message=TEXT --notice --defer=D
// --defer-once=D (halfway through, on the first run) --reason=TEXT --quit-delay=D --trickle=VARIETY:TEXT
// --upload=NAME --upload-missing=NAME --url=URL --rdp=ADDR
// --bytes=SENT:RECEIVED --want-network --trickle-down --direct
// --giveup-ticks=N --finish-pause=S --child-cpu=S (a child that burns S s of
// CPU, waited for before the work starts)
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app_ipc.h"
#include "kovra_api.h"
#include "runtime_seams.h"
#include "str_util.h"

namespace {

// Each line is flushed as it is written, so a test reading through a pipe sees it at once and
// nothing is lost when the runtime ends the process. The attribute needs its own declaration and
// lets the compiler check arguments against the format.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vprintf(format, ap);
    va_end(ap);
    printf("\n");
    fflush(stdout);
}

// The defaults describe a run that works for 2 s and finishes with status 0. A defer value of -1
// means "not asked for", because 0 is a usable delay.
struct TASK_OPTIONS {
    double work = 2;
    int finish_status = 0;
    std::string message;
    bool notice = false;
    int defer = -1;
    int defer_once = -1;
    std::string reason;
    int quit_delay = 86400;
    std::string trickle_variety, trickle_text;
    std::vector<std::string> uploads;          // created, then asked for
    std::vector<std::string> missing_uploads;  // asked for, never created
    std::string url, rdp;
    double bytes_sent = 0, bytes_received = 0;
    bool want_network = false;
    bool trickle_down = false;
    bool direct = false;
    double child_cpu = 0;
};

// What survives a restart, in "emulated_task_state".
struct STATE {
    double work = 0;
    int runs = 0;
    int deferred = 0;
};

// A relative path: a restarted task finds its state only when started in the same directory.
const char kStateFile[] = "emulated_task_state";

// With a missing or empty file the reads fail and leave the zeros in place, so a first run starts
// from nothing without a special case.
STATE read_state() {
    STATE s;
    std::ifstream in(kStateFile);
    in >> s.work >> s.runs >> s.deferred;
    return s;
}

// The field order must match read_state. The stream closes on return, so the data has been handed
// to the system before the caller reports a checkpoint. Default precision keeps six significant
// digits: 12.3456789 is stored as 12.3457.
void write_state(const STATE& s) {
    std::ofstream out(kStateFile, std::ios::trunc);
    out << s.work << " " << s.runs << " " << s.deferred << "\n";
}

// Matches a prefix that includes the "=", so "--defer=" does not catch "--defer-once=5". On a
// mismatch `value` is left alone; "--work=" alone matches with an empty value.
bool value_of(const char* arg, const char* name, std::string& value) {
    size_t n = strlen(name);
    if (strncmp(arg, name, n) != 0) return false;
    value = arg + n;
    return true;
}

bool parse_options(int argc, char** argv, TASK_OPTIONS& o, KOVRA_RUNTIME_SEAMS& seams) {
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        std::string v;
        if (value_of(a, "--work=", v)) o.work = atof(v.c_str());
        else if (value_of(a, "--finish=", v)) o.finish_status = atoi(v.c_str());
        else if (value_of(a, "--message=", v)) o.message = v;
        else if (strcmp(a, "--notice") == 0) o.notice = true;
        else if (value_of(a, "--defer=", v)) o.defer = atoi(v.c_str());
        else if (value_of(a, "--defer-once=", v)) o.defer_once = atoi(v.c_str());
        else if (value_of(a, "--reason=", v)) o.reason = v;
        else if (value_of(a, "--quit-delay=", v)) o.quit_delay = atoi(v.c_str());
        else if (value_of(a, "--trickle=", v)) {
            size_t colon = v.find(':');
            o.trickle_variety = v.substr(0, colon);
            o.trickle_text = colon == std::string::npos ? "" : v.substr(colon + 1);
        } else if (value_of(a, "--upload=", v)) o.uploads.push_back(v);
        else if (value_of(a, "--upload-missing=", v)) o.missing_uploads.push_back(v);
        else if (value_of(a, "--url=", v)) o.url = v;
        else if (value_of(a, "--rdp=", v)) o.rdp = v;
        else if (value_of(a, "--bytes=", v)) {
            if (sscanf(v.c_str(), "%lf:%lf", &o.bytes_sent, &o.bytes_received) != 2) return false;
        } else if (strcmp(a, "--want-network") == 0) o.want_network = true;
        else if (strcmp(a, "--trickle-down") == 0) o.trickle_down = true;
        else if (strcmp(a, "--direct") == 0) o.direct = true;
        else if (value_of(a, "--giveup-ticks=", v)) seams.heartbeat_giveup_ticks = atoi(v.c_str());
        else if (value_of(a, "--finish-pause=", v)) seams.finish_pause = atof(v.c_str());
        else if (value_of(a, "--child-cpu=", v)) o.child_cpu = atof(v.c_str());
        else {
            fprintf(stderr, "emulated_task: unknown option %s\n", a);
            return false;
        }
    }
    return true;
}

#ifdef _WIN32
double own_cpu_seconds() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    auto seconds = [](const FILETIME& t) {
        return ((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return seconds(user) + seconds(kernel);
}

// Spends `seconds` of CPU in a child process (this program again, with
// --burn=S: there is no fork) and waits for it.
void burn_in_child(double seconds) {
    wchar_t self[32768];
    DWORD n = GetModuleFileNameW(nullptr, self, 32768);
    if (n == 0 || n >= 32768) return;
    std::wstring line = L"\"" + std::wstring(self, n) + L"\" --burn=" + std::to_wstring(seconds);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(self, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return;
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}
#else
double own_cpu_seconds() {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// Spends `seconds` of CPU in a child process and waits for it.
void burn_in_child(double seconds) {
    pid_t pid = fork();
    if (pid == 0) {
        volatile unsigned long spin = 0;
        while (own_cpu_seconds() < seconds) spin = spin + 1;
        _exit(0);
    }
    if (pid > 0) waitpid(pid, nullptr, 0);
}
#endif

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // Trailing line ends are cut so that the text fits on one line of output; a file that cannot
    // be opened gives an empty string.
    std::string s = ss.str();
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Lines end with LF, as the tests that read its output expect on every platform.
    _setmode(_fileno(stdout), _O_BINARY);
    // The child of --child-cpu.
    if (argc == 2 && strncmp(argv[1], "--burn=", 7) == 0) {
        double seconds = atof(argv[1] + 7);
        volatile unsigned long spin = 0;
        while (own_cpu_seconds() < seconds) spin = spin + 1;
        return 0;
    }
#endif
    TASK_OPTIONS o;
    KOVRA_RUNTIME_SEAMS seams = kovra_runtime_seams();
    if (!parse_options(argc, argv, o, seams)) return 2;
    set_kovra_runtime_seams(seams);

    // As the VM driver runs: the program acts on the client's requests and
    // reports its own status, unless --direct leaves both to the runtime.
    KOVRA_OPTIONS opts = {0, 1, 1, 1, 0, 0, 0, 0};
    if (o.direct) opts.report_status = opts.act_directly = 1;
    int rc = kovra_init_options(&opts);
    if (rc) {
        say("init failed %d", rc);
        return 1;
    }
    APP_INIT_DATA aid;
    kovra_get_init_data(aid);
    say("init standalone=%d wu_cpu_time=%g starting_elapsed_time=%g checkpoint_period=%g slot=%d",
        kovra_is_standalone(), aid.wu_cpu_time, aid.starting_elapsed_time, aid.checkpoint_period,
        aid.slot);

    if (o.child_cpu > 0) {
        burn_in_child(o.child_cpu);
        say("child burned %.1f s of CPU", o.child_cpu);
    }

    STATE state = read_state();
    state.runs++;
    if (state.work > 0) say("resumed from checkpoint at work %.1f", state.work);
    double checkpoint_work = state.work;
    // --work is the whole task's work, over all its runs.
    const double total = o.work > 0.1 ? o.work : 0.1;
    bool defer_midway = o.defer_once >= 0 && !state.deferred;

    if (!o.trickle_variety.empty()) {
        say("trickle %d", kovra_send_trickle_up(o.trickle_variety.c_str(), o.trickle_text.c_str()));
    }
    std::vector<std::string> awaited;
    for (std::string name : o.uploads) {
        std::ofstream(name) << "output of the emulated task\n";
        say("upload request %s %d", name.c_str(), kovra_upload_file(name));
        awaited.push_back(name);
    }
    for (std::string name : o.missing_uploads) {
        say("upload request %s %d", name.c_str(), kovra_upload_file(name));
        awaited.push_back(name);
    }
    if (!o.url.empty()) kovra_web_graphics_url(o.url.c_str());
    if (!o.rdp.empty()) kovra_remote_desktop_addr(o.rdp.c_str());
    if (o.want_network) kovra_need_network();
    bool network_waiting = o.want_network;

    bool was_suspended = false;
    bool network_was_suspended = false;
    bool report_due = false;
    int tick = 0;
    double last = dtime();
    for (;;) {
        kovra_sleep(0.1);
        tick++;
        double now = dtime();
        double step = now - last;
        last = now;

        if (kovra_status.network_suspended != network_was_suspended) {
            network_was_suspended = kovra_status.network_suspended;
            say(network_was_suspended ? "network suspended" : "network resumed");
        }
        if (!o.direct) {
            if (kovra_status.abort_request) {
                say("abort");
                kovra_finish(194);
            }
            if (kovra_status.quit_request || kovra_status.no_heartbeat) {
                say(kovra_status.quit_request ? "quit" : "lost client");
                write_state(state);
                kovra_temporary_exit(o.quit_delay);
            }
            if (kovra_status.suspended != was_suspended) {
                was_suspended = kovra_status.suspended;
                say(was_suspended ? "suspended" : "resumed");
            }
            if (kovra_status.reread_app_info) {
                kovra_status.reread_app_info = 0;
                kovra_parse_init_data_file();
                kovra_get_init_data(aid);
                say("reread checkpoint_period=%g", aid.checkpoint_period);
            }
            if (was_suspended) continue;
        }
        state.work += step;

        for (auto it = awaited.begin(); it != awaited.end();) {
            int status = kovra_upload_status(*it);
            if (status == -161) {
                ++it;
                continue;
            }
            say("upload %s status %d", it->c_str(), status);
            it = awaited.erase(it);
        }
        if (network_waiting && kovra_network_poll() == 0) {
            network_waiting = false;
            kovra_network_done();
            say("network granted");
        }
        if (o.trickle_down) {
            char name[256];
            if (kovra_receive_trickle_down(name, sizeof(name)) == 1) {
                say("trickle_down %s: %s", name, file_text(name).c_str());
                unlink(name);
            }
        }

        double done = state.work / total;
        if (done > 1) done = 1;
        double sent = o.bytes_sent * done, received = o.bytes_received * done;
        if (o.direct) {
            kovra_fraction_done(done);
            kovra_network_usage(sent, received);
        }
        if (kovra_time_to_checkpoint()) {
            write_state(state);
            checkpoint_work = state.work;
            kovra_checkpoint_completed();
            say("checkpoint work=%.1f", state.work);
            report_due = true;  // the client learns of the checkpoint at once
        }
        if (tick % 10 == 0) report_due = true;
        // A report the client has not made room for yet goes out on a later tick.
        if (!o.direct && report_due &&
            kovra_report_app_status_aux(state.work, checkpoint_work, done, 0, sent, received) == 0) {
            report_due = false;
        }

        if (state.work >= total || (defer_midway && state.work >= total / 2)) break;
    }

    if (!defer_midway) say("done");
    if (o.defer >= 0 || defer_midway) {
        state.deferred = 1;
        write_state(state);
        int delay = o.defer >= 0 ? o.defer : o.defer_once;
        const char* reason = o.reason.empty() ? nullptr : o.reason.c_str();
        say("temporary exit %d", kovra_temporary_exit(delay, reason, o.notice));
        return 1;
    }
    write_state(state);
    kovra_finish_message(o.finish_status, o.message.empty() ? nullptr : o.message.c_str(), o.notice);
}
