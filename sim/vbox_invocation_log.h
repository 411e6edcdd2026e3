// The log of every VBoxManage invocation, kept apart from the product's own
// trace files so that tests can compare the exact command sequence. One line
// per invocation, appended when it ends:
//   <epoch seconds>\t<pid>\t<exit status>\t<result code>\t<arg 1>\t<arg 2>...
// where the result code is the one printed in parentheses ("0x80bb0001"), or
// "0x00000000" when none was, and each argument has '\\', '\t' and '\n'
// written as "\\\\", "\\t" and "\\n".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vboxsim {

struct Invocation {
    double time = 0;
    int pid = 0;
    int exit_status = 0;
    uint32_t code = 0;
    std::vector<std::string> args;  // as received, global options included
};

// Where the log is: VBOX_SIM_INVOCATION_LOG, else home/"VBoxManage.invocations".
std::string invocation_log_path(const std::string& home);
// Appends one record.
void append_invocation(const std::string& path, const Invocation& inv);
// All records of the log, in order; an absent log gives none.
std::vector<Invocation> read_invocations(const std::string& path);

}  // namespace vboxsim
