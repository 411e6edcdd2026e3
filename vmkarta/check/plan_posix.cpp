// The scratch folder of a planned start on Linux and macOS.
#include <unistd.h>

#include <cstdlib>

#include "check/plan_platform.h"

const char* const NULL_DEVICE = "/dev/null";

std::string temporary_folder() {
    const char* tmp = getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

bool make_unique_folder(std::string& path) { return mkdtemp(&path[0]) != nullptr; }

void remove_folder(const std::string& path) { rmdir(path.c_str()); }
