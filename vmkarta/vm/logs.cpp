// VirtualBox's logs as VM control sees them: copies kept in the slot
// directory and read back (whole or their tail), the dump of all logs into
// standard error, the relay of the guest's own log lines, the failure
// signatures searched in the VM log.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "error_numbers.h"
#include "job/log.h"
#include "job/slot_io.h"
#include "job/slot_writes.h"
#include "str_util.h"
#include "vm/control.h"
#include "vm/log_mirror.h"

namespace {

// A tail this close to the limit was probably cut inside a line.
const long long TAIL_SLACK = 115;

const unsigned int DUMP_TAIL_LEN = 8192;
const unsigned int GUEST_LOG_TAIL_LEN = 16384;
// The VM log's tail that the monitoring poll keeps for the failure checks.
const unsigned int VM_LOG_TAIL_LEN = 8192;

// Reads the last `max_len` bytes of `path` (all of it when 0) into `raw`, as
// they are, NUL bytes included: one open, one status call and one read. A
// file that cannot be looked at: -161; one that cannot be opened: -108 with
// `raw` empty; else 0.
int read_raw_tail(const char* path, size_t max_len, std::string& raw) {
    raw.clear();
    int fd = slot_open(path, O_RDONLY);
    if (fd < 0) {
        SLOT_FILE_FACTS sb;
        return !slot_stat(path, sb) ? ERR_NOT_FOUND : ERR_FOPEN;
    }
    SLOT_FILE_FACTS sb;
    if (!slot_fstat(fd, sb)) {
        close(fd);
        return ERR_NOT_FOUND;
    }
    size_t size = sb.size > 0 ? size_t(sb.size) : 0;
    size_t want = max_len && size > max_len ? max_len : size;
    long long at = (long long)(size - want);
    raw.resize(want);
    size_t got = 0;
    while (got < want) {
        long long n = slot_pread(fd, &raw[got], want - got, at + (long long)got);
        if (n <= 0) break;
        got += size_t(n);
    }
    raw.resize(got);
    close(fd);
    return 0;
}

// The text of a read of `raw`'s file as a C string: its last `max_len` bytes
// (all with 0), up to the first NUL byte, and with `tail` starting at a line
// start when the text is long enough to have been cut inside a line.
std::string shape_log_text(const std::string& raw, bool tail, size_t max_len) {
    size_t from = max_len && raw.size() > max_len ? raw.size() - max_len : 0;
    size_t len = raw.size() - from;
    const char* nul = static_cast<const char*>(memchr(raw.data() + from, 0, len));
    if (nul) len = size_t(nul - (raw.data() + from));
    if (tail && (long long)len >= (long long)max_len - TAIL_SLACK) {
        size_t eol = raw.find('\n', from);
        size_t skip = eol == std::string::npos || eol >= from + len ? len : eol + 1 - from;
        from += skip;
        len -= skip;
    }
    return raw.substr(from, len);
}

// Reads `path` into `log` (its last `max_len` bytes with `tail`, starting at a
// line start). A missing file leaves `log` as it was: -161; else 0.
int read_log_text(const char* path, std::string& log, bool tail, unsigned int max_len) {
    std::string raw;
    if (read_raw_tail(path, tail ? max_len : 0, raw) == ERR_NOT_FOUND) return ERR_NOT_FOUND;
    log = shape_log_text(raw, tail, tail ? max_len : 0);
    return 0;
}

// Refreshes `mirror`, whose copy is `copy`. Only a copy that cannot be
// written is said, once (slot_writes.h); a missing source is the normal state
// before the VM's first start. The sync's result.
int refresh_copy(LOG_MIRROR& mirror, const char* copy) {  // `copy`: the file's name, as said
    int retval = mirror.sync();
    if (mirror.last_write_error()) {
        report_slot_write(copy, mirror.last_write_error());
    } else if (mirror.last_bytes_copied() > 0) {
        report_slot_write(copy, 0);
    }
    return retval;
}

// How much of a line find_in_vm_log keeps.
const size_t FOUND_LINE_KEEP = 256;

// Appends to `rest` the bytes of [p, end) up to a newline or a NUL byte,
// leading white space dropped and at most FOUND_LINE_KEEP kept; true when
// the line ended there.
bool take_line(const char* p, const char* end, std::string& rest) {
    for (; p < end; p++) {
        if (*p == '\n' || *p == '\0') return true;
        if (rest.empty() && is_ascii_space(static_cast<unsigned char>(*p))) continue;
        if (rest.size() < FOUND_LINE_KEEP) rest += *p;
    }
    return false;
}

// The whole-log search of find_in_vm_log over the file at `path`. Like a
// whole read into a C string, the text ends at the first NUL byte.
int find_in_file(const char* path, const std::string& marker, std::string& rest) {
    rest.clear();
    int fd = slot_open(path, O_RDONLY);
    if (fd < 0) return ERR_NOT_FOUND;
    std::string window;  // the unsearched end of the last piece, then the new one
    char buf[65536];
    bool found = false;
    int retval = ERR_NOT_FOUND;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (found) {
            if (take_line(buf, buf + n, rest)) break;
            continue;
        }
        const char* nul = static_cast<const char*>(memchr(buf, 0, size_t(n)));
        window.append(buf, nul ? size_t(nul - buf) : size_t(n));
        size_t at = window.find(marker);
        if (at != std::string::npos) {
            found = true;
            retval = 0;
            const char* after = window.data() + at + marker.size();
            if (take_line(after, window.data() + window.size(), rest) || nul) break;
            continue;
        }
        if (nul) break;
        // Keeps what could be the start of a marker cut by the piece's end.
        if (window.size() >= marker.size()) window.erase(0, window.size() - marker.size() + 1);
    }
    close(fd);
    strip_whitespace(rest);
    return retval;
}

bool contains_any(const std::string& text, std::initializer_list<const char*> needles) {
    for (const char* n : needles) {
        if (text.find(n) != std::string::npos) return true;
    }
    return false;
}

// True when the VM log's kept tail or what the last "startvm" printed holds
// any of `needles`: a VM whose process ends before it writes its log leaves
// the reason in startvm's output alone.
bool start_failure_shows(const VBOX_BASE& vm, std::initializer_list<const char*> needles) {
    return contains_any(vm.vm_log, needles) || contains_any(vm.start_output, needles);
}

// Reads the "%d:%d:%d.%d" time stamp at `p` as sscanf would: each number in
// base 10 after optional white space and a sign. The white space never runs
// past the line's end, as the line holds "Guest Log:" further on.
bool read_timestamp(const char* p, VBOX_TIMESTAMP& t) {
    int* fields[4] = {&t.hours, &t.minutes, &t.seconds, &t.fraction};
    const char separators[4] = {':', ':', '.', 0};
    for (int i = 0; i < 4; i++) {
        char* end;
        long value = strtol(p, &end, 10);
        if (end == p) return false;
        *fields[i] = int(value);
        p = end;
        if (separators[i]) {
            if (*p != separators[i]) return false;
            p++;
        }
    }
    return true;
}

bool is_later(const VBOX_TIMESTAMP& a, const VBOX_TIMESTAMP& b) {
    if (a.hours != b.hours) return a.hours > b.hours;
    if (a.minutes != b.minutes) return a.minutes > b.minutes;
    if (a.seconds != b.seconds) return a.seconds > b.seconds;
    return a.fraction > b.fraction;
}

}  // namespace

LOG_MIRROR& VBOX_BASE::mirror_for(const std::string& source, const std::string& copy) {
    std::unique_ptr<LOG_MIRROR>& m = log_mirrors[std::make_pair(source, copy)];
    // Each keeps the longest tail a reader takes, the relay's, so that the
    // poll reads its tail from memory.
    if (!m) m.reset(new LOG_MIRROR(source, own_file(copy), GUEST_LOG_TAIL_LEN));
    return *m;
}

int VBOX_BASE::read_mirrored_log(const std::string& source, const char* copy, std::string& log,
                                 bool tail, unsigned int max_len) {
    // A failed refresh is not reported further: whatever copy exists is read.
    refresh_copy(mirror_for(source, copy), copy);
    read_log_text(own_file(copy).c_str(), log, tail, max_len);
    return 0;
}

int VBOX_BASE::get_system_log(std::string& log, bool tail, unsigned int max_len) {
    return read_mirrored_log(virtualbox_home_directory + "/VBoxSVC.log", "VBoxSVC.log", log, tail,
                             max_len);
}

int VBOX_BASE::get_vm_log(std::string& log, bool tail, unsigned int max_len) {
    return read_mirrored_log(vm_folder_file("Logs/VBox.log"), "VBox.log", log, tail, max_len);
}

int VBOX_BASE::find_in_vm_log(const char* marker, std::string& rest) {
    // A failed refresh is not reported further: whatever copy exists is searched.
    refresh_copy(mirror_for(vm_folder_file("Logs/VBox.log"), "VBox.log"), "VBox.log");
    return find_in_file(own_file("VBox.log").c_str(), marker, rest);
}

int VBOX_BASE::get_startup_log(std::string& log, bool tail, unsigned int max_len) {
    return read_mirrored_log(vm_folder_file("Logs/VBoxStartup.log"), "VBoxStartup.log", log, tail,
                             max_len);
}

int VBOX_BASE::get_trace_log(std::string& log, bool tail, unsigned int max_len) {
    return read_log_text(own_file("vbox_trace.txt").c_str(), log, tail, max_len);
}

void VBOX_BASE::dump_hypervisor_logs(bool include_startup) {
    std::string system_log, vm_log_text, startup_log, trace_log;
    unsigned long exit_code = 0;
    get_system_log(system_log, true, DUMP_TAIL_LEN);
    get_vm_log(vm_log_text, true, DUMP_TAIL_LEN);
    get_startup_log(startup_log, true, DUMP_TAIL_LEN);
    get_trace_log(trace_log, true, DUMP_TAIL_LEN);
    get_vm_exit_code(exit_code);

    if (include_startup && !vm_started) {
        fprintf(surroundings.log,
                "\n    Hypervisor System Log:\n\n%s\n    VM Execution Log:\n\n%s\n"
                "    VM Startup Log:\n\n%s\n    VM Trace Log:\n\n%s",
                system_log.c_str(), vm_log_text.c_str(), startup_log.c_str(), trace_log.c_str());
    } else {
        fprintf(surroundings.log,
                "\n    Hypervisor System Log:\n\n%s\n    VM Execution Log:\n\n%s\n"
                "    VM Trace Log:\n\n%s",
                system_log.c_str(), vm_log_text.c_str(), trace_log.c_str());
    }
    if (exit_code) {
        fprintf(surroundings.log, "\n    VM Exit Code: %d (0x%x)\n\n", int(exit_code), unsigned(exit_code));
    }
    fflush(surroundings.log);
}

void VBOX_BASE::dump_vmguestlog_entries() {
    std::string log;
    get_vm_log(log, true, GUEST_LOG_TAIL_LEN);
    relay_guest_lines(log);
}

void VBOX_BASE::poll_vm_log(bool keep_tail) {
    // One refresh and one read serve both: the failure checks' tail is the
    // end of the relay's.
    LOG_MIRROR& mirror = mirror_for(vm_folder_file("Logs/VBox.log"), "VBox.log");
    int synced = refresh_copy(mirror, "VBox.log");
    // A copy that the refresh found as the last transfer left it still holds
    // what the last read saw: a VM log that did not change costs no read.
    POLLED_VM_LOG& last = polled_vm_log;
    if (!(last.known && synced == 0 && mirror.last_found_current() &&
          last.transfers == mirror.transfers())) {
        last.known = false;
        std::string raw;
        // The mirror kept the end of what it wrote; only a copy it did not
        // write itself (or a refresh that failed) is read from the file.
        const std::string* kept = synced == 0 ? mirror.copied_tail() : nullptr;
        if (!kept && read_raw_tail(own_file("VBox.log").c_str(), GUEST_LOG_TAIL_LEN, raw) ==
                         ERR_NOT_FOUND) {
            relay_guest_lines(std::string());
            return;
        }
        const std::string& text = kept ? *kept : raw;
        last.tail = shape_log_text(text, true, VM_LOG_TAIL_LEN);
        last.relay = shape_log_text(text, true, GUEST_LOG_TAIL_LEN);
        last.known = synced == 0;
        last.transfers = mirror.transfers();
    }
    if (keep_tail) vm_log = last.tail;
    relay_guest_lines(last.relay);
}

void VBOX_BASE::relay_guest_lines(const std::string& log) {
    // Read in place: this runs on every poll, over the whole tail, so the
    // search goes from one guest mark to the next rather than line by line.
    static const char GUEST_MARK[] = "Guest Log:";
    const char* text = log.c_str();
    for (size_t from = 0, at; (at = log.find(GUEST_MARK, from)) != std::string::npos;) {
        // Only a complete line is relayed; the mark is the first in its line,
        // as the lines before it had none.
        size_t eol = log.find('\n', at);
        if (eol == std::string::npos) break;
        from = eol + 1;
        const char* guest = text + at;
        const char* line = guest;
        while (line > text && line[-1] != '\n') line--;
        // A log written on Windows ends its lines with CRLF; the CR is not relayed.
        const char* line_end = text + eol;
        if (line_end > line && line_end[-1] == '\r') line_end--;
        VBOX_TIMESTAMP stamp;
        // A line whose start is no time stamp cannot be ordered against the
        // lines already relayed; it is passed over rather than repeated on
        // every poll.
        if (!read_timestamp(line, stamp)) continue;
        if (!is_later(stamp, vm_log_timestamp)) continue;
        vm_log_timestamp = stamp;
        log_line("%.*s", int(line_end - guest), guest);
    }
}

bool VBOX_BASE::is_logged_failure_vm_extensions_disabled() {
    // The last three are the texts VirtualBox 5.0 and later give an Intel
    // host whose BIOS switched VT-x off.
    return start_failure_shows(*this, {"VERR_VMX_MSR_LOCKED_OR_DISABLED", "VERR_SVM_DISABLED",
                                       "VERR_VMX_MSR_VMXON_DISABLED", "VERR_VMX_MSR_SMX_VMXON_DISABLED",
                                       "VERR_VMX_MSR_ALL_VMX_DISABLED", "VERR_VMX_MSR_VMX_DISABLED",
                                       "VERR_VMX_MSR_LOCKING_FAILED"});
}

bool VBOX_BASE::is_logged_failure_vm_extensions_in_use() {
    // KVM holding VT-x ("VT-x is being used by another hypervisor", "can't
    // operate in VMX root mode") or AMD-V ("can't enable the AMD-V extension").
    return start_failure_shows(*this, {"VERR_VMX_IN_VMX_ROOT_MODE", "VERR_SVM_IN_USE"});
}

bool VBOX_BASE::is_logged_failure_vm_extensions_not_supported() {
    return start_failure_shows(*this, {"VERR_VMX_NO_VMX", "VERR_SVM_NO_SVM"});
}

bool VBOX_BASE::is_logged_failure_host_out_of_memory() {
    // VERR_NO_LOW_MEMORY: 7.x at power-up, "Out of memory condition when
    // allocating memory with low physical backing."
    return start_failure_shows(*this, {"VERR_EM_NO_MEMORY", "VERR_NO_MEMORY", "VERR_NO_LOW_MEMORY"});
}

bool VBOX_BASE::is_logged_failure_kernel_driver() {
    // The start scripts' warnings (Oracle's and RPM Fusion's; Debian's and
    // Ubuntu's), then what the VM's process says when it cannot open
    // /dev/vboxdrv (-1908), may not (-1909) or finds a driver of another
    // build (-1912), and 7.2, which then runs without it and cannot power up.
    return start_failure_shows(*this, {"WARNING: The vboxdrv kernel module is not loaded.",
                                       "WARNING: The character device /dev/vboxdrv does not exist.",
                                       "Kernel driver not installed", "VERR_VM_DRIVER_NOT_INSTALLED",
                                       "VERR_VM_DRIVER_VERSION_MISMATCH", "Kernel driver not accessible",
                                       "VERR_VM_DRIVER_NOT_ACCESSIBLE", "in suplibOsInit!",
                                       "VERR_SUP_DRIVERLESS"});
}

bool VBOX_BASE::is_logged_failure_hyper_v() {
    // Each is followed by "VT-x is not available (VERR_VMX_NO_VMX)" on some
    // releases, which would otherwise blame the processor.
    return start_failure_shows(*this, {"WinHvPlatform.dll", "VERR_NEM_INIT_FAILED",
                                       "VERR_NEM_VM_CREATE_FAILED", "VERR_NEM_MISSING_KERNEL_API",
                                       "VERR_SUPDRV_NO_RAW_MODE_HYPER_V_ROOT", "courtesy of Hyper-V"});
}

bool VBOX_BASE::is_logged_remote_desktop_unavailable() {
    // Written at power-up, so searched in the whole log, not its tail.
    std::string rest;
    return find_in_vm_log("VRDE: VirtualBox Remote Desktop Extension is not available", rest) == 0;
}

void VBOX_BASE::report_hyper_v_fallback() {
    if (hyper_v_fallback_reported) return;
    // Searched once, in the whole log: VirtualBox writes it while it powers
    // the VM up, before the VM runs, and a busy guest may have pushed it out
    // of the kept tail by the first poll that sees the VM running.
    hyper_v_fallback_reported = true;
    std::string reason;
    if (find_in_vm_log("HMR3Init: Attempting fall back to NEM: ", reason) != 0) return;
    while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.pop_back();
    log_line("NOTE: VirtualBox runs the VM through Windows' Hyper-V (%s): the VM runs much slower. "
             "Turning off Hyper-V and the Windows features that use it speeds it up.",
             reason.c_str());
}

bool VBOX_BASE::is_logged_failure_guest_job_out_of_memory() {
    return contains_any(vm_log, {"EXIT_OUT_OF_MEMORY"});
}
