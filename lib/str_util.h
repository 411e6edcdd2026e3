// String, time and process utilities used all over the system.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Wall-clock seconds since the Unix epoch, microsecond resolution.
double dtime();
// Start of the current UTC day: dtime() rounded down to a multiple of 86400.
double dday();
// Waits about `seconds`, resuming after signals (total at least seconds - 0.01).
void kovra_sleep(double seconds);

// Copies src with its NUL to dst from the front; safe when dst lies before src.
void strcpy_overlap(char* dst, const char* src);
// Removes ASCII white space at both ends in place (bytes >= 128 are not white space).
void strip_whitespace(char* s);
void strip_whitespace(std::string& s);

// Local time of t as "%d-%b-%Y %H:%M:%S", or "---" for 0 (static buffer).
const char* time_to_string(double t);
// Local time as "%Y-%m-%d %H:%M:%S.%04d" (static buffer).
const char* precision_time_to_string(double t);
// "HH:MM:SS", or "N days HH:MM:SS" for a day or more.
std::string timediff_format(double secs);
// Local time as "YYYYMMDDhhmmss".
void mysql_timestamp(double t, char* buf);
// Duration text such as "1 days 12.00 hr "; -116 if days < 0 or buf is null.
int ndays_to_string(double days, int smallest, char* buf);
// "%uh%02um%02us%02u": hours, minutes, seconds, hundredths.
void secs_to_hmsf(double secs, char* buf);
// Size text such as "1.50 MB" or "3/10 bytes", cut to len-1.
void nbytes_to_string(double nbytes, double total, char* buf, int len);

// Reads a whole file (or its first or last max_len bytes) into a heap buffer
// the caller frees; 0, -161, -108 or -101.
int read_file_malloc(const char* path, char*& buf, size_t max_len = 0, bool tail = false);
// As read_file_malloc, into `out` (cut at the first NUL byte).
int read_file_string(const char* path, std::string& out, size_t max_len = 0, bool tail = false);

// kill(pid, SIGKILL): 0 or -164.
int kill_program(int pid);
// False only if kill(pid, 0) fails with ESRCH.
bool process_exists(int pid);
// True if x is neither infinite nor NaN.
bool kovra_is_finite(double x);
// User plus system CPU time of the whole process; 0 or -132.
int kovra_calling_thread_cpu_time(double& t);
// Exponentially decaying average of work per day.
void update_average(double now, double work_start_time, double work, double half_life,
                    double& avg, double& avg_time);
// CPU seconds of `pid` from /proc/<pid>/stat (ticks / 100); 0 if unreadable.
double linux_cpu_time(int pid);
// abort().
void kovra_crash();
// Forks and execs `file` in `dir`; with `check`, fails (-1) if the child is
// gone 3 s later. 0 with the child's id in `pid`.
int run_program(const char* dir, const char* file, int argc, char* const argv[], double check,
                int& pid);
// Waits for `pid`; the raw wait status.
int get_exit_status(int pid);
// Waits up to `timeout` s for the lock on "<dir>/lockfile"; 0, -194 or the lock's code.
int wait_client_mutex(const char* dir, double timeout);
// A standard normal deviate (Box-Muller, one cached value; one thread only).
double rand_normal();
// Appends s to v unless an equal string is already there.
void push_unique(std::string s, std::vector<std::string>& v);
// Splits `line` in place into arguments (quotes group); returns their number.
int parse_command_line(char* line, char** argv);
// Copies in to out replacing every old_text by new_text; 0, or -118 when full.
int string_substitute(const char* in, char* out, int len, const char* old_text,
                      const char* new_text);
// Removes every _(" and ") from s in place.
void strip_translation(char* s);
// Ensures the heap string ends with a newline; returns the possibly moved string.
char* lf_terminate(char* s);
// Splits "[..KOVRA..][..vbox..][other]" groups into their three outputs.
void parse_serialnum(char* in, char* kovra_part, char* vbox_part, char* other);
// The pieces of s between delimiters, as successive getline calls read them.
std::vector<std::string> split(std::string s, char delim);
