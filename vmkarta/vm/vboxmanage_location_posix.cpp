// VBoxManage on Linux and macOS: on the PATH.
#include "vm/vboxmanage_location.h"

#include <unistd.h>

#include <cstdlib>

std::string vboxmanage_program() { return "VBoxManage"; }

bool vboxmanage_installed() {
    const char* program = "VBoxManage";
    const char* path = getenv("PATH");
    if (!path) return false;
    std::string dirs = path;
    size_t start = 0;
    // `<=` keeps the empty entry after a trailing colon: for "/bin:" (size 5) start reaches 5,
    // gives one more entry, then becomes 6 and ends the loop.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        // An empty PATH entry means the current directory.
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}
