// The volunteer's computing preferences as the client hands them to the task
// inside the task file: GLOBAL_PREFS with the mask of what an XML text set,
// and the daily time windows in which computing or network use is allowed.
#pragma once

#include "miofile.h"
#include "parse.h"

// Results of TIME_SPAN::mode.
#define TIME_SPAN_ALWAYS  7000
#define TIME_SPAN_NEVER   7001
#define TIME_SPAN_BETWEEN 7002

// A daily window, in decimal hours from 0 to 24.
struct TIME_SPAN {
    bool present;
    double start_hour;
    double end_hour;

    // An empty window (always allowed), not present.
    TIME_SPAN();
    // True if `hour` lies outside the allowed window.
    bool suspended(double hour) const;
    // TIME_SPAN_ALWAYS, TIME_SPAN_NEVER or TIME_SPAN_BETWEEN.
    int mode() const;
};

// Per-day windows, index 0 Sunday to 6 Saturday (tm_wday numbering).
struct WEEK_PREFS {
    TIME_SPAN days[7];

    // All seven days zero hours and not present.
    void clear();
    // Gives `day` its own window; ignored for a day outside 0-6.
    void set(int day, double start, double end);
    // Copies the hours of `span` into `day` and marks it present; ignored outside 0-6.
    void set(int day, TIME_SPAN* span);
    // Removes the window of `day`; ignored outside 0-6.
    void unset(int day);
};

// The every-day window (its `present` flag is not consulted) and per-day overrides.
struct TIME_PREFS : public TIME_SPAN {
    WEEK_PREFS week;

    // Both hours and all seven days to zero.
    void clear();
    // True if the local time of `t` lies outside the day's window.
    bool suspended(double t) const;
};

// Which preferences an XML text actually set; one flag per element.
struct GLOBAL_PREFS_MASK {
    bool battery_charge_min_pct;
    bool battery_max_temperature;
    bool confirm_before_connecting;
    bool cpu_scheduling_period_minutes;
    bool cpu_usage_limit;
    bool daily_xfer_limit_mb;
    bool daily_xfer_period_days;
    bool disk_interval;
    bool disk_max_used_gb;
    bool disk_max_used_pct;
    bool disk_min_free_gb;
    bool dont_verify_images;
    bool end_hour;
    bool hangup_if_dialed;
    bool idle_time_to_run;
    bool leave_apps_in_memory;
    bool max_bytes_sec_down;
    bool max_bytes_sec_up;
    bool max_cpus;
    bool max_ncpus_pct;
    bool net_end_hour;
    bool net_start_hour;
    bool network_wifi_only;
    bool ram_max_used_busy_pct;
    bool ram_max_used_idle_pct;
    bool run_if_user_active;
    bool run_gpu_if_user_active;
    bool run_on_batteries;
    bool start_hour;
    bool suspend_cpu_usage;
    bool suspend_if_no_recent_input;
    bool vm_max_used_pct;
    bool work_buf_additional_days;
    bool work_buf_min_days;

    // All flags false.
    GLOBAL_PREFS_MASK();
    // All flags false.
    void clear();
    // Every flag true except suspend_cpu_usage.
    void set_all();
    // True if any flag is set.
    bool are_prefs_set() const;
    // True if any of the preferences offered in the simple view is set.
    bool are_simple_prefs_set() const;
};

struct GLOBAL_PREFS {
    double mod_time;
    double battery_charge_min_pct;
    double battery_max_temperature;
    bool confirm_before_connecting;
    double cpu_scheduling_period_minutes;
    TIME_PREFS cpu_schedule;
    double cpu_usage_limit;          // percent; 0 means no limit
    double daily_xfer_limit_mb;
    int daily_xfer_period_days;
    double disk_interval;
    double disk_max_used_gb;
    double disk_max_used_pct;
    double disk_min_free_gb;
    bool dont_verify_images;
    bool hangup_if_dialed;
    double idle_time_to_run;
    bool leave_apps_in_memory;
    double max_bytes_sec_down;       // 0 means no limit
    double max_bytes_sec_up;         // 0 means no limit
    int max_cpus;
    double max_ncpus_pct;
    TIME_PREFS net_schedule;
    bool network_wifi_only;
    double ram_busy_fraction;        // element ram_max_used_busy_pct, percent / 100
    double ram_idle_fraction;        // element ram_max_used_idle_pct, percent / 100
    bool run_gpu_if_user_active;
    bool run_if_user_active;
    bool run_on_batteries;
    double suspend_cpu_usage;
    double suspend_if_no_recent_input;
    double vm_max_fraction;          // element vm_max_used_pct, percent / 100
    double work_buf_additional_days;
    double work_buf_min_days;
    char source_project[256];
    char source_scheduler[256];
    bool host_specific;
    bool override_file_present;      // written, never read

    // Schedules zeroed, defaults(), no source, mod_time 0, not host-specific.
    GLOBAL_PREFS();
    // defaults(), no source, mod_time 0, not host-specific.
    void init();
    // The default value of every preference, schedules without windows.
    void defaults();
    // defaults(), then the limits of the enabled-by-default profile.
    void enabled_defaults();
    // The booleans an XML text must name to make true: all false but network_wifi_only.
    void init_bools();

    // Reads the element whose start tag global_preferences was just read, from
    // fresh defaults; the venue named host_venue, if present, wins. 0 or -112.
    int parse(XML_PARSER& xp, const char* host_venue, bool& found_venue, GLOBAL_PREFS_MASK& mask);
    // As parse, over the values already held. 0 or -112.
    int parse_override(XML_PARSER& xp, const char* host_venue, bool& found_venue,
                       GLOBAL_PREFS_MASK& mask);
    // Reads one day_prefs element into the per-day windows. 0 or -112.
    int parse_day(XML_PARSER& xp);
    // parse of a whole file; -108 if it cannot be opened.
    int parse_file(const char* path, const char* host_venue, bool& found_venue);

    // Writes the whole record as a global_preferences element; 0.
    int write(MIOFILE& out);
    // Writes a day_prefs element for each day that has a window of its own.
    void write_day_prefs(MIOFILE& out);
    // Writes only the preferences whose mask flag is set (nothing if none); 0.
    int write_subset(MIOFILE& out, GLOBAL_PREFS_MASK& mask);
};
