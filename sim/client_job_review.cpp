/*
 * Judges a VM task from its slot directory at two moments. Before the start, check_slot_job runs
 * the job check and turns its result into report events, closing with a summary. After the end,
 * review_run compares the outcome with what the job asked for, using the files and logs left in
 * the slot, and returns sentences without reporting them itself. The helpers read those traces and
 * shape them into text.
 */
#include "client_job_review.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "client_files.h"
#include "client_platform.h"

namespace clientsim {

namespace {

// Six significant digits without trailing zeros keep the sentences short: 3600 gives "3600" and
// 0.45 gives "0.45", but 1234567 gives "1.23457e+06".
std::string number_text(double v) {
    char buf[64];
    snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// The names in `dir`, sorted, hidden ones (a guest's half-written files) left out.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        }
        closedir(d);
    }
    // readdir promises no order, so sorting keeps the messages the same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

// Caps the text at ten names so that a crowded folder cannot swamp a message: twelve names print
// the first ten and then " and 2 more".
std::string listing(const std::vector<std::string>& names) {
    if (names.empty()) return "nothing";
    std::string s;
    for (size_t k = 0; k < names.size() && k < 10; k++) s += (k ? ", " : "") + names[k];
    if (names.size() > 10) s += " and " + std::to_string(names.size() - 10) + " more";
    return s;
}

// The guest's own exit status, when the VM log that the run left says it
// ("guest exit status N", as the stand-in's VM writes it); -1 when unknown.
int guest_exit_status(const std::string& dir) {
    // VBox.log is preferred, and stderr.txt is consulted when that log cannot be read or lacks the
    // marker. Within a log rfind takes the last status.
    for (const char* name : {"VBox.log", "stderr.txt"}) {
        std::string text;
        if (!read_whole_file(dir + "/" + name, text)) continue;
        const std::string marker = "guest exit status ";
        size_t at = text.rfind(marker);
        if (at != std::string::npos) return atoi(text.c_str() + at + marker.size());
    }
    return -1;
}

// The "): " that ends a log prefix and the closing line break pin down both ends, so text that
// merely contains the message does not match.
bool log_has_line(const std::string& log, const std::string& line) {
    return log.find("): " + line + "\n") != std::string::npos;
}

}  // namespace

JOB_CHECK_RESULT check_slot_job(const std::string& dir, REPORTER& report) {
    JOB_CHECK_INPUT input;
    input.path = dir + "/vbox_job.xml";
    JOB_CHECK_RESULT r = check_job(input);
    std::string shown = "vbox_job.xml";
    if (r.status == JOB_CHECK_UNREADABLE) {
        report.event("check", JSON_LINE().add("kind", "error").add("text", r.read_error),
                     "job check: cannot read the job description: " + r.read_error);
        // No summary event is sent on this path, since there are no findings to count; the caller
        // learns of it from the status.
        return r;
    }
    int errors = 0, warnings = 0;
    for (const JOB_FINDING& f : r.findings) {
        const char* kind = f.is_error ? "error" : "warning";
        (f.is_error ? errors : warnings)++;
        std::string where = shown + (f.line ? ":" + std::to_string(f.line) : "");
        report.event("check", JSON_LINE().add("kind", kind).add("line", f.line).add("text", f.text),
                     "job check: " + where + ": " + kind + ": " + f.text);
    }
    for (const std::string& note : r.notes) {
        report.event("check", JSON_LINE().add("kind", "note").add("text", note),
                     "job check: " + shown + ": note: " + note);
    }
    std::string summary = errors == 0 && warnings == 0
                              ? "the job is sound"
                              : std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") +
                                    std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings");
    report.event("check_summary",
                 JSON_LINE().add("status", r.status).add("errors", errors).add("warnings", warnings),
                 "job check: " + summary);
    return r;
}

// Each line that starts with a number overwrites the value, so the last one wins:
// "0.4\n0.55\nhalf\n" yields 0.55. When no line does, value is left as the caller set it.
bool last_progress_value(const std::string& text, double& value) {
    std::string tail = text.size() > PROGRESS_TAIL ? text.substr(text.size() - PROGRESS_TAIL) : text;
    bool found = false;
    size_t start = 0;
    while (start < tail.size()) {
        size_t end = tail.find('\n', start);
        if (end == std::string::npos) end = tail.size();
        double v;
        if (sscanf(tail.substr(start, end - start).c_str(), "%lf", &v) == 1) {
            value = v;
            found = true;
        }
        start = end + 1;
    }
    return found;
}

std::vector<std::string> review_run(const std::string& dir, const VBOX_JOB& job, const RUN_OUTCOME& o,
                                    double max_fraction) {
    std::vector<std::string> found;
    std::string shared = dir + "/shared";
    bool has_shared = is_directory(shared);
    std::string log;
    // The result is ignored on purpose of the tests below: with an empty log neither stop message
    // is found, and a job with a job_duration counts as ended by its run time.
    read_whole_file(dir + "/stderr.txt", log);

    if (o.kind == OUTCOME::FINISHED && o.finish_status == 0) {
        // The run-time end is inferred by elimination: the job sets a duration, and the log shows
        // neither the VM exiting by itself nor the completion file being detected.
        bool by_run_time = job.job_duration > 0 && !log_has_line(log, "Virtual machine exited.") &&
                           !log_has_line(log, "VM Completion File Detected.");
        std::string shared_holds =
            has_shared ? "shared/ holds: " + listing(names_in(shared))
                       : "there is no shared/ folder: the job has no <enable_shared_directory/>";
        const std::string& done = job.completion_trigger_file;
        if (!done.empty() && !is_regular_file(shared + "/" + done)) {
            if (by_run_time) {
                found.push_back("its job_duration of " + number_text(job.job_duration) +
                                " seconds (job_duration counts seconds) ran out before the guest wrote "
                                "shared/" + done + " (" + shared_holds + ")");
            } else {
                found.push_back("the VM stopped without writing shared/" + done + " (" + shared_holds + ")");
            }
        } else if (done.empty() && by_run_time) {
            // Files copied into shared/ for the guest and its progress file would be there even if
            // it achieved nothing, so only other names count as results.
            std::vector<std::string> results;
            for (const std::string& n : has_shared ? names_in(shared) : std::vector<std::string>()) {
                bool given = std::find(job.copy_to_shared.begin(), job.copy_to_shared.end(), n) !=
                             job.copy_to_shared.end();
                if (!given && n != job.fraction_done_filename) results.push_back(n);
            }
            if (results.empty()) {
                found.push_back("its job_duration of " + number_text(job.job_duration) +
                                " seconds (job_duration counts seconds) ran out and the guest left "
                                "no result (" + shared_holds + ")");
            }
        }
        int guest = guest_exit_status(dir);
        // Both 0 and the -1 for an unknown status are left out.
        if (guest > 0) {
            found.push_back("the guest exited with status " + std::to_string(guest) +
                            ", which the task does not pass on (its VM's power-off counts as a "
                            "normal end)");
        }
    }

    // This part applies to every outcome. The guest's own file is tried first because it can be
    // named in the message; the reported maximum is the fallback, also when the file's last value
    // is back at 1 or below, so at most one progress finding is added.
    double progress = 0;
    std::string text;
    if (!job.fraction_done_filename.empty() &&
        read_guest_file_tail(shared + "/" + job.fraction_done_filename, PROGRESS_TAIL, text) &&
        last_progress_value(text, progress) && progress > 1) {
        found.push_back("the guest wrote the progress " + number_text(progress) + " to shared/" +
                        job.fraction_done_filename +
                        ", above 1 (progress is a fraction from 0 to 1, 0.45 for 45%, so the "
                        "client showed 100%)");
    } else if (max_fraction > 1) {
        found.push_back("the task reported the progress " + number_text(max_fraction) +
                        ", above 1 (progress is a fraction from 0 to 1)");
    }
    return found;
}

}  // namespace clientsim
