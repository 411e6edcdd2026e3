// String and time utilities used all over the system. The process primitives
// live in util.h, included here for the callers that expect them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "util.h"

// Wall-clock seconds since the Unix epoch, microsecond resolution.
double dtime();
// Seconds on the monotonic clock (from an arbitrary start; never steps with
// the system clock): for waits and intervals, never for time stamps.
double monotonic_time();
// Start of the current UTC day: dtime() rounded down to a multiple of 86400.
double dday();
// Waits about `seconds` on the monotonic clock, resuming after signals (total
// at least seconds - 0.01).
void kovra_sleep(double seconds);

// Copies src with its NUL to dst from the front; safe when dst lies before src.
void strcpy_overlap(char* dst, const char* src);
// True for the six ASCII white-space bytes, whatever the locale says.
inline bool is_ascii_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
// Removes ASCII white space at both ends in place (bytes >= 128 are not white space).
void strip_whitespace(char* s);
void strip_whitespace(std::string& s);

// Local time of t as "%d-%b-%Y %H:%M:%S", or "---" for 0 (static buffer).
const char* time_to_string(double t);
// Local time as "%Y-%m-%d %H:%M:%S.%04d" with rounded ten-thousandths of a
// second (static buffer).
const char* precision_time_to_string(double t);
// Whole seconds as "HH:MM:SS", or "N days HH:MM:SS" for a day or more; the
// fields of a negative span carry its sign.
std::string timediff_format(double secs);
// Local time as "YYYYMMDDhhmmss"; buf holds at least 15 bytes.
void mysql_timestamp(double t, char* buf);
// Duration text such as "1 days 12.00 hr " down to the unit `smallest` (4 years,
// 3 days, 2 hours, 1 minutes, 0 seconds, negative whole seconds); buf holds
// 256 bytes. 0, or -116 if days < 0 or buf is null.
int ndays_to_string(double days, int smallest, char* buf);
// "%uh%02um%02us%02u": hours, minutes, seconds, hundredths (negative counts as
// 0); buf holds 32 bytes.
void secs_to_hmsf(double secs, char* buf);
// Size text such as "1.50 MB" or "3/10 bytes" (the unit from total if it is
// not 0), cut to len-1.
void nbytes_to_string(double nbytes, double total, char* buf, int len);

// Reads a whole file (or its first or last max_len bytes) into a heap buffer
// the caller frees; 0, -161, -108 or -101.
int read_file_malloc(const char* path, char*& buf, size_t max_len = 0, bool tail = false);
// As read_file_malloc, into `out` (cut at the first NUL byte).
int read_file_string(const char* path, std::string& out, size_t max_len = 0, bool tail = false);

// True if x is neither infinite nor NaN.
bool kovra_is_finite(double x);
// Exponentially decaying average of work per day, with the given half-life in
// seconds; sets avg_time to now.
void update_average(double now, double work_start_time, double work, double half_life,
                    double& avg, double& avg_time);
// A standard normal deviate (Box-Muller, one cached value; one thread only).
double rand_normal();
// rand() over 0..2147483647 everywhere: where RAND_MAX is smaller (Windows'
// 32767) three draws make up the 31 bits, so that a fraction of 2147483647
// has the same range and resolution on every platform.
int rand_31();
// Appends s to v unless an equal string is already there.
void push_unique(std::string s, std::vector<std::string>& v);
// Splits `line` in place into arguments (single or double quotes group);
// argv gets pointers into line and a null after them. Returns their number.
int parse_command_line(char* line, char** argv);
// Copies in to out (len bytes) replacing every old_text by new_text (an empty
// old_text matches nothing); 0, or -118 when the output is full.
int string_substitute(const char* in, char* out, int len, const char* old_text,
                      const char* new_text);
// Removes every _(" and ") from s in place.
void strip_translation(char* s);
// Ensures the heap string ends with a newline, growing it with realloc;
// returns the possibly moved string (s unchanged if realloc fails).
char* lf_terminate(char* s);
// Sorts the leading run of adjacent bracketed groups of `in`: the one holding
// "KOVRA" into kovra_part, the one holding "vbox" into vbox_part, the rest
// appended to other. Each output needs strlen(in) + 1 bytes.
void parse_serialnum(char* in, char* kovra_part, char* vbox_part, char* other);
// The pieces of s between delimiters, as successive getline calls read them.
std::vector<std::string> split(std::string s, char delim);
