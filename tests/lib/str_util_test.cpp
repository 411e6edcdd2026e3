/*
 * Runs the string, time, file and averaging helpers, mostly through tables of inputs and expected
 * results. UtcTime switches the process to UTC for the tests that print local time, and ReadFile
 * gives each of its tests a scratch folder. Helpers that edit text in place get a writable copy of
 * the literal. Signal and socket checks are compiled only where the platform has them. The tested
 * header is included first, so it has to compile without help from the others.
 */
#include "str_util.h"

#include <gtest/gtest.h>

#include "environment.h"
#include "scratch_dir.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "error_numbers.h"
#include "filesys.h"

namespace {

// Formatting of local times is checked in UTC.
class UtcTime : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = getenv("TZ");
        had_tz = tz != nullptr;
        // Copied before setenv runs, because the pointer from getenv may no longer be valid once
        // the environment changes.
        if (tz) old_tz = tz;
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the new zone; the tests that follow depend on it.
        tzset();
    }
    void TearDown() override {
        if (had_tz) setenv("TZ", old_tz.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    // Tells an unset TZ from one set to an empty string, so that TearDown can restore either.
    bool had_tz = false;
    std::string old_tz;
};

// 21-Dec-2026 03:04:05 UTC.
const double T0 = 1797822245;

TEST(Clock, DtimeIsTheWallClockAndDdayItsDayStart) {
    double now = dtime();
    // time() drops the fraction of a second, so the two clocks may differ by almost one second
    // even when both are right.
    EXPECT_NEAR(now, static_cast<double>(time(nullptr)), 2);
    double day = dday();
    // A whole multiple of 86400 means the day begins at midnight UTC, not local midnight.
    EXPECT_EQ(std::fmod(day, 86400), 0);
    EXPECT_LE(day, dtime());
    EXPECT_GT(day, dtime() - 86400);
}

#ifndef _WIN32
int alarms_seen = 0;
// Having a handler matters as much as the count: the default action of SIGALRM would end the test
// process.
void count_alarm(int) {
    alarms_seen++;
}
#endif

TEST(Sleep, ZeroOrNegativeReturnsAtOnce) {
    double start = dtime();
    kovra_sleep(0);
    kovra_sleep(-3);
    // A negative length treated as 3 seconds, or as a huge unsigned number, would go far past this
    // bound.
    EXPECT_LT(dtime() - start, 0.5);
}

#ifndef _WIN32  // Windows has no signals to cut a sleep short.
// The runtime raises SIGALRM ten times a second; each one cuts a sleep or
// usleep short, and the sleep must carry on to its end.
TEST(Sleep, ResumesAfterSigalrm) {
    struct sigaction sa, old_sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = count_alarm;  // no SA_RESTART: the sleep really is interrupted
    sigemptyset(&sa.sa_mask);
    // The handler goes in before the timer starts, so that no alarm meets the default action.
    ASSERT_EQ(sigaction(SIGALRM, &sa, &old_sa), 0);
    // Each timer holds the repeat interval and then the first delay, 100000 microseconds being a
    // tenth of a second. All zeros turn the timer off.
    struct itimerval every_tenth = {{0, 100000}, {0, 100000}}, off = {{0, 0}, {0, 0}};
    alarms_seen = 0;
    ASSERT_EQ(setitimer(ITIMER_REAL, &every_tenth, nullptr), 0);

    double start = dtime();
    kovra_sleep(0.5);
    double slept = dtime() - start;

    // The timer is stopped before the old handler returns, since a late alarm could otherwise end
    // the process.
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old_sa, nullptr);
    // About five alarms fit into half a second; asking for three leaves room for a busy machine
    // while still proving that the sleep was interrupted.
    EXPECT_GE(alarms_seen, 3);
    EXPECT_GE(slept, 0.49);
}
#endif

// Source and target share a buffer, which plain strcpy does not allow. Moving text to the front
// means copying from the first byte onward.
TEST(StrcpyOverlap, ShiftsTextTowardsTheFront) {
    char buf[] = "xxxhello";
    strcpy_overlap(buf, buf + 3);
    EXPECT_STREQ(buf, "hello");
    char one[] = "ab";
    strcpy_overlap(one, one + 1);
    EXPECT_STREQ(one, "b");
}

// Bytes above 127 are negative where char is signed, and passing them unconverted to the character
// tests of the C library is undefined. These rows check that such bytes are kept and end the
// trimming.
TEST(StripWhitespace, BothFormsTrimOnlyAsciiWhiteSpace) {
    struct { const char* in; const char* want; } cases[] = {
        {"  \ta b \n", "a b"},
        {"     ", ""},
        {"", ""},
        {"x", "x"},
        {"\v\f\rx y\r\n\t", "x y"},
        {"\xc8  a", "\xc8  a"},   // a byte of 200 at the front stops the trimming
        {" \xc8 ", "\xc8"},
        {"a\xc8", "a\xc8"},
        {"\xa0x\xa0", "\xa0x\xa0"},  // nor is a non-breaking space white space
    };
    for (const auto& c : cases) {
        // The extra byte copies the terminator, and the vector gives the in-place form memory it
        // may write to.
        std::vector<char> buf(c.in, c.in + strlen(c.in) + 1);
        strip_whitespace(buf.data());
        EXPECT_STREQ(buf.data(), c.want) << '"' << c.in << '"';
        std::string s = c.in;
        strip_whitespace(s);
        EXPECT_EQ(s, c.want) << '"' << c.in << '"';
    }
}

// Zero stands for no time and prints as dashes. Fractions are dropped, not rounded: 0.999 stays in
// the same second. The clamped row ends at second 2147483647.
TEST_F(UtcTime, TimeToString) {
    struct { double t; const char* want; } cases[] = {
        {0, "---"},
        {T0, "21-Dec-2026 03:04:05"},
        {T0 + 0.999, "21-Dec-2026 03:04:05"},
        {1, "01-Jan-1970 00:00:01"},
        {1e12, "19-Jan-2038 03:14:07"},  // beyond an int's seconds: clamped
    };
    for (const auto& c : cases) EXPECT_STREQ(time_to_string(c.t), c.want) << c.t;
}

// 0.12346 rounds up to .1235 and 0.12344 down to .1234. At 0.99996 the fraction rounds to 10000
// ten-thousandths, which must become a whole second and not a fifth digit. In the last row the
// carry turns 04:04.99999 past the minute into 05:05.
TEST_F(UtcTime, PrecisionTimeToStringRoundsTenThousandths) {
    struct { double t; const char* want; } cases[] = {
        {T0, "2026-12-21 03:04:05.0000"},
        {T0 + 0.25, "2026-12-21 03:04:05.2500"},
        {T0 + 0.12344, "2026-12-21 03:04:05.1234"},
        {T0 + 0.12346, "2026-12-21 03:04:05.1235"},
        {T0 + 0.99996, "2026-12-21 03:04:06.0000"},  // carried into the seconds
        {T0 + 59.99999, "2026-12-21 03:05:05.0000"},
    };
    for (const auto& c : cases) EXPECT_STREQ(precision_time_to_string(c.t), c.want) << c.t;
}

TEST_F(UtcTime, MysqlTimestamp) {
    char buf[32];
    // Filled with a visible character so that a missing terminator after the 14 digits would show
    // up.
    memset(buf, 'x', sizeof(buf));
    mysql_timestamp(T0, buf);
    EXPECT_STREQ(buf, "20261221030405");
}

TEST(TimediffFormat, PicksTheFormatByMagnitude) {
    struct { double secs; const char* want; } cases[] = {
        {0, "00:00:00"},
        {59.9, "00:00:59"},
        {60, "00:01:00"},
        {3599, "00:59:59"},
        {3725, "01:02:05"},
        {86399, "23:59:59"},
        {86400, "1 days 00:00:00"},
        {90061, "1 days 01:01:01"},
        {10 * 86400 + 5, "10 days 00:00:05"},
        {-30, "00:00:-30"},
        {-90, "00:-1:-30"},
    };
    for (const auto& c : cases) EXPECT_EQ(timediff_format(c.secs), c.want) << c.secs;
}

// The second argument names the smallest unit, from 4 for years down to 0 for seconds, and that
// unit takes the decimals. 400 days down to days are one year of 365.25 and 34.75 days; down to
// years they are 1.095. With -1 the seconds are printed whole.
TEST(NdaysToString, ShowsUnitsDownToTheSmallest) {
    const double d = 1 + 2.0 / 24 + 3.0 / 1440 + 4.5 / 86400;  // 1 day 2 h 3 min 4.5 s
    struct { double days; int smallest; const char* want; } cases[] = {
        {1.5, 2, "1 days 12.00 hr "},
        {0.75, 2, "18.00 hr "},
        {0.75 / 24, 1, "45.00 min "},
        {400, 4, "1.095 yr "},
        {400, 3, "1 yr 34.75 days "},
        {0.5, 3, "0.50 day "},
        {d, 0, "1 days 2 hr 3 min 4.50 sec "},
        {d, -1, "1 days 2 hr 3 min 4 sec "},
        {d, 1, "1 days 2 hr 3.08 min "},
        {1, 2, "0.00 hr "},  // a larger unit shows only above 1
        {0, 0, "0.00 sec "},
    };
    for (const auto& c : cases) {
        char buf[256];
        EXPECT_EQ(ndays_to_string(c.days, c.smallest, buf), 0);
        EXPECT_STREQ(buf, c.want) << c.days << " " << c.smallest;
    }
    char buf[256];
    // A negative span and a null buffer share one error code.
    EXPECT_EQ(ndays_to_string(-1, 2, buf), ERR_NULL);
    EXPECT_EQ(ndays_to_string(1, 2, nullptr), ERR_NULL);
    // An absurd span still fits the buffer.
    EXPECT_EQ(ndays_to_string(1e300, 0, buf), 0);
    EXPECT_LT(strlen(buf), sizeof(buf));
}

// 0.57 * 100 is slightly below 57 in binary, so plain truncation would print 56. Yet 59.999 must
// stay at 99 hundredths and not round up to a new minute. Negative input counts as zero.
TEST(SecsToHmsf, HoursMinutesSecondsHundredths) {
    struct { double secs; const char* want; } cases[] = {
        {0, "0h00m00s00"},
        {3723.45, "1h02m03s45"},
        {0.57, "0h00m00s57"},
        {4.35, "0h00m04s35"},
        {360000, "100h00m00s00"},
        {59.999, "0h00m59s99"},
        {-5, "0h00m00s00"},
    };
    for (const auto& c : cases) {
        char buf[32];
        secs_to_hmsf(c.secs, buf);
        EXPECT_STREQ(buf, c.want) << c.secs;
    }
}

// Without a total the value picks its own unit. With one, the total picks the unit for both
// numbers: 512 of 2048 prints as 0.50/2.00 KB, and 5 GB of 1.5 TB shrinks to 0.00.
TEST(NbytesToString, UnitFromTotalOrValue) {
    const double KB = 1024, MB = KB * 1024, GB = MB * 1024, TB = GB * 1024;
    struct { double nbytes, total; int len; const char* want; } cases[] = {
        {512, 0, 64, "512 bytes"},
        {1023, 0, 64, "1023 bytes"},
        {1024, 0, 64, "1.00 KB"},
        {1536, 0, 64, "1.50 KB"},
        {3 * MB, 0, 64, "3.00 MB"},
        {1.25 * GB, 0, 64, "1.25 GB"},
        {2 * TB, 0, 64, "2.00 TB"},
        {3, 10, 64, "3/10 bytes"},
        {512, 2048, 64, "0.50/2.00 KB"},
        {5 * GB, 1.5 * TB, 64, "0.00/1.50 TB"},
        {1536, 0, 5, "1.50"},  // cut to len - 1
        {1536, 0, 1, ""},
    };
    for (const auto& c : cases) {
        char buf[64];
        // Leftover fill characters would reveal a cut result that was not terminated.
        memset(buf, 'x', sizeof(buf));
        nbytes_to_string(c.nbytes, c.total, buf, c.len);
        EXPECT_STREQ(buf, c.want) << c.nbytes << " " << c.total << " " << c.len;
    }
}

class ReadFile : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running without a folder.
    void SetUp() override { ASSERT_TRUE(scratch.ok()); }
    std::string write(const char* name, const std::string& body) {
        std::string path = scratch.write(name, body);
        EXPECT_FALSE(path.empty()) << name;
        return path;
    }
    // The framework builds a new fixture for each test, so files of one test are not seen by the
    // next.
    SCRATCH_DIR scratch{"str_util_test"};
};

TEST_F(ReadFile, WholeHeadOrTail) {
    std::string body;
    // The letters repeat every 26 bytes, so the first ten run from A to J and the last ten from M
    // to V; mixing up head and tail cannot pass.
    for (int i = 0; i < 100; i++) body += static_cast<char>('A' + i % 26);
    std::string path = write("hundred", body);
    struct { size_t max_len; bool tail; std::string want; } cases[] = {
        {0, false, body},
        {0, true, body},
        {10, true, body.substr(90)},
        {10, false, body.substr(0, 10)},
        {100, true, body},
        {200, true, body},
    };
    for (const auto& c : cases) {
        // Old content must be replaced, not appended to.
        std::string out = "stale";
        EXPECT_EQ(read_file_string(path.c_str(), out, c.max_len, c.tail), 0);
        EXPECT_EQ(out, c.want) << c.max_len << " " << c.tail;
        char* buf = nullptr;
        // A max_len of 0 means no limit, and one beyond the file size returns the whole file. The
        // caller owns the buffer and has to free it.
        ASSERT_EQ(read_file_malloc(path.c_str(), buf, c.max_len, c.tail), 0);
        EXPECT_EQ(std::string(buf), c.want);
        free(buf);
    }
}

// The two forms differ on a zero byte: the string form ends there, so five bytes on disk give just
// ab, while the allocated form holds all five plus a terminator.
TEST_F(ReadFile, EmptyFileAndNulByte) {
    std::string out = "stale";
    EXPECT_EQ(read_file_string(write("empty", "").c_str(), out), 0);
    EXPECT_EQ(out, "");
    // Not "nul": that name is a device in every folder on Windows.
    std::string path = write("with_nul", std::string("ab\0cd", 5));
    EXPECT_EQ(read_file_string(path.c_str(), out), 0);
    EXPECT_EQ(out, "ab");
    char* buf = nullptr;
    ASSERT_EQ(read_file_malloc(path.c_str(), buf), 0);
    EXPECT_EQ(memcmp(buf, "ab\0cd\0", 6), 0);  // every byte read, then a NUL
    free(buf);
}

// A path that does not exist and one that exists but cannot be opened give different codes, and
// both leave the output empty.
TEST_F(ReadFile, Failures) {
    std::string out = "stale";
    EXPECT_EQ(read_file_string(scratch.path("missing").c_str(), out), ERR_NOT_FOUND);
    EXPECT_EQ(out, "");

#ifdef _WIN32
    // A folder has a size but cannot be read as a file.
    std::string folder = scratch.path("folder");
    ASSERT_EQ(kovra_mkdir(folder.c_str()), 0);
    out = "stale";
    EXPECT_EQ(read_file_string(folder.c_str(), out), ERR_FOPEN);
    EXPECT_EQ(out, "");
#else
    // A socket has a size but cannot be opened as a file, even by root.
    std::string sock_path = scratch.path("sock");
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    // sun_path is a short fixed array. The strict comparison leaves space for the terminator that
    // strcpy adds.
    ASSERT_LT(sock_path.size(), sizeof(addr.sun_path));
    strcpy(addr.sun_path, sock_path.c_str());
    // Binding is what creates the entry on disk; the socket call alone leaves no file to find.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    out = "stale";
    EXPECT_EQ(read_file_string(sock_path.c_str(), out), ERR_FOPEN);
    EXPECT_EQ(out, "");
    close(fd);
#endif
}

TEST(KovraIsFinite, RejectsInfinityAndNan) {
    EXPECT_TRUE(kovra_is_finite(0));
    EXPECT_TRUE(kovra_is_finite(-1e308));
    EXPECT_FALSE(kovra_is_finite(INFINITY));
    EXPECT_FALSE(kovra_is_finite(-INFINITY));
    EXPECT_FALSE(kovra_is_finite(NAN));
}

// After one half-life 100 falls to 50 and new work of 10 counts half, giving 55. With no time
// passed the formula would divide by zero, so its limit of work times ln 2 applies, about 6.93 for
// 10. A clock that went back is handled the same way. With no history, 100 units over two days set
// a rate of 50 a day.
TEST(UpdateAverage, DecaysAndAccumulates) {
    const double day = 86400, ln2 = 0.6931471805599453;
    struct {
        const char* what;
        double now, start, work, half_life, avg, avg_time;
        double want_avg;
    } cases[] = {
        {"first work sets the rate", 3 * day, day, 100, day, 0, 0, 50},
        {"no work, no history", 3 * day, day, 0, day, 7, 0, 7},
        {"one half-life later", 2 * day, 0, 10, day, 100, day, 50 + 0.5 * 10},
        {"no time passed", day, 0, 10, day, 100, day, 100 + 10 * ln2},
        {"clock went back", day, 0, 10, day, 100, 2 * day, 100 + 10 * ln2},
        {"long idle forgets", 101 * day, 0, 0, day, 100, day, 100 * std::pow(0.5, 100)},
    };
    for (const auto& c : cases) {
        double avg = c.avg, avg_time = c.avg_time;
        update_average(c.now, c.start, c.work, c.half_life, avg, avg_time);
        // The tolerance grows with the value but never drops below 1e-9, so the nearly zero result
        // of the long idle case can be compared too.
        EXPECT_NEAR(avg, c.want_avg, 1e-9 * (1 + std::fabs(c.want_avg))) << c.what;
        EXPECT_EQ(avg_time, c.now) << c.what;
    }
}

TEST(RandNormal, RoughlyStandardNormal) {
    // A fixed seed repeats the same sequence of rand on each run of a given library.
    srand(12345);
    const int n = 20000;
    double sum = 0, sum2 = 0;
    int within_one = 0;
    for (int i = 0; i < n; i++) {
        double x = rand_normal();
        ASSERT_TRUE(std::isfinite(x));
        sum += x;
        sum2 += x * x;
        if (std::fabs(x) < 1) within_one++;
    }
    double mean = sum / n;
    // The standard error of the mean is 1 / sqrt(20000), about 0.007, so a bound of 0.05 leaves a
    // wide margin.
    EXPECT_NEAR(mean, 0, 0.05);
    EXPECT_NEAR(sum2 / n - mean * mean, 1, 0.05);
    // About 68.27 percent of a normal distribution lies within one standard deviation, which tells
    // it from other shapes with equal mean and variance.
    EXPECT_NEAR(static_cast<double>(within_one) / n, 0.6827, 0.02);
}

// First occurrences keep their order, and the empty string counts as a value like the others.
TEST(PushUnique, AppendsOnlyNewStrings) {
    std::vector<std::string> v;
    for (const char* s : {"a", "b", "a", "", "b", ""}) push_unique(s, v);
    EXPECT_EQ(v, (std::vector<std::string>{"a", "b", ""}));
}

// A quote has meaning only at the start of an argument, and the other kind of quote inside it is
// plain text. The closing quote ends the argument even without a space, so 'a'b gives two; an
// unclosed one runs to the end of the line.
TEST(ParseCommandLine, SplitsOnWhiteSpaceWithQuotes) {
    struct { const char* line; std::vector<std::string> want; } cases[] = {
        {"a \"b c\" 'd'", {"a", "b c", "d"}},
        {"", {}},
        {" \t\n ", {}},
        {"  --ncpus\t2\n", {"--ncpus", "2"}},
        {"\"\" ''", {"", ""}},
        {"'a \"b' c", {"a \"b", "c"}},
        {"\"it's\"", {"it's"}},
        {"x\"y z\"", {"x\"y", "z\""}},  // quotes inside a plain argument are plain
        {"\"open ended", {"open ended"}},
        {"'a'b", {"a", "b"}},
    };
    for (const auto& c : cases) {
        std::vector<char> line(c.line, c.line + strlen(c.line) + 1);
        // The array needs one slot more than there are arguments, for the null pointer checked
        // below.
        char* argv[16];
        int argc = parse_command_line(line.data(), argv);
        ASSERT_EQ(argc, static_cast<int>(c.want.size())) << c.line;
        for (int i = 0; i < argc; i++) EXPECT_EQ(argv[i], c.want[i]) << c.line;
        EXPECT_EQ(argv[argc], nullptr);
    }
}

// The length includes the terminator: nine characters fit into 10 bytes, ten do not and are cut to
// nine. Matches are taken from the left without overlap, so aaa with aa replaced gives ba. A
// replacement that does not fit is left out whole.
TEST(StringSubstitute, ReplacesEveryOccurrenceWithinTheBuffer) {
    struct {
        const char* in;
        int len;
        const char* old_text;
        const char* new_text;
        int want_ret;
        const char* want;
    } cases[] = {
        {"a%sb%s", 100, "%s", "XY", 0, "aXYbXY"},
        {"abc", 100, "z", "XY", 0, "abc"},
        {"", 100, "a", "b", 0, ""},
        {"aaa", 100, "aa", "b", 0, "ba"},
        {"abc", 100, "", "X", 0, "abc"},  // empty old text matches nothing
        {"abcdefghi", 10, "z", "", 0, "abcdefghi"},
        {"abcdefghij", 10, "z", "", ERR_BUFFER_OVERFLOW, "abcdefghi"},
        {"aa", 8, "a", "bbb", 0, "bbbbbb"},
        {"aa", 7, "a", "bbb", ERR_BUFFER_OVERFLOW, "bbb"},
    };
    for (const auto& c : cases) {
        char out[128];
        memset(out, 'x', sizeof(out));
        EXPECT_EQ(string_substitute(c.in, out, c.len, c.old_text, c.new_text), c.want_ret) << c.in;
        EXPECT_STREQ(out, c.want) << c.in;
        EXPECT_EQ(out[c.len], 'x') << c.in;  // nothing written past len bytes
    }
    // With a length of zero there is no room even for a terminator, so the call must fail without
    // writing.
    char untouched = 'x';
    EXPECT_EQ(string_substitute("a", &untouched, 0, "a", "b"), ERR_BUFFER_OVERFLOW);
    EXPECT_EQ(untouched, 'x');
}

// Opening and closing markers are removed independently, so a closing one without its partner
// disappears as well.
TEST(StripTranslation, RemovesMarkers) {
    struct { const char* in; const char* want; } cases[] = {
        {"_(\"Hello\")", "Hello"},
        {"say _(\"a\") and _(\"b\")", "say a and b"},
        {"plain", "plain"},
        {"tail\")", "tail"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::vector<char> buf(c.in, c.in + strlen(c.in) + 1);
        strip_translation(buf.data());
        EXPECT_STREQ(buf.data(), c.want) << c.in;
    }
}

TEST(LfTerminate, AppendsOneNewlineWhenMissing) {
    struct { const char* in; const char* want; } cases[] = {
        {"abc", "abc\n"},
        {"abc\n", "abc\n"},
        {"", "\n"},
        {"\n\n", "\n\n"},
    };
    for (const auto& c : cases) {
        // The call may hand back a different block than it was given, so it gets a heap string and
        // only the returned pointer is freed.
        char* s = lf_terminate(strdup(c.in));
        EXPECT_STREQ(s, c.want) << c.in;
        free(s);
    }
}

// Groups must start at the first character and follow each other without a gap; reading stops at
// anything else, and an unclosed group is dropped. Groups of neither named kind are joined in
// their original order.
TEST(ParseSerialnum, SortsLeadingAdjacentGroups) {
    struct { const char* in; const char* kovra; const char* vbox; const char* other; } cases[] = {
        {"[KOVRA|7.2][vbox|6.1][CUDA|x][CAL|y]", "[KOVRA|7.2]", "[vbox|6.1]", "[CUDA|x][CAL|y]"},
        {"[vbox|5][x]", "", "[vbox|5]", "[x]"},
        {"x[KOVRA]", "", "", ""},
        {"[KOVRA] [vbox]", "[KOVRA]", "", ""},  // the next group does not follow directly
        {"[KOVRA][vbox", "[KOVRA]", "", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        std::vector<char> in(c.in, c.in + strlen(c.in) + 1);
        // Filled beforehand to show that each output is set even when its group is missing.
        char kovra[64] = "stale", vbox[64] = "stale", other[64] = "stale";
        parse_serialnum(in.data(), kovra, vbox, other);
        EXPECT_STREQ(kovra, c.kovra) << c.in;
        EXPECT_STREQ(vbox, c.vbox) << c.in;
        EXPECT_STREQ(other, c.other) << c.in;
        EXPECT_STREQ(in.data(), c.in);
    }
}

// A trailing separator ends the last piece and does not open another, so a lone comma gives one
// empty piece and an empty string none.
TEST(Split, PiecesAsGetlineReadsThem) {
    struct { const char* s; std::vector<std::string> want; } cases[] = {
        {"a,b,c", {"a", "b", "c"}},
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a"}},
        {",a", {"", "a"}},
        {"", {}},
        {"abc", {"abc"}},
        {",", {""}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.s, ','), c.want) << c.s;
}

}  // namespace
