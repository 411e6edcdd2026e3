#include "str_util.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

#include "error_numbers.h"
#include "filesys.h"

double dday() {
    double now = dtime();
    // Taking off the remainder of 86400 gives the last midnight in UTC, not in local time: 90000
    // becomes 86400.
    return now - fmod(now, 86400);
}

// Copies upward byte by byte, so overlapping is fine only while dst lies below src. With dst
// inside the text after src, the terminator would be overwritten before it was read.
void strcpy_overlap(char* dst, const char* src) {
    while ((*dst++ = *src++)) {
    }
}

void strip_whitespace(char* s) {
    char* p = s;
    while (*p && is_ascii_space(static_cast<unsigned char>(*p))) p++;
    // Leading space goes first, so the length taken next is that of the shifted text. A string of
    // nothing but whitespace becomes empty here and the trailing loop does not run.
    if (p != s) strcpy_overlap(s, p);
    size_t n = strlen(s);
    while (n > 0 && is_ascii_space(static_cast<unsigned char>(s[n - 1]))) s[--n] = 0;
}

void strip_whitespace(std::string& s) {
    size_t first = 0;
    while (first < s.size() && is_ascii_space(static_cast<unsigned char>(s[first]))) first++;
    s.erase(0, first);
    size_t n = s.size();
    while (n > 0 && is_ascii_space(static_cast<unsigned char>(s[n - 1]))) n--;
    s.erase(n);
}

// Times are taken as a whole number of seconds that fits an int; anything
// beyond (or not a number) is clamped, so formatting never meets a time the
// C library cannot break down.
static time_t to_int_seconds(double t) {
    if (std::isnan(t)) return 0;
    if (t >= 2147483647.0) return 2147483647;
    // The lower limit is written as a subtraction because 2147483648 does not fit an int before
    // the minus is applied.
    if (t <= -2147483648.0) return -2147483647 - 1;
    return static_cast<time_t>(static_cast<int>(t));
}

// Fills buf with the local time of x in `format`; empty if it cannot be
// broken down.
static size_t format_local_time(time_t x, const char* format, char* buf, size_t size) {
    struct tm tm;
    buf[0] = 0;
    // buf is already an empty string at this point, so a failed conversion still leaves the caller
    // something printable.
    if (!localtime_r(&x, &tm)) return 0;
    return strftime(buf, size, format, &tm);
}

const char* time_to_string(double t) {
    // The result lives in this one buffer and is overwritten by the next call; copy it before
    // formatting a second time.
    static char buf[100];
    if (t == 0) return "---";
    format_local_time(to_int_seconds(t), "%d-%b-%Y %H:%M:%S", buf, sizeof(buf));
    return buf;
}

const char* precision_time_to_string(double t) {
    static char buf[100];
    // Rounding down rather than toward zero keeps the fraction positive for times before 1970:
    // -0.25 splits into -1 and 0.75.
    double whole = std::floor(t);
    double frac = std::isfinite(t) ? t - whole : 0;
    int ten_thousandths = static_cast<int>(std::lround(frac * 10000));
    // Rounding can reach a full second: a fraction of 0.99996 becomes 10000, which would print
    // five digits, so it is carried into the seconds.
    if (ten_thousandths >= 10000) {
        whole += 1;
        ten_thousandths = 0;
    }
    size_t n = format_local_time(to_int_seconds(whole), "%Y-%m-%d %H:%M:%S", buf, sizeof(buf));
    snprintf(buf + n, sizeof(buf) - n, ".%04d", ten_thousandths);
    return buf;
}

std::string timediff_format(double secs) {
    // Whole seconds, truncated toward zero; long long so that no span is out
    // of range.
    long long tex = 0;
    if (std::isfinite(secs)) {
        // The limits lie just inside the range of long long; converting a larger double would be
        // undefined.
        if (secs >= 9.2e18) tex = 9200000000000000000LL;
        else if (secs <= -9.2e18) tex = -9200000000000000000LL;
        else tex = static_cast<long long>(secs);
    }
    char buf[128];
    // Each unit is peeled off by remainder and division, and the first zero quotient picks the
    // shortest form. For 3725, sec is 5 and 62 minutes remain, then min is 2 and 1 hour remains,
    // giving 01:02:05. For 90061 the result is 1 days 01:01:01.
    long long sec = tex % 60;
    tex /= 60;
    if (tex == 0) {
        snprintf(buf, sizeof(buf), "00:00:%02lld", sec);
        return buf;
    }
    long long min = tex % 60;
    tex /= 60;
    if (tex == 0) {
        snprintf(buf, sizeof(buf), "00:%02lld:%02lld", min, sec);
        return buf;
    }
    long long hour = tex % 24;
    tex /= 24;
    if (tex == 0) {
        snprintf(buf, sizeof(buf), "%02lld:%02lld:%02lld", hour, min, sec);
        return buf;
    }
    snprintf(buf, sizeof(buf), "%lld days %02lld:%02lld:%02lld", tex, hour, min, sec);
    return buf;
}

void mysql_timestamp(double t, char* buf) {
    time_t x = to_int_seconds(t);
    struct tm tm;
    // Zeroed so that the fields are defined even if the conversion below fails.
    memset(&tm, 0, sizeof(tm));
    localtime_r(&x, &tm);
    // The clamped time keeps the year to four digits; the text is 14 characters.
    char text[80];
    snprintf(text, sizeof(text), "%4d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    text[14] = 0;
    // buf must hold 15 bytes, the 14 digits and the terminator.
    memcpy(buf, text, 15);
}

// Each part of a duration text is cut to fit its own buffer, so that even an
// absurd duration stays within the caller's 256 bytes.
static const size_t DURATION_PART = 48;

// A unit larger than the smallest shown: a whole number, only if above 1.
static void whole_part(char* part, double value, const char* unit) {
    part[0] = 0;
    if (value > 1) snprintf(part, DURATION_PART, "%.0f %s ", std::floor(value), unit);
}

int ndays_to_string(double days, int smallest, char* buf) {
    // smallest numbers the last unit shown, from 4 for years down to 0 for seconds. That unit gets
    // decimals, larger ones are whole, and smaller ones are omitted. With 1.5 days and smallest 2,
    // day gives "1 days " and hours is 36 mod 24, giving "12.00 hr ".
    if (days < 0 || !buf) return ERR_NULL;
    double years = days / 365.25;
    double day = fmod(days, 365.25);
    double hours = fmod(days * 24, 24);
    double minutes = fmod(days * 1440, 60);
    double seconds = fmod(days * 86400, 60);
    char year_buf[DURATION_PART] = "", day_buf[DURATION_PART] = "", hour_buf[DURATION_PART] = "",
         min_buf[DURATION_PART] = "", sec_buf[DURATION_PART] = "";

    if (smallest == 4) {
        snprintf(year_buf, DURATION_PART, "%.3f yr ", years);
    } else if (smallest < 4) {
        whole_part(year_buf, years, "yr");
    }
    if (smallest == 3) {
        snprintf(day_buf, DURATION_PART, "%.2f day%s ", day, day > 1 ? "s" : "");
    } else if (smallest < 3) {
        whole_part(day_buf, day, "days");
    }
    if (smallest == 2) {
        snprintf(hour_buf, DURATION_PART, "%.2f hr ", hours);
    } else if (smallest < 2) {
        whole_part(hour_buf, hours, "hr");
    }
    if (smallest == 1) {
        snprintf(min_buf, DURATION_PART, "%.2f min ", minutes);
    } else if (smallest < 1) {
        whole_part(min_buf, minutes, "min");
    }
    if (smallest == 0) {
        snprintf(sec_buf, DURATION_PART, "%.2f sec ", seconds);
    } else if (smallest < 0) {
        whole_part(sec_buf, seconds, "sec");
    }
    // Five parts of at most 47 characters and a terminator need 236 bytes. Each part brings its
    // own trailing space, so the text ends with one.
    sprintf(buf, "%s%s%s%s%s", year_buf, day_buf, hour_buf, min_buf, sec_buf);
    return 0;
}

void secs_to_hmsf(double secs, char* buf) {
    // Counted in hundredths; the small bias keeps a value such as 1.29, held
    // as 1.2899999..., from losing a hundredth.
    double total = std::isfinite(secs) && secs > 0 ? std::floor(secs * 100 + 1e-6) : 0;
    if (total > 4e11) total = 4e11;  // hours stay within an unsigned
    // For 3661.29 seconds this is 366129: 29 hundredths, then 1 second, 1 minute and 1 hour,
    // printed as 1h01m01s29. Negative and non-finite input prints as zero.
    unsigned long long h = static_cast<unsigned long long>(total);
    unsigned hundredths = static_cast<unsigned>(h % 100);
    h /= 100;
    unsigned s = static_cast<unsigned>(h % 60);
    h /= 60;
    unsigned m = static_cast<unsigned>(h % 60);
    h /= 60;
    snprintf(buf, 32, "%uh%02um%02us%02u", static_cast<unsigned>(h), m, s, hundredths);
}

void nbytes_to_string(double nbytes, double total, char* buf, int len) {
    const double KB = 1024, MB = KB * 1024, GB = MB * 1024, TB = GB * 1024;
    // The unit follows total when there is one, so both numbers share it: 524288 of 1048576 prints
    // as 0.50/1.00 MB.
    double b = total != 0 ? total : nbytes;
    double unit;
    const char* name;
    if (b >= TB) {
        unit = TB;
        name = "TB";
    } else if (b >= GB) {
        unit = GB;
        name = "GB";
    } else if (b >= MB) {
        unit = MB;
        name = "MB";
    } else if (b >= KB) {
        unit = KB;
        name = "KB";
    } else {
        unit = 1;
        name = "bytes";
    }
    // Room for two doubles of any magnitude.
    char text[1024];
    if (unit == 1 && total != 0) {
        snprintf(text, sizeof(text), "%0.0f/%0.0f bytes", nbytes, total);
    } else if (unit == 1) {
        snprintf(text, sizeof(text), "%0.0f bytes", nbytes);
    } else if (total != 0) {
        snprintf(text, sizeof(text), "%0.2f/%0.2f %s", nbytes / unit, total / unit, name);
    } else {
        snprintf(text, sizeof(text), "%0.2f %s", nbytes / unit, name);
    }
    // A longer text is cut to len - 1 characters and still terminated; with no room at all, buf is
    // left untouched.
    if (len <= 0) return;
    size_t n = strlen(text);
    if (n > static_cast<size_t>(len - 1)) n = static_cast<size_t>(len - 1);
    memcpy(buf, text, n);
    buf[n] = 0;
}

int read_file_malloc(const char* path, char*& buf, size_t max_len, bool tail) {
    double size;
    int retval = file_size(path, size);
    if (retval) return retval;
    // A FIFO or device reads as no file: its size says nothing, and a read
    // would wait for a writer.
    FILE* f = kovra_fopen_regular(path, nullptr);
    if (!f) return ERR_FOPEN;
    size_t isize = static_cast<size_t>(size);
    if (max_len && isize > max_len) {
        if (tail) fseek(f, static_cast<long>(isize - max_len), SEEK_SET);
        isize = max_len;
    }
    buf = static_cast<char*>(malloc(isize + 1));
    if (!buf) {
        fclose(f);
        return ERR_MALLOC;
    }
    size_t n = fread(buf, 1, isize, f);
    buf[n] = 0;
    fclose(f);
    return 0;
}

int read_file_string(const char* path, std::string& out, size_t max_len, bool tail) {
    out.clear();
    char* buf;
    int retval = read_file_malloc(path, buf, max_len, tail);
    if (retval) return retval;
    // Assigned as a C string, so out ends at the first zero byte in the file.
    out = buf;
    free(buf);
    return 0;
}

bool kovra_is_finite(double x) {
    return std::isfinite(x);
}

void update_average(double now, double work_start_time, double work, double half_life,
                    double& avg, double& avg_time) {
    const double LN2 = 0.6931471805599453;
    // An avg_time of 0 marks an average without samples. Otherwise the old value halves every
    // half_life seconds and the rate of work per day fills the rest. With a half life and gap of
    // 10 days, avg 3 and work 10, the result is 1.5 + 0.5 * 1 = 2.
    if (avg_time) {
        double diff = now - avg_time;
        if (diff < 0) diff = 0;
        double weight = exp(-diff * LN2 / half_life);
        avg *= weight;
        if ((1.0 - weight) > 0.000001) {
            avg += (1 - weight) * (work / (diff / 86400));
        } else {
            // For a gap near zero the division above would break down. Here 1 - weight is close to
            // diff * LN2 / half_life, so diff cancels and this limit remains.
            avg += work * LN2 * 86400 / half_life;
        }
    } else if (work) {
        avg = work / ((now - work_start_time) / 86400);
    }
    avg_time = now;
}

double rand_normal() {
    static bool cached = false;
    static double cached_value;
    if (cached) {
        cached = false;
        return cached_value;
    }
    // rand() may give 0, whose logarithm would make the deviate infinite.
    double u1;
    do {
        u1 = rand() / 2147483647.0;
    } while (u1 == 0);
    double u2 = rand() / 2147483647.0;
    // The Box-Muller transform turns two uniform numbers into two independent normal deviates; the
    // sine one is kept for the next call, so every second call draws nothing from rand.
    double r = sqrt(-2 * log(u1));
    double a = u2 * 6.2831852;
    cached_value = r * sin(a);
    cached = true;
    return r * cos(a);
}

void push_unique(std::string s, std::vector<std::string>& v) {
    for (const auto& x : v) {
        if (x == s) return;
    }
    v.push_back(std::move(s));
}

int parse_command_line(char* line, char** argv) {
    // Arguments are pointers into line, which is cut up in place and must outlive argv. A quote
    // counts only at the start of an argument: -n 'my job' gives two arguments, while a"b c"
    // splits at the space and keeps its quotes. An unclosed quote runs to the end of the line.
    enum { BETWEEN, IN_SINGLE_QUOTED, IN_DOUBLE_QUOTED, IN_PLAIN } state = BETWEEN;
    int argc = 0;
    for (char* p = line; *p; p++) {
        switch (state) {
        case BETWEEN:
            if (is_ascii_space(static_cast<unsigned char>(*p))) break;
            if (*p == '"' || *p == '\'') {
                state = *p == '"' ? IN_DOUBLE_QUOTED : IN_SINGLE_QUOTED;
                argv[argc++] = p + 1;
            } else {
                state = IN_PLAIN;
                argv[argc++] = p;
            }
            break;
        case IN_SINGLE_QUOTED:
        case IN_DOUBLE_QUOTED:
            if (*p == (state == IN_DOUBLE_QUOTED ? '"' : '\'')) {
                *p = 0;
                state = BETWEEN;
            }
            break;
        case IN_PLAIN:
            if (is_ascii_space(static_cast<unsigned char>(*p))) {
                *p = 0;
                state = BETWEEN;
            }
            break;
        }
    }
    // argv needs one slot beyond the arguments for this null.
    argv[argc] = nullptr;
    return argc;
}

int string_substitute(const char* in, char* out, int len, const char* old_text,
                      const char* new_text) {
    if (len <= 0) return ERR_BUFFER_OVERFLOW;
    int old_len = static_cast<int>(strlen(old_text));
    int new_len = static_cast<int>(strlen(new_text));
    int i = 0;
    // An empty old_text would match everywhere without consuming anything;
    // it matches nothing instead, and the text is copied as it is.
    while (*in) {
        // Tested before either branch, so each step requires room for a whole replacement plus the
        // terminator. On overflow, out keeps the terminated text built so far.
        if (i + new_len >= len - 1) {
            out[i] = 0;
            return ERR_BUFFER_OVERFLOW;
        }
        if (old_len && !strncmp(in, old_text, old_len)) {
            memcpy(out + i, new_text, new_len);
            i += new_len;
            in += old_len;
        } else {
            out[i++] = *in++;
        }
    }
    out[i] = 0;
    return 0;
}

// Removes every occurrence of `text` from s, including ones that a removal
// brings together.
static void remove_all(char* s, const char* text) {
    size_t n = strlen(text);
    // The search restarts at the beginning after each removal: taking "ab" out of "aabb" leaves
    // "ab", which then goes too. text must not be empty, or the loop would never end.
    char* p;
    while ((p = strstr(s, text))) strcpy_overlap(p, p + n);
}

void strip_translation(char* s) {
    // Unwraps translation markers, so _("Hello") becomes Hello. The two halves are removed
    // independently, without checking that they pair up.
    remove_all(s, "_(\"");
    remove_all(s, "\")");
}

char* lf_terminate(char* s) {
    size_t n = strlen(s);
    if (n && s[n - 1] == '\n') return s;
    // s must come from malloc, and the block may move, so the caller has to continue with the
    // returned pointer. If growing fails, the original block is still valid and is returned
    // without the newline.
    char* grown = static_cast<char*>(realloc(s, n + 2));
    if (!grown) return s;
    grown[n] = '\n';
    grown[n + 1] = 0;
    return grown;
}

void parse_serialnum(char* in, char* kovra_part, char* vbox_part, char* other) {
    kovra_part[0] = vbox_part[0] = other[0] = 0;
    size_t other_len = 0;
    const char* p = in;
    while (*p == '[') {
        const char* end = strchr(p, ']');
        if (!end) break;
        // The count includes both brackets, so they are copied along with the group.
        size_t n = end + 1 - p;
        std::string group(p, n);
        // KOVRA is tested first and wins if a group contains both words. A later group of the same
        // kind replaces the earlier one, whereas unrecognised groups are appended to other in
        // order. Reading stops at the first character that does not open a group.
        if (group.find("KOVRA") != std::string::npos) {
            memcpy(kovra_part, p, n);
            kovra_part[n] = 0;
        } else if (group.find("vbox") != std::string::npos) {
            memcpy(vbox_part, p, n);
            vbox_part[n] = 0;
        } else {
            memcpy(other + other_len, p, n);
            other_len += n;
            other[other_len] = 0;
        }
        p = end + 1;
    }
}

std::vector<std::string> split(std::string s, char delim) {
    std::vector<std::string> pieces;
    std::istringstream in(s);
    std::string piece;
    while (std::getline(in, piece, delim)) pieces.push_back(piece);
    // Empty pieces between delimiters are kept but a trailing one is not: "a,,b" gives three
    // pieces, "a," gives one, and an empty string gives none.
    return pieces;
}
