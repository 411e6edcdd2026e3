// The guest's trigger files. Each reader opens its file through
// guest_files.h, so a link, fifo, directory or device under a trigger name
// reads as a missing file and no host file can end up in a trickle, a
// message or an upload.
#include "driver/triggers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "driver/client.h"
#include "error_numbers.h"
#include "job/guest_files.h"
#include "job/log.h"
#include "vm/vboxmanage.h"

namespace {

// Longest trickle-trigger or intermediate-upload name that is looked for;
// a longer one is never cut down to another file's name, just never found.
const size_t MAX_TRIGGER_NAME = 255;

// Largest trickle trigger file that is sent; a larger one is removed unsent.
const size_t MAX_TRICKLE_SIZE = 65536;
// Longest message kept from a completion or temporary-exit file, "..." included.
const size_t MAX_EXIT_MESSAGE = 4096;

// `message` cut to end in "..." within MAX_EXIT_MESSAGE bytes; never inside
// a UTF-8 sequence, so that the client can show what is left.
void cut_message(std::string& message) {
    size_t keep = std::min(message.size(), MAX_EXIT_MESSAGE - 3);
    while (keep > 0 && keep < message.size() &&
           (static_cast<unsigned char>(message[keep]) & 0xC0) == 0x80) {
        keep--;
    }
    message.resize(keep);
    message += "...";
}

// Appends `raw` to `message` as reading it with a 1024-byte line buffer
// would: in pieces of a line or 1023 bytes, each ending at its first NUL.
void append_as_lines(const std::string& raw, std::string& message) {
    for (size_t i = 0; i < raw.size();) {
        size_t end = std::min(raw.size(), i + 1023);
        size_t newline = raw.find('\n', i);
        if (newline != std::string::npos && newline < end) end = newline + 1;
        size_t nul = raw.find('\0', i);
        message.append(raw, i, (nul != std::string::npos && nul < end ? nul : end) - i);
        i = end;
    }
}

// The common shape of the completion and temporary-exit files: a number, a
// notice flag, then the message, of which at most MAX_EXIT_MESSAGE bytes are
// read: the guest may write a message of any size, and a sparse one costs it
// nothing. False when the file could not be opened.
bool read_exit_file(const std::string& name, int& first, bool& have_first, bool& is_notice,
                    std::string& message) {
    have_first = false;
    FILE* f = open_guest_file(name);
    if (!f) return false;
    char buf[1024];
    if (fgets(buf, sizeof(buf), f)) {
        first = atoi(buf);
        have_first = true;
        if (fgets(buf, sizeof(buf), f)) {
            is_notice = atoi(buf) != 0;
            long start = ftell(f);
            std::string raw(MAX_EXIT_MESSAGE + 1, '\0');
            raw.resize(fread(&raw[0], 1, raw.size(), f));
            bool longer = raw.size() > MAX_EXIT_MESSAGE;
            if (longer) raw.resize(MAX_EXIT_MESSAGE);
            append_as_lines(raw, message);
            if (longer) {
                struct stat sb;
                long long length = MAX_EXIT_MESSAGE + 1;
                if (start >= 0 && fstat(fileno(f), &sb) == 0 && sb.st_size - start > length) {
                    length = sb.st_size - start;
                }
                cut_message(message);
                vboxlog_msg("NOTE: The message in %s is %lld bytes long; only its first %zu bytes "
                            "are kept.",
                            guest_file_path(name).c_str(), length, message.size() - 3);
            }
        }
    }
    fclose(f);
    return true;
}

}  // namespace

bool completion_file_exists(VBOX_VM& vm) {
    if (vm.job.completion_trigger_file.empty()) return false;
    return is_regular_guest_file(vm.job.completion_trigger_file);
}

GUEST_EXIT read_completion_file(VBOX_VM& vm) {
    GUEST_EXIT exit;
    int first = 0;
    bool have_first;
    read_exit_file(vm.job.completion_trigger_file, first, have_first, exit.is_notice, exit.message);
    if (have_first) exit.value = first ? 1 : 0;
    return exit;
}

bool temporary_exit_file_exists(VBOX_VM& vm) {
    if (vm.job.temporary_exit_trigger_file.empty()) return false;
    return is_regular_guest_file(vm.job.temporary_exit_trigger_file);
}

GUEST_EXIT read_temporary_exit_file(VBOX_VM& vm) {
    GUEST_EXIT exit;
    int first = 0;
    bool have_first;
    read_exit_file(vm.job.temporary_exit_trigger_file, first, have_first, exit.is_notice,
                   exit.message);
    if (have_first) exit.value = first;
    return exit;
}

int delete_temporary_exit_trigger_file(VBOX_VM& vm) {
    return delete_guest_file(vm.job.temporary_exit_trigger_file);
}

void read_fraction_done(double& frac_done, VBOX_VM& vm) {
    FILE* f = open_guest_file(vm.job.fraction_done_filename);
    if (!f) return;
    // Only the tail matters: the guest may append to a long progress log.
    if (fseek(f, -32, SEEK_END)) rewind(f);
    double value = 0;
    char buf[256];
    while (fgets(buf, sizeof(buf), f)) {
        double x;
        // "nan" scans as a number but is no progress; such a line is skipped.
        if (sscanf(buf, "%lf", &x) == 1 && !std::isnan(x)) value = x;
    }
    fclose(f);
    if (value < 0) value = 0;
    if (value > 1) value = 1;
    frac_done = value;
}

void check_trickle_triggers(VBOX_VM& vm, DRIVER_CLIENT& client) {
    for (const std::string& name : vm.job.trickle_trigger_files) {
        if (name.size() > MAX_TRIGGER_NAME) continue;
        GUEST_ENTRY_KIND kind = guest_entry_kind(name);
        if (kind == GUEST_ENTRY_LINK) {
            // Never followed; removed so that it does not linger as a trigger.
            delete_guest_file(name);
            continue;
        }
        if (kind != GUEST_ENTRY_REGULAR) continue;
        vboxlog_msg("Reporting a trickle. (%s)", name.c_str());
        std::string text;
        long long size = 0;
        int read_result = read_guest_file(name, text, MAX_TRICKLE_SIZE, size);
        if (read_result == ERR_FILE_TOO_BIG) {
            vboxlog_msg("ERROR: trickle trigger file %s is %lld bytes long, more than the %zu a "
                        "trickle may have; it is removed unsent",
                        name.c_str(), size, MAX_TRICKLE_SIZE);
        } else if (read_result) {
            vboxlog_msg("ERROR: can't read trickle trigger file %s", name.c_str());
        } else {
            int retval = client.send_trickle_up(name, text);
            if (retval) {
                vboxlog_msg("kovra_send_trickle_up() failed: %s (%d)", kovraerror(retval), retval);
            }
        }
        delete_guest_file(name);
    }
}

void check_intermediate_uploads(VBOX_VM& vm, DRIVER_CLIENT& client) {
    for (VBOX_INTERMEDIATE_UPLOAD& upload : vm.job.intermediate_upload_files) {
        if (upload.done) continue;
        if (upload.file.size() > MAX_TRIGGER_NAME) continue;
        if (!is_regular_guest_file(upload.file)) continue;
        if (!upload.requested) {
            vboxlog_msg("Reporting an intermediate file. (%s)", upload.file.c_str());
            int retval = client.upload_file(upload.file);
            if (retval) {
                vboxlog_msg("kovra_upload_file() failed: %s", kovraerror(retval));
                upload.done = true;
            } else {
                upload.requested = true;
            }
        } else if (client.upload_status(upload.file) == 0) {
            vboxlog_msg("Intermediate file uploaded. (%s)", upload.file.c_str());
            upload.done = true;
        }
    }
}

void check_trickle_period(double elapsed_time, double trickle_period, double& last_report_time,
                          DRIVER_CLIENT& client) {
    if (trickle_period > elapsed_time - last_report_time) return;
    last_report_time = elapsed_time;
    vboxlog_msg("Status Report: Trickle-Up Event.");
    char buf[512];
    snprintf(buf, sizeof(buf), "<cpu_time>%f</cpu_time>", last_report_time);
    int retval = client.send_trickle_up("cpu_time", buf);
    if (retval) vboxlog_msg("Sending Trickle-Up Event failed (%d).", retval);
}
