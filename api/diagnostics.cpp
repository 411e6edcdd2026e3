// Diagnostics: standard-stream logs in the slot directory, their archives and
// size bound, trace lines, the end of a crash report, and the crash-report
// values taken from the task file. Installing the crash handlers is the
// platform's (diagnostics_posix.cpp, diagnostics_windows.cpp).

#include "diagnostics.h"

#include "backtrace.h"
#include "crash_report.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "error_numbers.h"
#include "filesys.h"
#include "tag_helpers.h"

namespace {

// Points the standard streams at log files and turns a fatal signal into a crash report.
// diagnostics_init must come first: it stores the flags, builds the log names, copies old logs,
// reopens the streams, installs the handlers and then reads the task file. After that kovra_trace
// adds every line it prints to a tracked size, and diagnostics_cycle_logs compares that size with
// the limit to decide when to archive and truncate. Both hold size_mutex while they do so.
// kovra_catch_signal takes no lock and prints through write(2) alone.
std::atomic<bool> diagnostics_initialized{false};
// Zero until diagnostics_init stores its argument, so kovra_trace prints nothing and
// diagnostics_cycle_logs does nothing before then.
int flags = 0;
char stdout_log[1024];
char stdout_archive[1024];
char stderr_log[1024];
char stderr_archive[1024];
char kovra_dir[1024];
char kovra_install_dir[1024];
bool kovra_proxy_enabled = false;
char kovra_proxy[256];
char symstore[256];
FILE* stderr_file = nullptr;
FILE* stdout_file = nullptr;
// Counted, not measured: a redirected log starts at its size on disk, and kovra_trace adds the
// bytes it prints. Text written to the stream by other code is not in the count.
double stderr_file_size = 0;
double stdout_file_size = 0;
// Limits in bytes: 2048 * 1024 = 2097152 for each log until diagnostics_set_max_file_sizes changes
// them.
double max_stderr_file_size = 2048 * 1024;
double max_stdout_file_size = 2048 * 1024;
// Read by the signal handler; a plain int store is atomic enough for it.
volatile sig_atomic_t signal_exit_code = DIAG_SIGNAL_EXIT_CODE;
std::atomic<bool> aborted_via_gui{false};

// Serialises the tracked log sizes between trace lines and log cycling,
// which may run on different threads.
std::mutex size_mutex;

// "<dir>/<name><ext>", or "<name><ext>" without a directory, cut to fit.
void log_path(char (&out)[1024], const char* dir, const char* name, const char* ext) {
    int n = dir ? snprintf(out, sizeof(out), "%s/%s%s", dir, name, ext)
                : snprintf(out, sizeof(out), "%s%s", name, ext);
    if (n < 0) out[0] = 0;
}

// A log whose size cannot be read, such as one that does not exist yet, counts as empty.
double current_size(const char* path) {
    double size = 0;
    if (file_size(path, size)) return 0;
    return size;
}

// Points `stream` at `path` opened with `mode`. The file is tried first on its
// own so that a log that cannot be opened leaves the stream as it was (a failed
// freopen would close it). Null on failure.
FILE* reopen(const char* path, const char* mode, FILE* stream) {
    // With mode "w" this probe already empties the file, so anything worth keeping must be
    // archived before reopen is called.
    FILE* probe = fopen(path, mode);
    if (!probe) return nullptr;
    fclose(probe);
    return freopen(path, mode, stream);
}

// Fills kovra_dir, symstore and the proxy from the task file's lines.
void read_task_file() {
    // Looked at, never waited on: a FIFO in its place would hold the task
    // before its first line (the task-file read says so).
    FILE* f = kovra_fopen_regular("init_data.xml", nullptr);
    if (!f) return;
    char line[256];
    char proxy_host[256] = "";
    int proxy_port = 0;
    const char* port_tag = "<http_server_port>";
    while (fgets(line, sizeof(line), f)) {
        if (strstr(line, "</app_init_data>")) break;
        if (parse_str(line, "<kovra_dir>", kovra_dir, sizeof(kovra_dir))) continue;
        if (parse_str(line, "<symstore>", symstore, sizeof(symstore))) continue;
        if (strstr(line, "<use_http_proxy/>")) {
            kovra_proxy_enabled = true;
            continue;
        }
        if (parse_str(line, "<http_server_name>", proxy_host, sizeof(proxy_host))) continue;
        if (const char* p = strstr(line, port_tag)) {
            const char* start = p + strlen(port_tag);
            char* end;
            errno = 0;
            long port = strtol(start, &end, 10);
            if (errno == 0 && end != start) proxy_port = static_cast<int>(port);
        }
    }
    fclose(f);
    if (kovra_proxy_enabled) {
        // Cut to the buffer, as every name of the task file is.
        if (snprintf(kovra_proxy, sizeof(kovra_proxy), "%s:%d", proxy_host, proxy_port) < 0) {
            kovra_proxy[0] = 0;
        }
    }
}

// Signal-handler output: write(2) only.
void put(const char* s) { kovra_signal_safe_put(s); }

// Cycles one log if its tracked size is over its limit; 0 or -108.
int cycle_one(FILE*& file, FILE* stream, double& size, double limit, const char* log,
              const char* archive) {
    // A log exactly at its limit is left alone; only one byte more triggers the cycle.
    if (size <= limit) return 0;
    if (!file) return ERR_FOPEN;
    // Text still in the stdio buffer must reach the file before the copy, or the archive would
    // lack its end.
    fflush(stream);
    kovra_copy(log, archive);
    size = 0;
    FILE* f = reopen(log, "w", stream);
    if (!f) return ERR_FOPEN;
    file = f;
    setbuf(stream, nullptr);
    return 0;
}

}  // namespace

int kovra_init_diagnostics(int f) {
    return diagnostics_init(f | DIAG_TASK, "stdout", "stderr");
}

int kovra_init_graphics_diagnostics(int f) {
    return diagnostics_init(f | DIAG_TASK, "stdoutgfx", "stderrgfx");
}

int diagnostics_init(int f, const char* stdout_name, const char* stderr_name) {
    // The exchange lets a single caller through even when two threads arrive together. The flag
    // stays set when a later step fails, so another attempt needs diagnostics_finish first.
    if (diagnostics_initialized.exchange(true)) return ERR_INVALID_PARAM;
    flags = f;
    stdout_log[0] = stdout_archive[0] = stderr_log[0] = stderr_archive[0] = 0;
    kovra_dir[0] = kovra_install_dir[0] = kovra_proxy[0] = symstore[0] = 0;
    kovra_proxy_enabled = false;

    // One flag appends to the log and the other truncates it, so a stream can have only one of
    // them.
    if ((f & DIAG_REDIRECT_STDERR) && (f & DIAG_OVERWRITE_STDERR)) return ERR_INVALID_PARAM;
    if ((f & DIAG_REDIRECT_STDOUT) && (f & DIAG_OVERWRITE_STDOUT)) return ERR_INVALID_PARAM;

    if (f & DIAG_PER_USER_DIR) {
        const char* home = getenv("HOME");
        char dir[1024];
        snprintf(dir, sizeof(dir), "%s/Library/Application Support/KOVRA", home ? home : "");
        if (!is_dir(dir)) kovra_mkdir(dir);
        log_path(stdout_log, dir, stdout_name, ".txt");
        log_path(stdout_archive, dir, stdout_name, ".old");
        log_path(stderr_log, dir, stderr_name, ".txt");
        log_path(stderr_archive, dir, stderr_name, ".old");
    } else {
        log_path(stdout_log, nullptr, stdout_name, ".txt");
        log_path(stdout_archive, nullptr, stdout_name, ".old");
        log_path(stderr_log, nullptr, stderr_name, ".txt");
        log_path(stderr_archive, nullptr, stderr_name, ".old");
    }

    // Has to happen before the streams are reopened, since overwrite mode truncates the log. The
    // result is ignored, so a first run with no old log still goes on.
    if (f & DIAG_ARCHIVE_STDERR) kovra_copy(stderr_log, stderr_archive);
    if (f & DIAG_ARCHIVE_STDOUT) kovra_copy(stdout_log, stdout_archive);

    {
        std::lock_guard<std::mutex> lock(size_mutex);
        if (f & DIAG_REDIRECT_STDERR) {
            // Taken before appending, so text left by earlier runs counts towards the limit.
            stderr_file_size = current_size(stderr_log);
            fflush(stderr);
            stderr_file = reopen(stderr_log, "a", stderr);
            if (!stderr_file) return ERR_FOPEN;
            // Unbuffered, so each message reaches the log at once and is not lost when the signal
            // handler leaves through _exit, which flushes no stdio buffers.
            setbuf(stderr, nullptr);
        }
        if (f & DIAG_OVERWRITE_STDERR) {
            fflush(stderr);
            stderr_file = reopen(stderr_log, "w", stderr);
            if (!stderr_file) return ERR_FOPEN;
            setbuf(stderr, nullptr);
        }
        if (f & DIAG_REDIRECT_STDOUT) {
            stdout_file_size = current_size(stdout_log);
            fflush(stdout);
            stdout_file = reopen(stdout_log, "a", stdout);
            if (!stdout_file) return ERR_FOPEN;
        }
        if (f & DIAG_OVERWRITE_STDOUT) {
            fflush(stdout);
            stdout_file = reopen(stdout_log, "w", stdout);
            if (!stdout_file) return ERR_FOPEN;
        }
    }

    // Comes after the streams point at their logs; any error return above leaves the handlers
    // uninstalled.
    kovra_install_signal_handlers();

    // A missing task file is not an error: the values stay empty and the proxy stays off.
    if (f & DIAG_TASK) read_task_file();
    return 0;
}

// Clears only the flag that blocks a new diagnostics_init. The trace flags, streams and handlers
// remain, so kovra_trace still writes afterwards.
int diagnostics_finish() {
    diagnostics_initialized = false;
    return 0;
}

int kovra_finish_diag() { return diagnostics_finish(); }

// Holding the lock throughout keeps trace lines from landing between the copy and the truncation.
// Only logs opened with a redirect flag are cycled, not overwritten ones, and a failure on
// standard error returns before standard output is looked at.
int diagnostics_cycle_logs() {
    std::lock_guard<std::mutex> lock(size_mutex);
    if (flags & DIAG_REDIRECT_STDERR) {
        int retval = cycle_one(stderr_file, stderr, stderr_file_size, max_stderr_file_size,
                               stderr_log, stderr_archive);
        if (retval) return retval;
    }
    if (flags & DIAG_REDIRECT_STDOUT) {
        int retval = cycle_one(stdout_file, stdout, stdout_file_size, max_stdout_file_size,
                               stdout_log, stdout_archive);
        if (retval) return retval;
    }
    return 0;
}

void diagnostics_set_max_file_sizes(int stdout_limit, int stderr_limit) {
    std::lock_guard<std::mutex> lock(size_mutex);
    if (stdout_limit) max_stdout_file_size = stdout_limit;
    if (stderr_limit) max_stderr_file_size = stderr_limit;
}

void set_signal_exit_code(int code) { signal_exit_code = code; }

namespace {

// Written only outside the handler, before a crash; the handler writes it as it is.
char crash_note[512];
volatile sig_atomic_t crash_note_set = 0;

}  // namespace

void kovra_set_crash_note(const char* line) {
    // Cleared while the text is replaced, so a handler that sees zero skips the note.
    crash_note_set = 0;
    snprintf(crash_note, sizeof crash_note, "%s", line ? line : "");
    crash_note_set = crash_note[0] != 0;
}

void kovra_end_crash_report() {
    kovra_print_backtrace();
    put("\nExiting...\n");
    if (crash_note_set) put(crash_note);
    _exit(signal_exit_code);
}

void kovra_trace(const char* format, ...) {
    int f = flags;
    if (!(f & (DIAG_TRACE_TO_STDERR | DIAG_TRACE_TO_STDOUT))) return;
    char when[64];
    time_t now = time(nullptr);
    char tbuf[64];
    if (!ctime_r(&now, tbuf)) tbuf[0] = 0;
    snprintf(when, sizeof(when), "%s", tbuf);
    // ctime_r ends its text with a newline, which would split the trace line.
    if (char* nl = strchr(when, '\n')) *nl = 0;
    char msg[4096];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 4095 characters. Formatting is done before the lock is taken,
    // which keeps the locked part short.
    vsnprintf(msg, sizeof(msg), format, args);
    va_end(args);

    std::lock_guard<std::mutex> lock(size_mutex);
    if (f & DIAG_TRACE_TO_STDERR) {
        int n = fprintf(stderr, "[%s] TRACE: %s\n", when, msg);
        // fprintf returns the length of the whole line, timestamp included, or a negative value on
        // failure, which must not shrink the size.
        if (n > 0) stderr_file_size += n;
    }
    if (f & DIAG_TRACE_TO_STDOUT) {
        int n = fprintf(stdout, "[%s] TRACE: %s\n", when, msg);
        if (n > 0) stdout_file_size += n;
    }
}

void kovra_info(const char*, ...) {}

bool diagnostics_is_initialized() { return diagnostics_initialized; }
// Gives the matching bits rather than 0 or 1: a set DIAG_TRACE_TO_STDERR comes back as 512.
int diagnostics_is_flag_set(int mask) { return flags & mask; }
// This and the other string getters return static buffers: callers must not free them, and the
// next diagnostics_init empties them.
const char* diagnostics_get_kovra_dir() { return kovra_dir; }
const char* diagnostics_get_kovra_install_dir() { return kovra_install_dir; }
const char* diagnostics_get_symstore() { return symstore; }

// A value from the task file wins, and so does the first one set here.
int diagnostics_set_symstore(const char* s) {
    if (!symstore[0]) snprintf(symstore, sizeof(symstore), "%s", s);
    return 0;
}

bool diagnostics_is_proxy_enabled() { return kovra_proxy_enabled; }
const char* diagnostics_get_proxy() { return kovra_proxy; }

int diagnostics_set_aborted_via_gui() {
    aborted_via_gui = true;
    return 0;
}

// diagnostics_init does not reset this, so once set it holds for the life of the process.
bool diagnostics_is_aborted_via_gui() { return aborted_via_gui; }
int diagnostics_trace_to_debugger(const char*) { return 0; }
