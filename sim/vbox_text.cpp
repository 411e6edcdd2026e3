#include "vbox_text.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>

namespace vboxsim {

// Formats twice: the first pass measures, the second writes. The first pass uses up its argument
// list, hence the copy. An empty result or a formatting error gives an empty string.
std::string strprintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        // One extra byte holds the terminating NUL that vsnprintf writes; the second resize cuts
        // it off.
        out.resize(static_cast<size_t>(n) + 1);
        vsnprintf(&out[0], out.size(), fmt, ap);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap);
    return out;
}

std::string lower(const std::string& s) {
    std::string out(s);
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The result has at least one piece: an empty string gives one empty piece, and "a,,b" split at a
// comma gives "a", "" and "b".
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t pos = s.find(sep, start);
        if (pos == std::string::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

// strtoll skips leading white space by itself, so that is rejected separately. Overflow shows up
// through errno, which must be zeroed first.
bool parse_int(const std::string& s, long long& value) {
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || std::isspace(static_cast<unsigned char>(s[0]))) return false;
    value = v;
    return true;
}

bool parse_uint(const std::string& s, uint64_t& value) {
    // strtoull would accept "-1" and wrap it to the largest value, so signs are refused before the
    // call.
    if (s.empty() || s[0] == '-' || s[0] == '+' || std::isspace(static_cast<unsigned char>(s[0]))) return false;
    errno = 0;
    char* end = nullptr;
    // Base 0 takes the base from the prefix, so "0x10" gives 16 and "10" gives 10.
    unsigned long long v = strtoull(s.c_str(), &end, 0);
    if (errno != 0 || *end != '\0') return false;
    value = v;
    return true;
}

std::string make_uuid() {
    unsigned char b[16];
    bool ok = false;
#ifndef _WIN32
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ok = read(fd, b, sizeof b) == static_cast<ssize_t>(sizeof b);
        close(fd);
    }
#endif
    if (!ok) {
        std::random_device rd;
        for (auto& x : b) x = static_cast<unsigned char>(rd());
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += strprintf("%02x", b[i]);
    }
    return out;
}

// Checks length, dash positions and hex digits, but not the version or variant bits.
std::string normalize_uuid(const std::string& s) {
    std::string u = s;
    if (u.size() == 38 && u.front() == '{' && u.back() == '}') u = u.substr(1, 36);
    if (u.size() != 36) return "";
    for (size_t i = 0; i < u.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? u[i] != '-' : !std::isxdigit(static_cast<unsigned char>(u[i]))) return "";
    }
    return lower(u);
}

double now_seconds() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

static std::string iso_time_impl(double t, const char* date_fmt, const char* frac_fmt) {
    time_t secs = static_cast<time_t>(t);
    // The fraction is cut, not rounded: 1.25 gives 1 second and 250000000 nanoseconds. The limits
    // below keep it to nine digits.
    long nanos = static_cast<long>((t - static_cast<double>(secs)) * 1e9);
    if (nanos < 0) nanos = 0;
    if (nanos > 999999999) nanos = 999999999;
    struct tm tmv;
    gmtime_r(&secs, &tmv);
    char buf[64];
    strftime(buf, sizeof buf, date_fmt, &tmv);
    return std::string(buf) + strprintf(frac_fmt, nanos);
}

std::string iso_time(double t) { return iso_time_impl(t, "%Y-%m-%dT%H:%M:%S", ".%09ldZ"); }

std::string iso_time_for_file(double t) { return iso_time_impl(t, "%Y-%m-%dT%H-%M-%S", "-%09ldZ"); }

// A clock that was set back gives zero, not a negative stamp. For 3725.5 seconds the result is
// 01:02:05.500000; hours simply grow past two digits.
std::string elapsed_stamp(double seconds) {
    if (seconds < 0) seconds = 0;
    long long micros = static_cast<long long>(seconds * 1e6);
    long long secs = micros / 1000000;
    return strprintf("%02lld:%02lld:%02lld.%06lld", secs / 3600, (secs / 60) % 60, secs % 60, micros % 1000000);
}

std::string mr_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace vboxsim
