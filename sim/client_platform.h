// What the client emulator asks of its host that differs between POSIX and
// Windows: how a task's end reads (POSIX wait statuses, which the Windows
// form encodes alike), the host's facts for init_data.xml, memory figures
// for heartbeats, and the shared block cut short.
#pragma once

#include <cstddef>
#include <string>

#ifdef _WIN32
// A task's end as a POSIX wait status: exit status S is S << 8; a task that
// the emulator killed, or that crashed (an exception code), ended by
// signal 9 or 11; one that the stand-ins ended as SIGKILL or SIGTERM would
// (exit status 137 or 143, see sim/vbox_proc.h) by that signal.
#define WIFEXITED(s) (((s) & 0x7f) == 0)
#define WEXITSTATUS(s) (((s) >> 8) & 0xff)
#define WIFSIGNALED(s) (((s) & 0x7f) != 0)
#define WTERMSIG(s) ((s) & 0x7f)
#else
#include <sys/wait.h>
#endif

namespace clientsim {

// The name of a signal, as strsignal gives it.
std::string signal_name(int sig);
// Processors online; 1 when unknown.
int host_cpu_count();
// Physical memory in bytes; 0 when unknown.
double host_memory_bytes();
// The operating system's name and release, as uname gives them; false when unknown.
bool host_system(std::string& name, std::string& release);
// Resident bytes of a process, or 0 when unknown.
double resident_bytes(int pid);
// Creates path afresh (never through a link, never an existing file) for
// writing by this user only; null with `step` ("create", "restrict" or
// "write") and errno set when that fails.
FILE* create_private_file(const std::string& path, std::string& step);
// Cuts the shared block's file at path to 0 bytes, and maps private memory
// over this process's view of it at block (size bytes) so that the emulator
// plays on without faulting; true when the file was cut.
bool cut_block_file(const std::string& path, void* block, size_t size);
// path names a regular file that this process can open for reading; else
// false with the problem.
bool readable_file(const std::string& path, std::string& problem);
// Creates path and its missing parents; true when it is a directory (errno set otherwise).
bool make_dirs(const std::string& path);
// Creates a new directory PREFIX + six random characters in the current
// directory; its name in path.
bool make_temp_dir(const std::string& prefix, std::string& path);
// The absolute path with links resolved (realpath); false with errno set.
bool resolve_path(const std::string& path, std::string& resolved);
// This process may create and remove files in the directory.
bool writable_dir(const std::string& dir);
// Both paths exist and name one file.
bool same_file(const std::string& a, const std::string& b);
// path is a symbolic link.
bool is_link(const std::string& path);
// Makes link a symbolic link to target; false with errno set.
bool make_link(const std::string& target, const std::string& link);
// path itself (a link not followed) is a regular file.
bool is_regular_file(const std::string& path);
// path itself (a link not followed) is a directory.
bool is_directory(const std::string& path);
// Catches the terminal's interrupt and termination so that on_interrupt runs.
void catch_interrupts(void (*on_interrupt)(int));

}  // namespace clientsim
