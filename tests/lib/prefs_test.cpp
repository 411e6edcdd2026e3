// Global preferences: defaults, the read rules and mask, venues, day windows,
// the time-window arithmetic, and the writer read back by the reader.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "error_numbers.h"
#include "mfile.h"
#include "prefs.h"
#include "scratch_dir.h"
#include "str_util.h"

namespace {

// Feeds preference text to GLOBAL_PREFS and checks what ends up in the record and in its mask of
// read fields. parse_prefs wraps a string in an MIOFILE and an XML_PARSER and passes back the
// result code, the mask and the venue flag. The write tests go the other way: a record with
// distinct values is written to memory, parsed into a second record and compared field by field.
// The last tests set hours by hand and check the window arithmetic for a bare span and for a week
// with day windows. Tests share no state; each builds its own records and masks.
int parse_prefs(const std::string& xml, GLOBAL_PREFS& p, GLOBAL_PREFS_MASK& mask,
                const char* venue = "", bool* found = nullptr) {
    MIOFILE mf;
    mf.init_buf_read(xml.c_str());
    XML_PARSER xp(&mf);
    // Starts as true, so a false handed back to the caller must have been stored by parse itself.
    bool found_venue = true;
    int retval = p.parse(xp, venue, found_venue, mask);
    if (found) *found = found_venue;
    return retval;
}

// Writes the record into a memory file and copies it out. The string is built from data and
// length, so it does not rely on a terminator and outlives the MFILE, which is gone once this
// returns.
std::string written(GLOBAL_PREFS& p) {
    MFILE m;
    MIOFILE mf;
    mf.init_mfile(&m);
    p.write(mf);
    return std::string(m.data, m.length);
}

// Counts flags by viewing the whole mask as an array of bool. This holds only while the mask
// consists of nothing but one-byte bool members: a member of another type, or padding, would be
// read as flags and spoil each count that depends on it.
int flags_set(const GLOBAL_PREFS_MASK& m) {
    const bool* b = reinterpret_cast<const bool*>(&m);
    int n = 0;
    for (size_t i = 0; i < sizeof m; i++) n += b[i];
    return n;
}

TEST(GlobalPrefs, ConstructorGivesDefaults) {
    GLOBAL_PREFS p;
    EXPECT_EQ(p.mod_time, 0);
    EXPECT_EQ(p.battery_charge_min_pct, 90);
    EXPECT_EQ(p.battery_max_temperature, 40);
    EXPECT_TRUE(p.confirm_before_connecting);
    EXPECT_EQ(p.cpu_scheduling_period_minutes, 60);
    EXPECT_EQ(p.cpu_usage_limit, 100);
    EXPECT_EQ(p.disk_interval, 60);
    EXPECT_EQ(p.disk_max_used_pct, 90);
    EXPECT_EQ(p.disk_min_free_gb, 0.1);
    EXPECT_EQ(p.idle_time_to_run, 3);
    EXPECT_EQ(p.ram_busy_fraction, 0.5);
    EXPECT_EQ(p.ram_idle_fraction, 0.9);
    EXPECT_TRUE(p.run_if_user_active);
    EXPECT_FALSE(p.network_wifi_only);
    EXPECT_EQ(p.suspend_cpu_usage, 25);
    EXPECT_EQ(p.vm_max_fraction, 0.75);
    EXPECT_EQ(p.work_buf_additional_days, 0.5);
    EXPECT_EQ(p.work_buf_min_days, 0.1);
    EXPECT_STREQ(p.source_project, "");
    EXPECT_FALSE(p.host_specific);
    for (int d = 0; d < 7; d++) EXPECT_FALSE(p.cpu_schedule.week.days[d].present);

    // These values are checked only after enabled_defaults has run; the test says nothing about
    // what the constructor alone leaves in them.
    p.enabled_defaults();
    EXPECT_EQ(p.disk_max_used_gb, 100);
    EXPECT_EQ(p.daily_xfer_period_days, 30);
    EXPECT_EQ(p.max_bytes_sec_up, 102400);
    // 23.983 hours is just under 23:59, since 0.983 * 60 is 58.98 minutes. The exact comparison
    // works because no arithmetic lies between the stored value and the literal.
    EXPECT_EQ(p.net_schedule.end_hour, 23.983);
}

// Reading a record overrides the constructor for booleans but not for numbers. run_if_user_active
// and confirm_before_connecting start as true and turn false because the text lacks them, while
// idle_time_to_run keeps its 3.
TEST(GlobalPrefs, AbsentBooleansAreFalseExceptWifiOnly) {
    GLOBAL_PREFS p;
    GLOBAL_PREFS_MASK mask;
    ASSERT_EQ(parse_prefs("<global_preferences>\n<cpu_usage_limit>150</cpu_usage_limit>\n"
                          "</global_preferences>\n",
                          p, mask),
              0);
    // 150 is cut to the upper limit of 100. The flag below is still set, since it records that the
    // element was read and not that its value was kept.
    EXPECT_EQ(p.cpu_usage_limit, 100);
    EXPECT_TRUE(mask.cpu_usage_limit);
    EXPECT_EQ(flags_set(mask), 1);
    EXPECT_FALSE(p.run_if_user_active);
    EXPECT_FALSE(p.confirm_before_connecting);
    // The one boolean that goes the other way: the constructor leaves it false, and a record
    // without the element turns it on.
    EXPECT_TRUE(p.network_wifi_only);
    EXPECT_FALSE(p.run_gpu_if_user_active);
    EXPECT_EQ(p.idle_time_to_run, 3);
}

// One element of the table, its value after the read rule, and the mask flag
// it sets (null: none).
struct ReadRule {
    // Holds the bare element; the loop below adds the closing tag of the record.
    const char* xml;
    // One signature serves all rows, so booleans are compared as 0 or 1 after widening to double.
    double (*value)(const GLOBAL_PREFS&);
    double expected;
    // A null member pointer also demands that the whole mask stay empty, not just that one flag
    // stay off.
    bool GLOBAL_PREFS_MASK::*flag;
};

// Expands to a lambda without captures, which converts to the plain function pointer in ReadRule.
// The argument may be a path such as cpu_schedule.start_hour.
#define FIELD(expr) [](const GLOBAL_PREFS& p) -> double { return p.expr; }

// The rows pin rules that differ between similar fields. A negative max_bytes_sec_up becomes 0 and
// sets its flag, while a negative daily_xfer_limit_mb becomes 0 and sets none. Percentages are
// stored as fractions, so 25 gives 0.25, but a memory percentage of 0 gives 1.0. A scheduling
// period of 0.00001 falls back to 60 and does not stay near zero.
TEST(GlobalPrefs, ReadRulesAndMaskFlags) {
    const ReadRule rules[] = {
        {"<cpu_usage_limit>-5</cpu_usage_limit>", FIELD(cpu_usage_limit), 0,
         &GLOBAL_PREFS_MASK::cpu_usage_limit},
        {"<cpu_usage_limit>37.5</cpu_usage_limit>", FIELD(cpu_usage_limit), 37.5,
         &GLOBAL_PREFS_MASK::cpu_usage_limit},
        {"<max_ncpus_pct>101</max_ncpus_pct>", FIELD(max_ncpus_pct), 100,
         &GLOBAL_PREFS_MASK::max_ncpus_pct},
        {"<max_ncpus_pct>-1</max_ncpus_pct>", FIELD(max_ncpus_pct), 0,
         &GLOBAL_PREFS_MASK::max_ncpus_pct},
        {"<cpu_scheduling_period_minutes>0.00001</cpu_scheduling_period_minutes>",
         FIELD(cpu_scheduling_period_minutes), 60,
         &GLOBAL_PREFS_MASK::cpu_scheduling_period_minutes},
        {"<disk_interval>-3</disk_interval>", FIELD(disk_interval), 0,
         &GLOBAL_PREFS_MASK::disk_interval},
        {"<daily_xfer_limit_mb>-1</daily_xfer_limit_mb>", FIELD(daily_xfer_limit_mb), 0, nullptr},
        {"<daily_xfer_limit_mb>250</daily_xfer_limit_mb>", FIELD(daily_xfer_limit_mb), 250,
         &GLOBAL_PREFS_MASK::daily_xfer_limit_mb},
        {"<daily_xfer_period_days>-2</daily_xfer_period_days>", FIELD(daily_xfer_period_days), 0,
         nullptr},
        {"<max_bytes_sec_down>-1</max_bytes_sec_down>", FIELD(max_bytes_sec_down), 0,
         &GLOBAL_PREFS_MASK::max_bytes_sec_down},
        {"<max_bytes_sec_up>-1</max_bytes_sec_up>", FIELD(max_bytes_sec_up), 0,
         &GLOBAL_PREFS_MASK::max_bytes_sec_up},
        {"<max_cpus>-4</max_cpus>", FIELD(max_cpus), 0, &GLOBAL_PREFS_MASK::max_cpus},
        {"<ram_max_used_busy_pct>0</ram_max_used_busy_pct>", FIELD(ram_busy_fraction), 1.0,
         &GLOBAL_PREFS_MASK::ram_max_used_busy_pct},
        {"<ram_max_used_busy_pct>25</ram_max_used_busy_pct>", FIELD(ram_busy_fraction), 0.25,
         &GLOBAL_PREFS_MASK::ram_max_used_busy_pct},
        {"<ram_max_used_idle_pct>0</ram_max_used_idle_pct>", FIELD(ram_idle_fraction), 1.0,
         &GLOBAL_PREFS_MASK::ram_max_used_idle_pct},
        {"<vm_max_used_pct>50</vm_max_used_pct>", FIELD(vm_max_fraction), 0.5,
         &GLOBAL_PREFS_MASK::vm_max_used_pct},
        {"<work_buf_min_days>-1</work_buf_min_days>", FIELD(work_buf_min_days), 0,
         &GLOBAL_PREFS_MASK::work_buf_min_days},
        {"<work_buf_additional_days>-1</work_buf_additional_days>",
         FIELD(work_buf_additional_days), 0, &GLOBAL_PREFS_MASK::work_buf_additional_days},
        {"<start_hour>8.5</start_hour>", FIELD(cpu_schedule.start_hour), 8.5,
         &GLOBAL_PREFS_MASK::start_hour},
        {"<end_hour>17</end_hour>", FIELD(cpu_schedule.end_hour), 17,
         &GLOBAL_PREFS_MASK::end_hour},
        {"<net_start_hour>1</net_start_hour>", FIELD(net_schedule.start_hour), 1,
         &GLOBAL_PREFS_MASK::net_start_hour},
        {"<net_end_hour>5</net_end_hour>", FIELD(net_schedule.end_hour), 5,
         &GLOBAL_PREFS_MASK::net_end_hour},
        {"<run_on_batteries/>", FIELD(run_on_batteries), 1, &GLOBAL_PREFS_MASK::run_on_batteries},
        {"<run_if_user_active>1</run_if_user_active>", FIELD(run_if_user_active), 1,
         &GLOBAL_PREFS_MASK::run_if_user_active},
        {"<suspend_cpu_usage>12</suspend_cpu_usage>", FIELD(suspend_cpu_usage), 12,
         &GLOBAL_PREFS_MASK::suspend_cpu_usage},
        {"<network_wifi_only>0</network_wifi_only>", FIELD(network_wifi_only), 0, nullptr},
        {"<host_specific/>", FIELD(host_specific), 1, nullptr},
        // A malformed value is skipped and changes nothing.
        {"<disk_interval>soon</disk_interval>", FIELD(disk_interval), 60, nullptr},
    };
    for (const ReadRule& r : rules) {
        // A new record and mask for each row, so that defaults are back in place and no flag from
        // an earlier row is counted.
        GLOBAL_PREFS p;
        GLOBAL_PREFS_MASK mask;
        // No opening tag is supplied here, unlike in other tests; parse accepts both forms and
        // stops at the closing tag.
        std::string xml = std::string(r.xml) + "\n</global_preferences>\n";
        ASSERT_EQ(parse_prefs(xml, p, mask), 0) << r.xml;
        EXPECT_EQ(r.value(p), r.expected) << r.xml;
        // Counting the flags catches an element that sets a second flag by mistake; the check of
        // the named flag then shows that the single one is the right one.
        EXPECT_EQ(flags_set(mask), r.flag ? 1 : 0) << r.xml;
        if (r.flag) {
            EXPECT_TRUE(mask.*r.flag) << r.xml;
        }
    }
}

// A modification time ahead of the clock is replaced by the current time, while one in the past is
// kept with its fraction. 1500000000.5 has an exact binary form, so it can be compared for
// equality.
TEST(GlobalPrefs, FutureModTimeBecomesNow) {
    GLOBAL_PREFS p;
    GLOBAL_PREFS_MASK mask;
    ASSERT_EQ(parse_prefs("<mod_time>99999999999</mod_time></global_preferences>", p, mask), 0);
    // The clock is read again after the parse, so the stored time may be equal or slightly
    // earlier. The lower bound of 1e9 rules out a reset to zero.
    EXPECT_LE(p.mod_time, dtime());
    EXPECT_GT(p.mod_time, 1e9);
    ASSERT_EQ(parse_prefs("<mod_time>1500000000.5</mod_time></global_preferences>", p, mask), 0);
    EXPECT_EQ(p.mod_time, 1500000000.5);
}

// A day element needs a day from 0 to 6 and its own closing tag, or the whole read fails with
// ERR_XML_PARSE. 7, -1 and a missing day are refused alike. In the last row the record's closing
// tag arrives while the day element is still open.
TEST(GlobalPrefs, DayPrefs) {
    struct Case {
        const char* xml;
        int retval;
    } cases[] = {
        {"<day_prefs><day_of_week>7</day_of_week><start_hour>1</start_hour></day_prefs>",
         ERR_XML_PARSE},
        {"<day_prefs><start_hour>1</start_hour></day_prefs>", ERR_XML_PARSE},
        {"<day_prefs><day_of_week>-1</day_of_week></day_prefs>", ERR_XML_PARSE},
        {"<day_prefs><day_of_week>2</day_of_week>", ERR_XML_PARSE},
    };
    for (const Case& c : cases) {
        GLOBAL_PREFS p;
        GLOBAL_PREFS_MASK mask;
        std::string xml = std::string(c.xml) + "</global_preferences>";
        EXPECT_EQ(parse_prefs(xml, p, mask), c.retval) << c.xml;
    }

    GLOBAL_PREFS p;
    GLOBAL_PREFS_MASK mask;
    // Capturing has to start before the parse, because the unknown tag is reported on stderr
    // during it. The tag does not fail the read: the result is still 0 and the hours around it are
    // kept.
    testing::internal::CaptureStderr();
    ASSERT_EQ(parse_prefs("<day_prefs><day_of_week>2</day_of_week><start_hour>9</start_hour>"
                          "<colour>red</colour></day_prefs>"
                          "<day_prefs><day_of_week>6</day_of_week><net_end_hour>4</net_end_hour>"
                          "</day_prefs></global_preferences>",
                          p, mask),
              0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unrecognized XML tag '<colour>' in GLOBAL_PREFS::parse_day"),
              std::string::npos)
        << err;
    // Day windows have no flag in the mask, so a record made up of them alone counts as having no
    // preferences set.
    EXPECT_FALSE(mask.are_prefs_set());
    const TIME_SPAN& tue = p.cpu_schedule.week.days[2];
    EXPECT_TRUE(tue.present);
    EXPECT_EQ(tue.start_hour, 9);
    // The element gave a start but no end, and the missing end reads as 0.
    EXPECT_EQ(tue.end_hour, 0);
    // A day element marks a window only in the schedule whose hours it names: start_hour touches
    // the cpu schedule for day 2, net_end_hour the network schedule for day 6.
    EXPECT_FALSE(p.net_schedule.week.days[2].present);
    EXPECT_TRUE(p.net_schedule.week.days[6].present);
    EXPECT_EQ(p.net_schedule.week.days[6].end_hour, 4);
    EXPECT_FALSE(p.cpu_schedule.week.days[6].present);
}

// With venue home, the 50 and the battery setting read earlier are dropped, 70 is taken, and the
// disk_interval of 5 after the venue is never reached, so the default 60 remains. With an empty or
// unknown venue both venue blocks are skipped and the general settings before and after them
// apply.
TEST(GlobalPrefs, Venues) {
    const std::string xml =
        "<global_preferences>\n"
        "<cpu_usage_limit>50</cpu_usage_limit>\n"
        "<run_on_batteries>1</run_on_batteries>\n"
        "<venue name=\"work\">\n<cpu_usage_limit>20</cpu_usage_limit>\n</venue>\n"
        "<venue name=\"home\">\n<cpu_usage_limit>70</cpu_usage_limit>\n</venue>\n"
        "<disk_interval>5</disk_interval>\n"
        "</global_preferences>\n";
    struct Case {
        const char* venue;
        bool found;
        double cpu_usage_limit;
        bool run_on_batteries;
        double disk_interval;
    } cases[] = {
        // The host's venue discards everything before it and ends the read.
        {"home", true, 70, false, 60},
        {"work", true, 20, false, 60},
        {"", false, 50, true, 5},
        {"school", false, 50, true, 5},
    };
    for (const Case& c : cases) {
        GLOBAL_PREFS p;
        GLOBAL_PREFS_MASK mask;
        bool found = !c.found;
        ASSERT_EQ(parse_prefs(xml, p, mask, c.venue, &found), 0) << c.venue;
        EXPECT_EQ(found, c.found) << c.venue;
        EXPECT_EQ(p.cpu_usage_limit, c.cpu_usage_limit) << c.venue;
        EXPECT_EQ(p.run_on_batteries, c.run_on_batteries) << c.venue;
        // The same expected value serves for the flag: entering the matching venue must clear the
        // mask as well as the record, or the dropped battery setting would still be marked as
        // read.
        EXPECT_EQ(mask.run_on_batteries, c.run_on_batteries) << c.venue;
        EXPECT_EQ(p.disk_interval, c.disk_interval) << c.venue;
    }
}

// Running out of text before the closing tag is an error even though each element in it was
// complete. A file that cannot be opened has a different code, so callers can tell the two apart.
TEST(GlobalPrefs, MissingEndTagAndMissingFile) {
    GLOBAL_PREFS p;
    GLOBAL_PREFS_MASK mask;
    EXPECT_EQ(parse_prefs("<global_preferences><cpu_usage_limit>5</cpu_usage_limit>", p, mask),
              ERR_XML_PARSE);
    bool found;
    EXPECT_EQ(p.parse_file("/nonexistent/dir/global_prefs.xml", "", found), ERR_FOPEN);
}

TEST(GlobalPrefs, ParseFileReadsWholeFile) {
    SCRATCH_DIR scratch{"prefs_test"};
    ASSERT_TRUE(scratch.ok());
    std::string path = scratch.path("global_prefs.xml");
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("<global_preferences>\n<max_cpus>3</max_cpus>\n</global_preferences>\n", f);
    // Closing flushes the buffered text to disk; parse_file opens the path on its own and could
    // otherwise see an empty file.
    fclose(f);
    GLOBAL_PREFS p;
    // Set to true so that the false expected below proves parse_file stored it for the empty
    // venue.
    bool found = true;
    EXPECT_EQ(p.parse_file(path.c_str(), "", found), 0);
    EXPECT_EQ(p.max_cpus, 3);
    EXPECT_FALSE(found);
}

// Every preference set to a value of its own that survives "%f".
GLOBAL_PREFS populated() {
    GLOBAL_PREFS p;
    // Fractions here are sums of powers of two, such as 0.25, so they come back bit for bit from
    // six printed decimals.
    p.mod_time = 1500000000.25;
    p.battery_charge_min_pct = 81;
    p.battery_max_temperature = 42;
    // Booleans are set to true where absence reads as false, so each comes back right only if the
    // writer emitted it.
    p.confirm_before_connecting = true;
    p.cpu_scheduling_period_minutes = 61;
    p.cpu_schedule.start_hour = 1.5;
    p.cpu_schedule.end_hour = 22.5;
    // Day 1 gets a window in both schedules and day 5 in the network schedule alone, which covers
    // a shared day element and a half-filled one. Day hours are printed with two decimals, so they
    // must not need more.
    p.cpu_schedule.week.set(1, 2.25, 3.75);
    p.cpu_usage_limit = 62;
    p.daily_xfer_limit_mb = 63;
    p.daily_xfer_period_days = 64;
    p.disk_interval = 65;
    p.disk_max_used_gb = 66;
    p.disk_max_used_pct = 67;
    p.disk_min_free_gb = 0.125;
    p.dont_verify_images = true;
    p.hangup_if_dialed = true;
    p.idle_time_to_run = 68;
    p.leave_apps_in_memory = true;
    p.max_bytes_sec_down = 69;
    p.max_bytes_sec_up = 70;
    p.max_cpus = 71;
    p.max_ncpus_pct = 72;
    p.net_schedule.start_hour = 4.5;
    p.net_schedule.end_hour = 5.5;
    p.net_schedule.week.set(1, 6.25, 7.5);
    p.net_schedule.week.set(5, 8.5, 9.75);
    // False on purpose: a missing element reads as true, so this value survives only if it is
    // written out.
    p.network_wifi_only = false;
    // Stored as a fraction but written as a percentage: 0.375 becomes 37.5 and is divided back to
    // exactly 0.375.
    p.ram_busy_fraction = 0.375;
    p.ram_idle_fraction = 0.625;
    p.run_gpu_if_user_active = true;
    p.run_if_user_active = true;
    p.run_on_batteries = true;
    p.suspend_cpu_usage = 73;
    p.suspend_if_no_recent_input = 74;
    p.vm_max_fraction = 0.875;
    p.work_buf_additional_days = 0.25;
    p.work_buf_min_days = 0.75;
    strcpy(p.source_project, "https://project.example.org/");
    return p;
}

// Compares with exact equality, which the values in populated allow. The fields are listed by
// hand, so a new preference has to be added both here and in populated, or losing it on the way
// through the file would go unnoticed.
void expect_same(const GLOBAL_PREFS& a, const GLOBAL_PREFS& b) {
#define SAME(f) EXPECT_EQ(a.f, b.f) << #f
    SAME(mod_time);
    SAME(battery_charge_min_pct);
    SAME(battery_max_temperature);
    SAME(confirm_before_connecting);
    SAME(cpu_scheduling_period_minutes);
    SAME(cpu_schedule.start_hour);
    SAME(cpu_schedule.end_hour);
    SAME(cpu_usage_limit);
    SAME(daily_xfer_limit_mb);
    SAME(daily_xfer_period_days);
    SAME(disk_interval);
    SAME(disk_max_used_gb);
    SAME(disk_max_used_pct);
    SAME(disk_min_free_gb);
    SAME(dont_verify_images);
    SAME(hangup_if_dialed);
    SAME(idle_time_to_run);
    SAME(leave_apps_in_memory);
    SAME(max_bytes_sec_down);
    SAME(max_bytes_sec_up);
    SAME(max_cpus);
    SAME(max_ncpus_pct);
    SAME(net_schedule.start_hour);
    SAME(net_schedule.end_hour);
    SAME(network_wifi_only);
    SAME(ram_busy_fraction);
    SAME(ram_idle_fraction);
    SAME(run_gpu_if_user_active);
    SAME(run_if_user_active);
    SAME(run_on_batteries);
    SAME(suspend_cpu_usage);
    SAME(suspend_if_no_recent_input);
    SAME(vm_max_fraction);
    SAME(work_buf_additional_days);
    SAME(work_buf_min_days);
    SAME(host_specific);
    // All seven days are compared, including those without a window, so a window that appears on
    // the wrong day fails as well. The message carries the expression as written, with the letter
    // d in place of the day number.
    for (int d = 0; d < 7; d++) {
        SAME(cpu_schedule.week.days[d].present);
        SAME(cpu_schedule.week.days[d].start_hour);
        SAME(cpu_schedule.week.days[d].end_hour);
        SAME(net_schedule.week.days[d].present);
        SAME(net_schedule.week.days[d].start_hour);
        SAME(net_schedule.week.days[d].end_hour);
    }
#undef SAME
    // Compared as text, since plain equality on two character arrays would compare their
    // addresses.
    EXPECT_STREQ(a.source_project, b.source_project);
}

TEST(GlobalPrefs, WrittenRecordReadsBackTheSame) {
    GLOBAL_PREFS p = populated();
    std::string text = written(p);
    // The round trip alone would pass if writer and reader shared the same mistake, so two pieces
    // of the text are pinned literally as well.
    EXPECT_NE(text.find("\n   <ram_max_used_busy_pct>37.500000</ram_max_used_busy_pct>\n"),
              std::string::npos)
        << text;
    // Both windows of day 1 are gathered into one element, cpu hours first and network hours after
    // them.
    EXPECT_NE(text.find("   <day_prefs>\n      <day_of_week>1</day_of_week>\n"
                        "      <start_hour>2.25</start_hour>\n      <end_hour>3.75</end_hour>\n"
                        "      <net_start_hour>6.25</net_start_hour>\n"
                        "      <net_end_hour>7.50</net_end_hour>\n   </day_prefs>\n"),
              std::string::npos)
        << text;
    GLOBAL_PREFS q;
    GLOBAL_PREFS_MASK mask;
    ASSERT_EQ(parse_prefs(text, q, mask), 0);
    expect_same(p, q);
    // Every preference the writer emits is counted, except wi-fi-only.
    GLOBAL_PREFS_MASK all;
    // set_all leaves suspend_cpu_usage off although the reader flags it, so it is added by hand.
    // Wi-fi-only is switched off because reading it sets no flag.
    all.set_all();
    all.suspend_cpu_usage = true;
    all.network_wifi_only = false;
    // Comparing bytes checks every flag at once, and like flags_set it relies on the mask having
    // no padding.
    EXPECT_EQ(memcmp(&mask, &all, sizeof mask), 0);
}

TEST(GlobalPrefs, WriteSubsetWritesOnlyMaskedPreferences) {
    GLOBAL_PREFS p = populated();
    GLOBAL_PREFS_MASK none;
    MFILE m;
    MIOFILE mf;
    mf.init_mfile(&m);
    EXPECT_EQ(p.write_subset(mf, none), 0);
    // With an empty mask nothing is written, not even the day windows that populated put in the
    // record.
    EXPECT_EQ(m.length, 0);

    GLOBAL_PREFS_MASK mask;
    mask.max_cpus = true;
    mask.vm_max_used_pct = true;
    // The same memory file is used again; it is still empty after the first call, so the text
    // below comes from this call alone.
    EXPECT_EQ(p.write_subset(mf, mask), 0);
    std::string text(m.data, m.length);
    GLOBAL_PREFS q;
    GLOBAL_PREFS_MASK read_mask;
    ASSERT_EQ(parse_prefs(text, q, read_mask), 0) << text;
    // The flags read back are exactly those asked for; the day windows written with them add none.
    EXPECT_EQ(memcmp(&mask, &read_mask, sizeof mask), 0) << text;
    EXPECT_EQ(q.max_cpus, 71);
    EXPECT_EQ(q.vm_max_fraction, 0.875);
    EXPECT_TRUE(q.cpu_schedule.week.days[1].present);  // day windows always go along
    // The source record holds 65, so finding the default 60 shows that the unmasked field was left
    // out of the text.
    EXPECT_EQ(q.disk_interval, 60);
}

// disk_interval makes are_prefs_set true but not are_simple_prefs_set, whereas net_start_hour
// satisfies both. The count of 33 is what set_all turns on and must be changed together with it;
// suspend_cpu_usage is not part of it.
TEST(GlobalPrefsMask, SetAllAndQueries) {
    GLOBAL_PREFS_MASK m;
    EXPECT_FALSE(m.are_prefs_set());
    EXPECT_FALSE(m.are_simple_prefs_set());
    m.disk_interval = true;
    EXPECT_TRUE(m.are_prefs_set());
    EXPECT_FALSE(m.are_simple_prefs_set());
    m.net_start_hour = true;
    EXPECT_TRUE(m.are_simple_prefs_set());
    m.set_all();
    EXPECT_EQ(flags_set(m), 33);
    EXPECT_FALSE(m.suspend_cpu_usage);
    m.clear();
    EXPECT_EQ(flags_set(m), 0);
}

// Equal ends and 0 to 24 mean no limit, while 24 to 0 means never. A plain window includes both
// ends, so 8 and 17 both run in 8 to 17. A window over midnight includes its start but not its
// end: in 22 to 6, hour 22 runs and hour 6 is suspended.
TEST(TimeSpan, SuspendedAndMode) {
    struct Case {
        double start, end, hour;
        bool suspended;
        int mode;
    } cases[] = {
        {0, 0, 12, false, TIME_SPAN_ALWAYS},   {5, 5, 3, false, TIME_SPAN_ALWAYS},
        {0, 24, 23, false, TIME_SPAN_ALWAYS},  {24, 0, 12, true, TIME_SPAN_NEVER},
        {8, 17, 7.9, true, TIME_SPAN_BETWEEN}, {8, 17, 8, false, TIME_SPAN_BETWEEN},
        {8, 17, 17, false, TIME_SPAN_BETWEEN}, {8, 17, 17.1, true, TIME_SPAN_BETWEEN},
        {22, 6, 23, false, TIME_SPAN_BETWEEN}, {22, 6, 12, true, TIME_SPAN_BETWEEN},
        {22, 6, 6, true, TIME_SPAN_BETWEEN},   {22, 6, 22, false, TIME_SPAN_BETWEEN},
    };
    for (const Case& c : cases) {
        TIME_SPAN s;
        s.start_hour = c.start;
        s.end_hour = c.end;
        EXPECT_EQ(s.suspended(c.hour), c.suspended) << c.start << "-" << c.end << " @" << c.hour;
        EXPECT_EQ(s.mode(), c.mode) << c.start << "-" << c.end;
    }
}

TEST(TimePrefs, DayWindowOverridesEveryDayWindow) {
    // A local Wednesday at 10:30.
    struct tm tm = {};
    // tm_year counts from 1900 and tm_mon from 0, so this is January 2024.
    tm.tm_year = 124;
    tm.tm_mon = 0;
    tm.tm_mday = 10;
    tm.tm_hour = 10;
    tm.tm_min = 30;
    // Lets mktime decide whether daylight saving applies. The call also fills in tm_wday, which is
    // checked before the test relies on day 3.
    tm.tm_isdst = -1;
    double t = static_cast<double>(mktime(&tm));
    ASSERT_EQ(tm.tm_wday, 3);

    TIME_PREFS tp;
    tp.clear();
    // 10:30 is hour 10.5, outside 9 to 10, so the general window suspends. The window set for day
    // 3 below, 10.25 to 11, contains it and takes over completely.
    tp.start_hour = 9;
    tp.end_hour = 10;
    EXPECT_TRUE(tp.suspended(t));
    tp.week.set(3, 10.25, 11);
    EXPECT_FALSE(tp.suspended(t));
    tp.week.set(2, 0, 1);  // another day's window changes nothing
    EXPECT_FALSE(tp.suspended(t));
    tp.week.unset(3);
    EXPECT_TRUE(tp.suspended(t));
    // A default span sets no limit, so as a day window it lifts the general 9 to 10 limit for that
    // day.
    TIME_SPAN always;
    tp.week.set(3, &always);
    EXPECT_FALSE(tp.suspended(t));
    // Days outside the week are ignored.
    tp.week.set(7, 1, 2);
    tp.week.set(-1, 1, 2);
    tp.week.unset(-1);
    // Day 2 from the earlier set and day 3 with the default span are left; the calls with 7 and -1
    // must have added or removed nothing.
    int present = 0;
    for (const TIME_SPAN& d : tp.week.days) present += d.present;
    EXPECT_EQ(present, 2);
    tp.clear();
    for (const TIME_SPAN& d : tp.week.days) EXPECT_FALSE(d.present);
    // Clearing also resets the general hours: with 9 to 10 still in place this time would be
    // suspended.
    EXPECT_FALSE(tp.suspended(t));
}

}  // namespace
