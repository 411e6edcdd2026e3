// Text at the edges of the stand-ins on Windows: the Windows API takes and
// gives UTF-16, everything inside the stand-ins is UTF-8.
#pragma once

#ifdef _WIN32
#include <map>
#include <string>
#include <vector>

namespace vboxsim {

// UTF-8 to UTF-16.
std::wstring widen(const std::string& text);
// UTF-16 to UTF-8.
std::string narrow(const std::wstring& text);
// The command line that CommandLineToArgvW splits back into args.
std::wstring command_line_of(const std::vector<std::string>& args);
// This process's environment, name to value.
std::map<std::string, std::string> environment_map();
// An environment block for CreateProcessW (CREATE_UNICODE_ENVIRONMENT).
std::wstring environment_block(const std::map<std::string, std::string>& env);

// The event that a request with POSIX number sig sets in the VM process pid.
std::wstring signal_event_name(int pid, int sig);
// The job object that holds the guest program pid and what it starts.
std::wstring guest_job_name(int pid);

}  // namespace vboxsim
#endif
