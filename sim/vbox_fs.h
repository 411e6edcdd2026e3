// File and path helpers of the VBoxManage stand-in: paths with "/" (on
// Windows either slash), files read and replaced whole.
#pragma once

#include <string>
#include <vector>

namespace vboxsim {

// Absolute, lexically normalised form of path ("." and ".." and "//" folded);
// a relative path is taken from the current directory. Links are not resolved.
std::string absolute_path(const std::string& path);
// A path from the root ("/..."; on Windows "X:\..." or "\\server\...").
bool is_absolute_path(const std::string& path);
// Everything before the last '/' ("/" for a top-level entry, "." for none).
std::string dir_name(const std::string& path);
// Everything after the last '/'.
std::string base_name(const std::string& path);
// stat succeeds.
bool path_exists(const std::string& path);
// stat succeeds and names a regular file.
bool is_regular_file(const std::string& path);
// stat succeeds and names a directory.
bool is_directory(const std::string& path);
// A regular file this process may execute.
bool is_executable_file(const std::string& path);
// Size in bytes, 0 when it cannot be read.
long long file_size_of(const std::string& path);
// Creates path and its missing parents (mode 0755); true when it is a directory afterwards.
bool make_dirs(const std::string& path);
// Whole file into out; false when it cannot be opened.
bool read_file(const std::string& path, std::string& out);
// Writes content to a temporary file beside path and renames it over path,
// so that readers see the old or the new content, never a mix.
bool write_file_atomic(const std::string& path, const std::string& content);
// Appends content with one write on an O_APPEND descriptor (creates the file).
bool append_file(const std::string& path, const std::string& content);
// Copies the bytes of src to dst (through write_file_atomic).
bool copy_file(const std::string& src, const std::string& dst);
// Removes path; a directory with everything below it. Links are not followed.
void remove_tree(const std::string& path);
// Names in a directory, without "." and "..", sorted.
std::vector<std::string> list_dir(const std::string& path);
// Opens path (creating it) and waits for the exclusive lock on it; the
// descriptor that holds the lock until it is closed, or -1.
int lock_file(const std::string& path);
// The first max bytes of the file (fewer when it is shorter); empty when it cannot be read.
std::string read_head(const std::string& path, size_t max);
// The program called name in dir ("NAME.exe" on Windows).
std::string program_file(const std::string& dir, const std::string& name);
// Directory holding the running executable.
std::string executable_dir();

}  // namespace vboxsim
