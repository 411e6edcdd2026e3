#include "str_util.h"

#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "error_numbers.h"
#include "filesys.h"

double dtime() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec + tv.tv_usec / 1e6;
}

double dday() {
    double now = dtime();
    return now - fmod(now, 86400);
}

// The runtime raises SIGALRM ten times a second, which cuts sleep() and
// usleep() short; the loop resumes until the end time is reached.
void kovra_sleep(double seconds) {
    double end_time = dtime() + seconds - 0.01;
    double remaining = seconds;
    while (remaining > 0) {
        if (remaining >= 1) {
            sleep(static_cast<unsigned int>(remaining));
        } else {
            usleep(static_cast<useconds_t>(fmod(remaining * 1000000, 1000000)));
        }
        remaining = end_time - dtime();
    }
}

void strcpy_overlap(char* dst, const char* src) {
    while ((*dst++ = *src++)) {
    }
}

// Only ASCII white space: a byte of 128 or more stops the trimming, whatever
// the locale says.
static inline bool is_ascii_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void strip_whitespace(char* s) {
    char* p = s;
    while (*p && is_ascii_space(static_cast<unsigned char>(*p))) p++;
    if (p != s) strcpy_overlap(s, p);
    size_t n = strlen(s);
    while (n > 0 && is_ascii_space(static_cast<unsigned char>(s[n - 1]))) s[--n] = 0;
}

void strip_whitespace(std::string& s) {
    while (!s.empty() && is_ascii_space(static_cast<unsigned char>(s[0]))) s.erase(0, 1);
    size_t n = s.size();
    while (n > 0 && is_ascii_space(static_cast<unsigned char>(s[n - 1]))) n--;
    s.erase(n);
}

const char* time_to_string(double t) {
    static char buf[100];
    if (!t) return "---";
    time_t x = static_cast<time_t>(static_cast<int>(t));
    struct tm tm;
    localtime_r(&x, &tm);
    strftime(buf, sizeof(buf), "%d-%b-%Y %H:%M:%S", &tm);
    return buf;
}

int read_file_malloc(const char* path, char*& buf, size_t max_len, bool tail) {
    double size;
    int retval = file_size(path, size);
    if (retval) return retval;
    FILE* f = fopen(path, "rb");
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
    out = buf;
    free(buf);
    return 0;
}
