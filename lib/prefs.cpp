/*
 * Holds a host's computing preferences with their daily time windows, reads them from XML and
 * writes them back. A full read goes parse_file, parse, parse_override: parse resets the object,
 * then parse_override stores the elements and flags most of them in a mask. Calling parse_override
 * directly lays a second document over the present values, since absent elements keep what they
 * had. A venue section matching the host restarts from the defaults and ends the read. The mask
 * then lets write_subset put out only flagged elements, while write puts out a full set. Both
 * share write_day_prefs for the weekday windows.
 */
#include "prefs.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "error_numbers.h"
#include "filesys.h"
#include "str_util.h"
#include "tag_helpers.h"
#include "xml_field.h"

// ---- time windows

TIME_SPAN::TIME_SPAN() : present(false), start_hour(0), end_hour(0) {}

// Tells whether `hour`, a fraction of the day from 0 to 24, lies outside the permitted window.
// Equal hours mean no restriction, so a cleared span never suspends, while 24 to 0 is the special
// pair for never running.
bool TIME_SPAN::suspended(double hour) const {
    if (start_hour == end_hour) return false;
    if (start_hour == 0 && end_hour == 24) return false;
    // This must come before the midnight case below, which would also accept start 24 and end 0
    // but is meant for real windows such as 22 to 6, where hour 3 runs and hour 12 is suspended.
    if (start_hour == 24 && end_hour == 0) return true;
    // For 9 to 17, hour 8.5 and hour 17.5 are suspended, while 9 and 17 themselves still run.
    if (start_hour < end_hour) return hour < start_hour || hour > end_hour;
    // The window runs across midnight.
    return hour >= end_hour && hour < start_hour;
}

// Sorts the span by the same special pairs as suspended(), so the two must change together. Both 9
// to 17 and 22 to 6 give TIME_SPAN_BETWEEN.
int TIME_SPAN::mode() const {
    if (start_hour == end_hour) return TIME_SPAN_ALWAYS;
    if (start_hour == 0 && end_hour == 24) return TIME_SPAN_ALWAYS;
    if (start_hour == 24 && end_hour == 0) return TIME_SPAN_NEVER;
    return TIME_SPAN_BETWEEN;
}

void WEEK_PREFS::clear() {
    for (TIME_SPAN& d : days) d = TIME_SPAN();
}

// Marks the day as present, which makes its window replace the general one in
// TIME_PREFS::suspended. A day outside 0 to 6 is ignored without a report, so callers that must
// refuse it have to check first, as parse_day does.
void WEEK_PREFS::set(int day, double start, double end) {
    if (day < 0 || day > 6) return;
    days[day].present = true;
    days[day].start_hour = start;
    days[day].end_hour = end;
}

// Takes only the hours from `span`: the day becomes present even if span->present is false. A null
// span changes nothing; it does not unset the day.
void WEEK_PREFS::set(int day, TIME_SPAN* span) {
    if (!span) return;
    set(day, span->start_hour, span->end_hour);
}

// Only the flag is dropped. The hours stay stored but are not consulted while the day is absent.
void WEEK_PREFS::unset(int day) {
    if (day < 0 || day > 6) return;
    days[day].present = false;
}

// Leaves 0 to 0 as the general window and no weekday entries, which together mean no restriction
// at any time.
void TIME_PREFS::clear() {
    start_hour = 0;
    end_hour = 0;
    week.clear();
}

// Judges the time `t`, in seconds since the epoch, by the local clock. A weekday entry replaces
// the general window for that day instead of narrowing it.
bool TIME_PREFS::suspended(double t) const {
    time_t tt = static_cast<time_t>(t);
    struct tm tm;
    // If the local time cannot be worked out, the general window is asked about midnight and
    // weekday entries are left aside.
    if (!localtime_r(&tt, &tm)) return TIME_SPAN::suspended(0.0);
    // 13:30:36 becomes 48636 / 3600 = 13.51.
    double hour = (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) / 3600.0;
    // tm_wday counts from 0 for Sunday, so the week array is indexed the same way. The entry is
    // picked by the current date: with a Monday window of 22 to 6, Tuesday at 3:00 is judged by
    // Tuesday's entry or the general window, not by Monday's.
    const TIME_SPAN& day = week.days[tm.tm_wday];
    if (day.present) return day.suspended(hour);
    return TIME_SPAN::suspended(hour);
}

// ---- mask

namespace {
// Every flag of the mask, so that clear, set_all and are_prefs_set cannot miss one.
bool GLOBAL_PREFS_MASK::* const all_flags[] = {
    &GLOBAL_PREFS_MASK::battery_charge_min_pct,   &GLOBAL_PREFS_MASK::battery_max_temperature,
    &GLOBAL_PREFS_MASK::confirm_before_connecting,
    &GLOBAL_PREFS_MASK::cpu_scheduling_period_minutes,
    &GLOBAL_PREFS_MASK::cpu_usage_limit,          &GLOBAL_PREFS_MASK::daily_xfer_limit_mb,
    &GLOBAL_PREFS_MASK::daily_xfer_period_days,   &GLOBAL_PREFS_MASK::disk_interval,
    &GLOBAL_PREFS_MASK::disk_max_used_gb,         &GLOBAL_PREFS_MASK::disk_max_used_pct,
    &GLOBAL_PREFS_MASK::disk_min_free_gb,         &GLOBAL_PREFS_MASK::dont_verify_images,
    &GLOBAL_PREFS_MASK::end_hour,                 &GLOBAL_PREFS_MASK::hangup_if_dialed,
    &GLOBAL_PREFS_MASK::idle_time_to_run,         &GLOBAL_PREFS_MASK::leave_apps_in_memory,
    &GLOBAL_PREFS_MASK::max_bytes_sec_down,       &GLOBAL_PREFS_MASK::max_bytes_sec_up,
    &GLOBAL_PREFS_MASK::max_cpus,                 &GLOBAL_PREFS_MASK::max_ncpus_pct,
    &GLOBAL_PREFS_MASK::net_end_hour,             &GLOBAL_PREFS_MASK::net_start_hour,
    &GLOBAL_PREFS_MASK::network_wifi_only,        &GLOBAL_PREFS_MASK::ram_max_used_busy_pct,
    &GLOBAL_PREFS_MASK::ram_max_used_idle_pct,    &GLOBAL_PREFS_MASK::run_if_user_active,
    &GLOBAL_PREFS_MASK::run_gpu_if_user_active,   &GLOBAL_PREFS_MASK::run_on_batteries,
    &GLOBAL_PREFS_MASK::start_hour,               &GLOBAL_PREFS_MASK::suspend_cpu_usage,
    &GLOBAL_PREFS_MASK::suspend_if_no_recent_input, &GLOBAL_PREFS_MASK::vm_max_used_pct,
    &GLOBAL_PREFS_MASK::work_buf_additional_days, &GLOBAL_PREFS_MASK::work_buf_min_days,
};
// A new flag needs an entry in the table and a higher number in both assertions.
static_assert(sizeof(all_flags) / sizeof(all_flags[0]) == 34, "one entry per mask flag");
// This catches a flag added to the class but not to the table, since each bool takes one byte. It
// also means the mask can hold no other member without changing this check.
static_assert(sizeof(GLOBAL_PREFS_MASK) == 34, "the mask holds only its flags");
}  // namespace

GLOBAL_PREFS_MASK::GLOBAL_PREFS_MASK() { clear(); }

void GLOBAL_PREFS_MASK::clear() {
    // Each table entry is a pointer to a bool member, and `this->*f` applies it to this object.
    for (auto f : all_flags) this->*f = false;
}

// Flags everything except suspend_cpu_usage, so a write_subset after this call leaves that element
// out.
void GLOBAL_PREFS_MASK::set_all() {
    for (auto f : all_flags) this->*f = true;
    // Has to follow the loop, which has just set this flag with the others.
    suspend_cpu_usage = false;
}

// True as soon as one flag is set. write_subset relies on it to avoid writing an empty element.
bool GLOBAL_PREFS_MASK::are_prefs_set() const {
    for (auto f : all_flags) {
        if (this->*f) return true;
    }
    return false;
}

// Tests a fixed choice of nine flags, so it can be false while are_prefs_set is true, for example
// when only disk_interval was read.
bool GLOBAL_PREFS_MASK::are_simple_prefs_set() const {
    return cpu_usage_limit || disk_max_used_gb || end_hour || idle_time_to_run || net_end_hour ||
           net_start_hour || run_if_user_active || run_on_batteries || start_hour;
}

// ---- preferences

GLOBAL_PREFS::GLOBAL_PREFS() {
    cpu_schedule.clear();
    net_schedule.clear();
    init();
}

// Resets the whole object: defaults() covers the preference values, and the lines after it cover
// the origin, modification time and host flag that defaults() leaves alone.
void GLOBAL_PREFS::init() {
    defaults();
    source_project[0] = 0;
    source_scheduler[0] = 0;
    mod_time = 0;
    host_specific = false;
}

// Sets the preference values but not source_project, source_scheduler, mod_time or host_specific.
// parse_override depends on that when a venue matches, because those fields may already have been
// read from the same document.
void GLOBAL_PREFS::defaults() {
    battery_charge_min_pct = 90;
    battery_max_temperature = 40;
    confirm_before_connecting = true;
    cpu_scheduling_period_minutes = 60;
    cpu_schedule.clear();
    cpu_usage_limit = 100;
    daily_xfer_limit_mb = 0;
    daily_xfer_period_days = 0;
    disk_interval = 60;
    disk_max_used_gb = 0;
    disk_max_used_pct = 90;
    disk_min_free_gb = 0.1;
    dont_verify_images = false;
    hangup_if_dialed = false;
    idle_time_to_run = 3;
    leave_apps_in_memory = false;
    max_bytes_sec_down = 0;
    max_bytes_sec_up = 0;
    max_cpus = 0;
    max_ncpus_pct = 0;
    net_schedule.clear();
    network_wifi_only = false;
    // The RAM and virtual memory limits are kept as fractions here, while the XML carries
    // percentages: 0.5 is read and written as 50.
    ram_busy_fraction = 0.5;
    ram_idle_fraction = 0.9;
    run_gpu_if_user_active = false;
    run_if_user_active = true;
    run_on_batteries = false;
    suspend_cpu_usage = 25;
    suspend_if_no_recent_input = 0;
    vm_max_fraction = 0.75;
    work_buf_additional_days = 0.5;
    work_buf_min_days = 0.1;
    override_file_present = false;
}

// Starts from defaults() and then gives the limits that are 0 there a real value, so the call must
// come first.
void GLOBAL_PREFS::enabled_defaults() {
    defaults();
    disk_max_used_gb = 100;
    disk_min_free_gb = 1;
    daily_xfer_limit_mb = 10000;
    daily_xfer_period_days = 30;
    max_bytes_sec_down = 102400;
    max_bytes_sec_up = 102400;
    cpu_schedule.start_hour = 0;
    // With 0 to 23.983 the schedule counts as a window, so mode() gives TIME_SPAN_BETWEEN; 0 to 24
    // would give TIME_SPAN_ALWAYS.
    cpu_schedule.end_hour = 23.983;
    net_schedule.start_hour = 0;
    net_schedule.end_hour = 23.983;
}

// Sets what an absent boolean element means in a document being read, which differs from
// defaults(): run_if_user_active and confirm_before_connecting go from true to false, and
// network_wifi_only goes from false to true. run_gpu_if_user_active is not touched and keeps its
// default.
void GLOBAL_PREFS::init_bools() {
    run_on_batteries = false;
    run_if_user_active = false;
    leave_apps_in_memory = false;
    confirm_before_connecting = false;
    hangup_if_dialed = false;
    dont_verify_images = false;
    network_wifi_only = true;
}

// Reads a complete set of preferences: everything is reset first, so nothing from an earlier read
// survives. The result, `found_venue` and `mask` come from parse_override.
int GLOBAL_PREFS::parse(XML_PARSER& xp, const char* host_venue, bool& found_venue,
                        GLOBAL_PREFS_MASK& mask) {
    defaults();
    source_project[0] = 0;
    source_scheduler[0] = 0;
    mod_time = 0;
    host_specific = false;
    // Must come after defaults(), which would otherwise put the booleans back to its own values.
    init_bools();
    return parse_override(xp, host_venue, found_venue, mask);
}

namespace {
// A value below `lo` becomes `lo`.
double at_least(double v, double lo) { return v < lo ? lo : v; }
// A value outside lo..hi becomes the nearer bound.
double within(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }
// A percentage as a fraction, where 0 stands for the whole.
double pct_fraction(double pct) { return (pct == 0 ? 100 : pct) / 100; }

// One preference element of the table; true if `current` was one of them (the
// mask flag is then set unless the value was refused).
bool parse_pref(XML_PARSER& xp, GLOBAL_PREFS& p, GLOBAL_PREFS_MASK& mask) {
    // Values that need a check or a conversion land in d or n first. The others are read straight
    // into their field, which is possible because a reader that returns false leaves its output
    // unchanged.
    double d;
    int n;
    if (xp.parse_double("battery_charge_min_pct", p.battery_charge_min_pct)) {
        mask.battery_charge_min_pct = true;
        return true;
    }
    if (xp.parse_double("battery_max_temperature", p.battery_max_temperature)) {
        mask.battery_max_temperature = true;
        return true;
    }
    if (xp.parse_bool("confirm_before_connecting", p.confirm_before_connecting)) {
        mask.confirm_before_connecting = true;
        return true;
    }
    if (xp.parse_double("cpu_scheduling_period_minutes", d)) {
        // Zero, negative and tiny periods fall back to 60, the same value as in defaults().
        p.cpu_scheduling_period_minutes = d < 0.0001 ? 60 : d;
        mask.cpu_scheduling_period_minutes = true;
        return true;
    }
    // Outside a day_prefs element these hours set the general window; the same tag names inside
    // one are taken by parse_day.
    if (xp.parse_double("start_hour", p.cpu_schedule.start_hour)) {
        mask.start_hour = true;
        return true;
    }
    if (xp.parse_double("end_hour", p.cpu_schedule.end_hour)) {
        mask.end_hour = true;
        return true;
    }
    if (xp.parse_double("cpu_usage_limit", d)) {
        // 150 is stored as 100 and -5 as 0, and the flag is set either way.
        p.cpu_usage_limit = within(d, 0, 100);
        mask.cpu_usage_limit = true;
        return true;
    }
    if (xp.parse_double("daily_xfer_limit_mb", d)) {
        // A negative limit is dropped, leaving the earlier value and flag. The function still
        // returns true, because the element has been consumed and the caller must not try to skip
        // it.
        if (d >= 0) {
            p.daily_xfer_limit_mb = d;
            mask.daily_xfer_limit_mb = true;
        }
        return true;
    }
    if (xp.parse_int("daily_xfer_period_days", n)) {
        // Refused in the same way as a negative transfer limit: consumed, but neither stored nor
        // flagged.
        if (n >= 0) {
            p.daily_xfer_period_days = n;
            mask.daily_xfer_period_days = true;
        }
        return true;
    }
    if (xp.parse_double("disk_interval", d)) {
        p.disk_interval = at_least(d, 0);
        mask.disk_interval = true;
        return true;
    }
    if (xp.parse_double("disk_max_used_gb", p.disk_max_used_gb)) {
        mask.disk_max_used_gb = true;
        return true;
    }
    if (xp.parse_double("disk_max_used_pct", p.disk_max_used_pct)) {
        mask.disk_max_used_pct = true;
        return true;
    }
    if (xp.parse_double("disk_min_free_gb", p.disk_min_free_gb)) {
        mask.disk_min_free_gb = true;
        return true;
    }
    if (xp.parse_bool("dont_verify_images", p.dont_verify_images)) {
        mask.dont_verify_images = true;
        return true;
    }
    if (xp.parse_bool("hangup_if_dialed", p.hangup_if_dialed)) {
        mask.hangup_if_dialed = true;
        return true;
    }
    if (xp.parse_double("idle_time_to_run", p.idle_time_to_run)) {
        mask.idle_time_to_run = true;
        return true;
    }
    if (xp.parse_bool("leave_apps_in_memory", p.leave_apps_in_memory)) {
        mask.leave_apps_in_memory = true;
        return true;
    }
    if (xp.parse_double("max_bytes_sec_down", d)) {
        p.max_bytes_sec_down = at_least(d, 0);
        mask.max_bytes_sec_down = true;
        return true;
    }
    if (xp.parse_double("max_bytes_sec_up", d)) {
        p.max_bytes_sec_up = at_least(d, 0);
        mask.max_bytes_sec_up = true;
        return true;
    }
    if (xp.parse_int("max_cpus", n)) {
        // A negative count becomes 0, which write() then leaves out.
        p.max_cpus = n < 0 ? 0 : n;
        mask.max_cpus = true;
        return true;
    }
    if (xp.parse_double("max_ncpus_pct", d)) {
        p.max_ncpus_pct = within(d, 0, 100);
        mask.max_ncpus_pct = true;
        return true;
    }
    if (xp.parse_double("net_start_hour", p.net_schedule.start_hour)) {
        mask.net_start_hour = true;
        return true;
    }
    if (xp.parse_double("net_end_hour", p.net_schedule.end_hour)) {
        mask.net_end_hour = true;
        return true;
    }
    if (xp.parse_double("ram_max_used_busy_pct", d)) {
        // 50 gives 0.5, while 0 gives 1.0 and is therefore written back as 100.
        p.ram_busy_fraction = pct_fraction(d);
        mask.ram_max_used_busy_pct = true;
        return true;
    }
    if (xp.parse_double("ram_max_used_idle_pct", d)) {
        p.ram_idle_fraction = pct_fraction(d);
        mask.ram_max_used_idle_pct = true;
        return true;
    }
    if (xp.parse_bool("run_gpu_if_user_active", p.run_gpu_if_user_active)) {
        mask.run_gpu_if_user_active = true;
        return true;
    }
    if (xp.parse_bool("run_if_user_active", p.run_if_user_active)) {
        mask.run_if_user_active = true;
        return true;
    }
    if (xp.parse_bool("run_on_batteries", p.run_on_batteries)) {
        mask.run_on_batteries = true;
        return true;
    }
    if (xp.parse_double("suspend_cpu_usage", p.suspend_cpu_usage)) {
        mask.suspend_cpu_usage = true;
        return true;
    }
    if (xp.parse_double("suspend_if_no_recent_input", p.suspend_if_no_recent_input)) {
        mask.suspend_if_no_recent_input = true;
        return true;
    }
    if (xp.parse_double("vm_max_used_pct", d)) {
        // Plain division, so unlike the RAM limits a 0 stays 0.
        p.vm_max_fraction = d / 100;
        mask.vm_max_used_pct = true;
        return true;
    }
    if (xp.parse_double("work_buf_additional_days", d)) {
        p.work_buf_additional_days = at_least(d, 0);
        mask.work_buf_additional_days = true;
        return true;
    }
    if (xp.parse_double("work_buf_min_days", d)) {
        p.work_buf_min_days = at_least(d, 0);
        mask.work_buf_min_days = true;
        return true;
    }
    // Read without a mask flag.
    if (xp.parse_bool("network_wifi_only", p.network_wifi_only)) return true;
    if (xp.parse_bool("host_specific", p.host_specific)) return true;
    // No reader took the element, so parse_override has to skip it.
    return false;
}
}  // namespace

// Stores the elements found over the present values. It returns 0 at the closing tag or at the end
// of the matching venue, and ERR_XML_PARSE if the input runs out first. Values stored before a
// failure stay in the object.
int GLOBAL_PREFS::parse_override(XML_PARSER& xp, const char* host_venue, bool& found_venue,
                                 GLOBAL_PREFS_MASK& mask) {
    char attr_buf[256];
    char tag[256];
    char venue_name[256];
    bool in_venue = false;
    bool in_correct_venue = false;
    // Lets the strcmp with the venue name below work when the caller has no venue.
    if (!host_venue) host_venue = "";

    found_venue = false;
    // Flags describe this document only, even when the values are laid over those of an earlier
    // one.
    mask.clear();
    for (;;) {
        // Clears the attributes of the previous tag, so that they cannot be taken for those of the
        // next.
        attr_buf[0] = 0;
        if (xp.get_tag(attr_buf, sizeof attr_buf)) break;
        if (!xp.current_is_tag) continue;
        // The readers below move xp.current on, so the name is kept here for the later comparisons
        // and for skip_unexpected.
        copy_str_field(tag, xp.current, sizeof tag);
        // The start tag is simply passed over, so the caller may have consumed it already or not.
        if (!strcmp(tag, "global_preferences")) continue;
        if (!strcmp(tag, "/global_preferences")) return 0;
        if (in_venue) {
            if (!strcmp(tag, "/venue")) {
                // The rest of the document stays unread after the matching venue, so general
                // elements further down cannot overwrite its values.
                if (in_correct_venue) return 0;
                in_venue = false;
                continue;
            }
            // Elements of another host's venue are passed over tag by tag until its closing tag,
            // and their text is dropped by the current_is_tag test above.
            if (!in_correct_venue) continue;
        } else if (strstr(tag, "venue")) {
            in_venue = true;
            parse_attr(attr_buf, "name", venue_name, sizeof venue_name);
            if (!strcmp(venue_name, host_venue)) {
                // The host's own venue replaces whatever came before it.
                defaults();
                // Same order as in parse, so elements missing from the venue get the same values
                // as in a full read. General preferences before the venue are lost, but mod_time
                // and the source fields survive.
                init_bools();
                // Flags of the discarded general elements go too. If cpu_usage_limit came before
                // the venue and is not repeated in it, it ends up unflagged and at 100.
                mask.clear();
                in_correct_venue = true;
                found_venue = true;
            } else {
                in_correct_venue = false;
            }
            continue;
        }

        if (parse_str_field(xp, "source_project", source_project, sizeof source_project)) continue;
        if (parse_str_field(xp, "source_scheduler", source_scheduler, sizeof source_scheduler)) {
            continue;
        }
        if (xp.parse_double("mod_time", mod_time)) {
            double now = dtime();
            // A modification time in the future is cut to the present, so the stored value is not
            // later than the moment of reading.
            if (mod_time > now) mod_time = now;
            continue;
        }
        if (!strcmp(tag, "day_prefs")) {
            // parse_day reads on through the closing day_prefs tag. Its error ends the whole read,
            // not just this day.
            int retval = parse_day(xp);
            if (retval) return retval;
            continue;
        }
        if (parse_pref(xp, *this, mask)) continue;
        // Skipping the whole element keeps children of an unknown one from being read as
        // preferences. The false keeps it quiet.
        xp.skip_unexpected(tag, false, "GLOBAL_PREFS::parse_override");
    }
    return ERR_XML_PARSE;
}

// Reads one weekday after its start tag. The hours are gathered in locals and applied only at the
// closing tag, because day_of_week may come after them. An hour that is not given counts as 0: a
// start_hour of 8 alone gives 8 to 0, which runs from 8 until midnight.
int GLOBAL_PREFS::parse_day(XML_PARSER& xp) {
    // Stays -1 when the element is missing, which the range test at the closing tag refuses.
    int day_of_week = -1;
    bool has_cpu = false;
    bool has_net = false;
    double start_hour = 0, end_hour = 0, net_start_hour = 0, net_end_hour = 0;
    char tag[256];

    while (!xp.get_tag()) {
        if (!xp.current_is_tag) continue;
        if (!strcmp(xp.current, "/day_prefs")) {
            // WEEK_PREFS::set would silently ignore such a day, so the error has to be raised
            // here.
            if (day_of_week < 0 || day_of_week > 6) return ERR_XML_PARSE;
            // Without any hours of a kind, the day gets no entry in that schedule and its general
            // window goes on applying.
            if (has_cpu) cpu_schedule.week.set(day_of_week, start_hour, end_hour);
            if (has_net) net_schedule.week.set(day_of_week, net_start_hour, net_end_hour);
            return 0;
        }
        if (xp.parse_int("day_of_week", day_of_week)) continue;
        if (xp.parse_double("start_hour", start_hour)) {
            has_cpu = true;
            continue;
        }
        if (xp.parse_double("end_hour", end_hour)) {
            has_cpu = true;
            continue;
        }
        if (xp.parse_double("net_start_hour", net_start_hour)) {
            has_net = true;
            continue;
        }
        if (xp.parse_double("net_end_hour", net_end_hour)) {
            has_net = true;
            continue;
        }
        copy_str_field(tag, xp.current, sizeof tag);
        xp.skip_unexpected(tag, true, "GLOBAL_PREFS::parse_day");
    }
    // The input ended before the closing tag, so nothing of this day has been applied.
    return ERR_XML_PARSE;
}

// If the file cannot be opened, the preferences and `found_venue` keep their values; otherwise the
// result is that of parse.
int GLOBAL_PREFS::parse_file(const char* path, const char* host_venue, bool& found_venue) {
    FILE* f = kovra_fopen(path, "r");
    if (!f) return ERR_FOPEN;
    MIOFILE mf;
    mf.init_file(f);
    XML_PARSER xp(&mf);
    // parse needs a mask, but here it is discarded: callers that want to know which elements were
    // present must call parse or parse_override themselves.
    GLOBAL_PREFS_MASK mask;
    int retval = parse(xp, host_venue, found_venue, mask);
    fclose(f);
    return retval;
}

// Writes the values whether or not they differ from the defaults. Format and arguments pair up by
// position, so a new element needs its place in both. Fractions go out as percentages, 0.75 as 75.
// Booleans are written even when false, since a missing network_wifi_only would be read by parse
// as true. source_scheduler and host_specific are not written, and parse_override does not read
// override_file_present back.
int GLOBAL_PREFS::write(MIOFILE& out) {
    out.printf(
        "<global_preferences>\n"
        "   <source_project>%s</source_project>\n"
        "   <mod_time>%f</mod_time>\n"
        "   <battery_charge_min_pct>%f</battery_charge_min_pct>\n"
        "   <battery_max_temperature>%f</battery_max_temperature>\n"
        "   <run_on_batteries>%d</run_on_batteries>\n"
        "   <run_if_user_active>%d</run_if_user_active>\n"
        "   <run_gpu_if_user_active>%d</run_gpu_if_user_active>\n"
        "   <suspend_if_no_recent_input>%f</suspend_if_no_recent_input>\n"
        "   <suspend_cpu_usage>%f</suspend_cpu_usage>\n"
        "   <start_hour>%f</start_hour>\n"
        "   <end_hour>%f</end_hour>\n"
        "   <net_start_hour>%f</net_start_hour>\n"
        "   <net_end_hour>%f</net_end_hour>\n"
        "   <leave_apps_in_memory>%d</leave_apps_in_memory>\n"
        "   <confirm_before_connecting>%d</confirm_before_connecting>\n"
        "   <hangup_if_dialed>%d</hangup_if_dialed>\n"
        "   <dont_verify_images>%d</dont_verify_images>\n"
        "   <work_buf_min_days>%f</work_buf_min_days>\n"
        "   <work_buf_additional_days>%f</work_buf_additional_days>\n"
        "   <max_ncpus_pct>%f</max_ncpus_pct>\n"
        "   <cpu_scheduling_period_minutes>%f</cpu_scheduling_period_minutes>\n"
        "   <disk_interval>%f</disk_interval>\n"
        "   <disk_max_used_gb>%f</disk_max_used_gb>\n"
        "   <disk_max_used_pct>%f</disk_max_used_pct>\n"
        "   <disk_min_free_gb>%f</disk_min_free_gb>\n"
        "   <vm_max_used_pct>%f</vm_max_used_pct>\n"
        "   <ram_max_used_busy_pct>%f</ram_max_used_busy_pct>\n"
        "   <ram_max_used_idle_pct>%f</ram_max_used_idle_pct>\n"
        "   <idle_time_to_run>%f</idle_time_to_run>\n"
        "   <max_bytes_sec_up>%f</max_bytes_sec_up>\n"
        "   <max_bytes_sec_down>%f</max_bytes_sec_down>\n"
        "   <cpu_usage_limit>%f</cpu_usage_limit>\n"
        "   <daily_xfer_limit_mb>%f</daily_xfer_limit_mb>\n"
        "   <daily_xfer_period_days>%d</daily_xfer_period_days>\n"
        "   <override_file_present>%d</override_file_present>\n"
        "   <network_wifi_only>%d</network_wifi_only>\n",
        source_project, mod_time, battery_charge_min_pct, battery_max_temperature,
        run_on_batteries ? 1 : 0, run_if_user_active ? 1 : 0, run_gpu_if_user_active ? 1 : 0,
        suspend_if_no_recent_input, suspend_cpu_usage, cpu_schedule.start_hour,
        cpu_schedule.end_hour, net_schedule.start_hour, net_schedule.end_hour,
        leave_apps_in_memory ? 1 : 0, confirm_before_connecting ? 1 : 0,
        hangup_if_dialed ? 1 : 0, dont_verify_images ? 1 : 0, work_buf_min_days,
        work_buf_additional_days, max_ncpus_pct, cpu_scheduling_period_minutes, disk_interval,
        disk_max_used_gb, disk_max_used_pct, disk_min_free_gb, vm_max_fraction * 100,
        ram_busy_fraction * 100, ram_idle_fraction * 100, idle_time_to_run, max_bytes_sec_up,
        max_bytes_sec_down, cpu_usage_limit, daily_xfer_limit_mb, daily_xfer_period_days,
        override_file_present ? 1 : 0, network_wifi_only ? 1 : 0);
    // Left out at 0, which is what parse starts from, so a full read gives the same value.
    if (max_cpus) out.printf("   <max_cpus>%d</max_cpus>\n", max_cpus);
    write_day_prefs(out);
    out.printf("</global_preferences>\n");
    return 0;
}

// Writes one day_prefs element for each weekday that has an entry in either schedule, in the form
// parse_day reads. Hours are rounded to two decimals, so 23.983 comes back as 23.98.
void GLOBAL_PREFS::write_day_prefs(MIOFILE& out) {
    for (int i = 0; i < 7; i++) {
        const TIME_SPAN& cpu = cpu_schedule.week.days[i];
        const TIME_SPAN& net = net_schedule.week.days[i];
        if (!cpu.present && !net.present) continue;
        out.printf("   <day_prefs>\n      <day_of_week>%d</day_of_week>\n", i);
        // Each pair of hours is written only for the schedule that has the day, so that reading it
        // back does not create an entry in the other one.
        if (cpu.present) {
            out.printf("      <start_hour>%.02f</start_hour>\n      <end_hour>%.02f</end_hour>\n",
                       cpu.start_hour, cpu.end_hour);
        }
        if (net.present) {
            out.printf(
                "      <net_start_hour>%.02f</net_start_hour>\n"
                "      <net_end_hour>%.02f</net_end_hour>\n",
                net.start_hour, net.end_hour);
        }
        out.printf("   </day_prefs>\n");
    }
}

// Writes a document meant to be laid over other preferences with parse_override: elements left out
// keep the reader's values. With no flag set it writes nothing at all, not even the enclosing
// element, and still returns 0.
int GLOBAL_PREFS::write_subset(MIOFILE& out, GLOBAL_PREFS_MASK& mask) {
    if (!mask.are_prefs_set()) return 0;
    out.printf("<global_preferences>\n");
    if (mask.run_on_batteries) {
        out.printf("   <run_on_batteries>%d</run_on_batteries>\n", run_on_batteries ? 1 : 0);
    }
    if (mask.run_if_user_active) {
        out.printf("   <run_if_user_active>%d</run_if_user_active>\n", run_if_user_active ? 1 : 0);
    }
    if (mask.run_gpu_if_user_active) {
        out.printf("   <run_gpu_if_user_active>%d</run_gpu_if_user_active>\n",
                   run_gpu_if_user_active ? 1 : 0);
    }
    if (mask.idle_time_to_run) {
        out.printf("   <idle_time_to_run>%f</idle_time_to_run>\n", idle_time_to_run);
    }
    if (mask.suspend_if_no_recent_input) {
        out.printf("   <suspend_if_no_recent_input>%f</suspend_if_no_recent_input>\n",
                   suspend_if_no_recent_input);
    }
    if (mask.suspend_cpu_usage) {
        out.printf("   <suspend_cpu_usage>%f</suspend_cpu_usage>\n", suspend_cpu_usage);
    }
    // The two ends of a window have separate flags, so one can be written without the other and
    // the reader then keeps its own value for the missing one.
    if (mask.start_hour) out.printf("   <start_hour>%f</start_hour>\n", cpu_schedule.start_hour);
    if (mask.end_hour) out.printf("   <end_hour>%f</end_hour>\n", cpu_schedule.end_hour);
    if (mask.net_start_hour) {
        out.printf("   <net_start_hour>%f</net_start_hour>\n", net_schedule.start_hour);
    }
    if (mask.net_end_hour) {
        out.printf("   <net_end_hour>%f</net_end_hour>\n", net_schedule.end_hour);
    }
    if (mask.leave_apps_in_memory) {
        out.printf("   <leave_apps_in_memory>%d</leave_apps_in_memory>\n",
                   leave_apps_in_memory ? 1 : 0);
    }
    if (mask.battery_charge_min_pct) {
        out.printf("   <battery_charge_min_pct>%f</battery_charge_min_pct>\n",
                   battery_charge_min_pct);
    }
    if (mask.battery_max_temperature) {
        out.printf("   <battery_max_temperature>%f</battery_max_temperature>\n",
                   battery_max_temperature);
    }
    if (mask.confirm_before_connecting) {
        out.printf("   <confirm_before_connecting>%d</confirm_before_connecting>\n",
                   confirm_before_connecting ? 1 : 0);
    }
    if (mask.hangup_if_dialed) {
        out.printf("   <hangup_if_dialed>%d</hangup_if_dialed>\n", hangup_if_dialed ? 1 : 0);
    }
    if (mask.dont_verify_images) {
        out.printf("   <dont_verify_images>%d</dont_verify_images>\n", dont_verify_images ? 1 : 0);
    }
    if (mask.work_buf_min_days) {
        out.printf("   <work_buf_min_days>%f</work_buf_min_days>\n", work_buf_min_days);
    }
    if (mask.work_buf_additional_days) {
        out.printf("   <work_buf_additional_days>%f</work_buf_additional_days>\n",
                   work_buf_additional_days);
    }
    if (mask.max_ncpus_pct) out.printf("   <max_ncpus_pct>%f</max_ncpus_pct>\n", max_ncpus_pct);
    // Unlike write(), a flagged 0 is written, because here a missing element would leave the
    // reader's old count in force.
    if (mask.max_cpus) out.printf("   <max_cpus>%d</max_cpus>\n", max_cpus);
    if (mask.cpu_scheduling_period_minutes) {
        out.printf("   <cpu_scheduling_period_minutes>%f</cpu_scheduling_period_minutes>\n",
                   cpu_scheduling_period_minutes);
    }
    if (mask.disk_interval) out.printf("   <disk_interval>%f</disk_interval>\n", disk_interval);
    if (mask.disk_max_used_gb) {
        out.printf("   <disk_max_used_gb>%f</disk_max_used_gb>\n", disk_max_used_gb);
    }
    if (mask.disk_max_used_pct) {
        out.printf("   <disk_max_used_pct>%f</disk_max_used_pct>\n", disk_max_used_pct);
    }
    if (mask.disk_min_free_gb) {
        out.printf("   <disk_min_free_gb>%f</disk_min_free_gb>\n", disk_min_free_gb);
    }
    if (mask.vm_max_used_pct) {
        // Converted back from the stored fraction, as are the two RAM limits below.
        out.printf("   <vm_max_used_pct>%f</vm_max_used_pct>\n", vm_max_fraction * 100);
    }
    if (mask.ram_max_used_busy_pct) {
        out.printf("   <ram_max_used_busy_pct>%f</ram_max_used_busy_pct>\n",
                   ram_busy_fraction * 100);
    }
    if (mask.ram_max_used_idle_pct) {
        out.printf("   <ram_max_used_idle_pct>%f</ram_max_used_idle_pct>\n",
                   ram_idle_fraction * 100);
    }
    if (mask.max_bytes_sec_up) {
        out.printf("   <max_bytes_sec_up>%f</max_bytes_sec_up>\n", max_bytes_sec_up);
    }
    if (mask.max_bytes_sec_down) {
        out.printf("   <max_bytes_sec_down>%f</max_bytes_sec_down>\n", max_bytes_sec_down);
    }
    if (mask.cpu_usage_limit) {
        out.printf("   <cpu_usage_limit>%f</cpu_usage_limit>\n", cpu_usage_limit);
    }
    if (mask.daily_xfer_limit_mb) {
        out.printf("   <daily_xfer_limit_mb>%f</daily_xfer_limit_mb>\n", daily_xfer_limit_mb);
    }
    if (mask.daily_xfer_period_days) {
        out.printf("   <daily_xfer_period_days>%d</daily_xfer_period_days>\n",
                   daily_xfer_period_days);
    }
    // parse_override does not set this flag, so the element appears only if the caller set it, for
    // instance through set_all.
    if (mask.network_wifi_only) {
        out.printf("   <network_wifi_only>%d</network_wifi_only>\n", network_wifi_only ? 1 : 0);
    }
    // Weekday entries have no flags of their own: once at least one flag is set, those present in
    // either schedule are written.
    write_day_prefs(out);
    out.printf("</global_preferences>\n");
    return 0;
}
