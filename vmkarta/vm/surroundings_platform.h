// What the host's surroundings read of this process, each system its own way
// (surroundings_posix.cpp, surroundings_windows.cpp).
#ifndef VMKARTA_VM_SURROUNDINGS_PLATFORM_H
#define VMKARTA_VM_SURROUNDINGS_PLATFORM_H

#include <string>

// A variable of this process's environment, in UTF-8.
struct HOST_VARIABLE {
    bool known = false;  // it is set
    std::string value;
};

// The variable `name` of this process's environment.
HOST_VARIABLE host_variable(const char* name);

// The user's home, where VirtualBox keeps ".VirtualBox": HOME, on Windows USERPROFILE.
HOST_VARIABLE host_home();

// The working directory; empty when it cannot be told or is longer than 255 bytes.
std::string working_directory();

#endif
