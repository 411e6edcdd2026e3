// What the emulator shows: a machine-readable event log (one JSON object per
// line, for tests), and for a person either time-stamped event lines or, in
// a terminal, a live status line with the events scrolling above it.
#pragma once

#include <cstdio>
#include <string>

#include "client_json.h"
#include "client_options.h"

namespace clientsim {

// The figures of the live line.
struct LIVE_STATE {
    std::string state = "starting";  // running, suspended, quitting, ...
    double fraction_done = -1;       // -1 before the task reported any
    double cpu_time = 0;
    double elapsed = 0;              // seconds since this run started
    double bytes_sent = 0;
    double bytes_received = 0;
    bool network_suspended = false;
    bool heartbeat = true;
};

// The live line's text for `s`, at most about 100 characters.
std::string live_line(const LIVE_STATE& s);
// Seconds as H:MM:SS.
std::string clock_text(double seconds);
// Seconds as "12.3 s" below a minute, else as H:MM:SS.
std::string seconds_text(double seconds);
// A byte count as "512 B", "1.5 KB", "3.2 MB" or "1.1 GB".
std::string bytes_text(double bytes);

class REPORTER {
public:
    // Settles the display mode (AUTO becomes LIVE on a terminal) and opens the
    // event log; false with `error` when the log cannot be created.
    bool open(const CLIENT_OPTIONS& opts, std::string& error);
    ~REPORTER();
    // Seconds since open.
    double now() const;
    // The run number stamped on later events (0 before the first run).
    void set_run(int run) { run_ = run; }
    // Records an event named `name` with `fields`; shows `text` to a person
    // unless it is empty, or `routine` and not --verbose.
    void event(const char* name, JSON_LINE fields, const std::string& text, bool routine = false);
    // Redraws the live line (live mode only).
    void live(const LIVE_STATE& s);
    // Removes the live line before the program ends or prints for itself.
    void end_live();
    // True in live mode.
    bool is_live() const { return mode_ == DISPLAY::LIVE; }

private:
    void show(const std::string& text);
    DISPLAY mode_ = DISPLAY::EVENTS;
    bool verbose_ = false;
    FILE* log_ = nullptr;
    double start_ = 0;
    int run_ = 0;
    std::string live_text_;
};

}  // namespace clientsim
