/*
 * Reports a run as text on standard output and, if asked, as a log of JSON lines. open comes
 * first, since it sets the start time, the display mode and the log that the rest relies on. event
 * writes to the log and hands its text to show; live redraws a status line in place and keeps it
 * in live_text_, so that show can print above it and put it back. end_live wipes that line, at the
 * latest in the destructor.
 */
#include "client_report.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include "str_util.h"

namespace clientsim {

std::string clock_text(double seconds) {
    // Written as a negated test so that NaN becomes 0 as well; converting NaN to long is
    // undefined.
    if (!(seconds > 0)) seconds = 0;
    long s = static_cast<long>(seconds);
    char buf[32];
    // Fractions are cut off, not rounded: 3725.9 gives 1:02:05.
    snprintf(buf, sizeof(buf), "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    return buf;
}

std::string seconds_text(double seconds) {
    if (seconds >= 60) return clock_text(seconds);
    char buf[32];
    snprintf(buf, sizeof(buf), "%.1f s", seconds > 0 ? seconds : 0);
    return buf;
}

std::string bytes_text(double bytes) {
    char buf[32];
    if (!(bytes > 0)) bytes = 0;
    // Units step by 1024: 1536 bytes read as "1.5 KB".
    if (bytes < 1024) {
        snprintf(buf, sizeof(buf), "%.0f B", bytes);
    } else if (bytes < 1024.0 * 1024) {
        snprintf(buf, sizeof(buf), "%.1f KB", bytes / 1024);
    } else if (bytes < 1024.0 * 1024 * 1024) {
        snprintf(buf, sizeof(buf), "%.1f MB", bytes / (1024.0 * 1024));
    } else {
        snprintf(buf, sizeof(buf), "%.1f GB", bytes / (1024.0 * 1024 * 1024));
    }
    return buf;
}

std::string live_line(const LIVE_STATE& s) {
    const int width = 20;
    // Without this clamp a fraction above 1 would make width - filled negative, which as a string
    // length is enormous. A negative fraction means unknown and draws an empty bar.
    double f = s.fraction_done < 0 ? 0 : s.fraction_done > 1 ? 1 : s.fraction_done;
    // Adding 0.5 rounds to the nearest cell: 0.33 * 20 + 0.5 = 7.1, so 7 of 20 are filled.
    int filled = static_cast<int>(f * width + 0.5);
    std::string bar = "[" + std::string(filled, '#') + std::string(width - filled, '-') + "]";
    char pct[16];
    if (s.fraction_done < 0) {
        // As wide as the six characters of a normal percentage, so the line does not shift once
        // progress is known.
        snprintf(pct, sizeof(pct), "   --%%");
    } else {
        snprintf(pct, sizeof(pct), "%5.1f%%", f * 100);
    }
    std::string state = s.state;
    if (!s.heartbeat) state += ", no heartbeat";
    if (s.network_suspended) state += ", network off";
    return state + " " + bar + " " + pct + "  cpu " + clock_text(s.cpu_time) + "  elapsed " +
           clock_text(s.elapsed) + "  net up " + bytes_text(s.bytes_sent) + " down " +
           bytes_text(s.bytes_received);
}

bool REPORTER::open(const CLIENT_OPTIONS& o, std::string& error) {
    start_ = dtime();
    verbose_ = o.verbose;
    mode_ = o.display;
    if (mode_ == DISPLAY::AUTO) {
        // The live line needs a terminal at both ends; with input or output redirected, plain
        // event lines are printed.
        mode_ = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) ? DISPLAY::LIVE : DISPLAY::EVENTS;
    }
    if (!o.event_log.empty()) {
        log_ = fopen(o.event_log.c_str(), "wb");
        if (!log_) {
            error = "cannot create the event log '" + o.event_log + "': " + strerror(errno);
            return false;
        }
    }
    return true;
}

REPORTER::~REPORTER() {
    end_live();
    if (log_) fclose(log_);
}

double REPORTER::now() const {
    return dtime() - start_;
}

void REPORTER::show(const std::string& text) {
    if (mode_ == DISPLAY::QUIET) return;
    time_t t = time(nullptr);
    struct tm tm;
    localtime_r(&t, &tm);
    char stamp[32];
    strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &tm);
    char rel[32];
    snprintf(rel, sizeof(rel), "%7.1f s", now());
    if (mode_ == DISPLAY::LIVE) {
        // Return to the line's start and erase it, print the event, then redraw the live line
        // below without a line break so that the next update can overwrite it.
        printf("\r\033[K%s %s  %s\n%s", stamp, rel, text.c_str(), live_text_.c_str());
    } else {
        printf("%s %s  %s\n", stamp, rel, text.c_str());
    }
    fflush(stdout);
}

// The log receives every event, whatever the display mode; the text is shown only if it is not
// empty and, for a routine event, if the display is verbose.
void REPORTER::event(const char* name, JSON_LINE fields, const std::string& text, bool routine) {
    if (log_) {
        JSON_LINE line;
        line.add("t", std::round(now() * 1000) / 1000).add("run", run_).add("event", name);
        // Both are complete objects, so one closing and one opening brace are dropped:
        // {"event":"x"} and {"a":1} join as {"event":"x","a":1}. A bare {} is two characters long
        // and is skipped, or a stray comma would remain.
        std::string head = line.str(), rest = fields.str();
        // Splice the caller's fields after the common ones.
        if (rest.size() > 2) head = head.substr(0, head.size() - 1) + "," + rest.substr(1);
        fprintf(log_, "%s\n", head.c_str());
        // Flushed per event, so a program following the log sees it at once and a crash loses none
        // already written.
        fflush(log_);
    }
    if (!text.empty() && (!routine || verbose_)) show(text);
}

void REPORTER::live(const LIVE_STATE& s) {
    if (mode_ != DISPLAY::LIVE) return;
    live_text_ = live_line(s);
    printf("\r\033[K%s", live_text_.c_str());
    fflush(stdout);
}

void REPORTER::end_live() {
    if (mode_ == DISPLAY::LIVE && !live_text_.empty()) {
        printf("\r\033[K");
        fflush(stdout);
        // Once cleared, a later show has no line to redraw, and a second call does nothing.
        live_text_.clear();
    }
}

}  // namespace clientsim
