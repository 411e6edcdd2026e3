// What the job check reads of this machine itself, each system its own way
// (host_posix.cpp, host_windows.cpp).
#ifndef VMKARTA_CHECK_HOST_PLATFORM_H
#define VMKARTA_CHECK_HOST_PLATFORM_H

#include <string>
#include <vector>

// What a command prints, or "" when it cannot be run or fails. Started as
// every VBoxManage of the program is: without a shell, within the time
// limit of a query.
std::string command_output(const std::vector<std::string>& argv);

// This machine's processor features in lower case, separated by spaces, as
// the client reports them ("vmx" or "svm" among them when the processor has
// hardware virtualisation); "" when they cannot be told.
std::string this_machines_features();

// This machine's physical memory in bytes into `bytes`; false when it cannot be told.
bool this_machines_memory(double& bytes);

// The processors this machine has online; 1 when that cannot be told.
int this_machines_processors();

#endif
