// Text, time and identifier helpers of the VBoxManage stand-in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vboxsim {

// printf into a std::string.
#ifdef _WIN32
// mingw's own C99 printf (sim/CMakeLists.txt asks for it), whose formats are GNU's.
std::string strprintf(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));
#else
std::string strprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
#endif
// Lower-case copy (ASCII only).
std::string lower(const std::string& s);
// Copy without leading and trailing blanks, tabs, CR and LF.
std::string trim(const std::string& s);
// True when s starts with prefix.
bool starts_with(const std::string& s, const std::string& prefix);
// True when s ends with suffix.
bool ends_with(const std::string& s, const std::string& suffix);
// Splits on every occurrence of sep (empty pieces kept).
std::vector<std::string> split(const std::string& s, char sep);
// Whole-string decimal integer (optional sign); false on anything else.
bool parse_int(const std::string& s, long long& value);
// Whole-string unsigned number, decimal or with a 0x prefix hexadecimal.
bool parse_uint(const std::string& s, uint64_t& value);
// A random version-4 UUID in lower case without braces.
std::string make_uuid();
// The UUID without surrounding braces, lower case; empty when s is no UUID.
std::string normalize_uuid(const std::string& s);
// Wall-clock seconds since the epoch.
double now_seconds();
// UTC time as "2024-05-01T10:00:00.123456789Z".
std::string iso_time(double t);
// The same, usable in a file name ("2024-05-01T10-00-00-123456789Z").
std::string iso_time_for_file(double t);
// Elapsed time as a VM log stamp "HH:MM:SS.uuuuuu".
std::string elapsed_stamp(double seconds);
// Quotes a value the way machine-readable output does: backslash before '"' and '\'.
std::string mr_escape(const std::string& s);

}  // namespace vboxsim
