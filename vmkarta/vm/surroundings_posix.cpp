// The host's surroundings on Linux and macOS.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

#include "vm/surroundings.h"
#include "vm/surroundings_platform.h"

void HOST_PROCESS_CONTROL::set_priority(int pid, int nice) {
    // Going from nice 10 back to 0 usually needs privilege; the result is dropped, so a refusal
    // leaves the old value.
    setpriority(PRIO_PROCESS, id_t(pid), nice);
}

HOST_VARIABLE host_variable(const char* name) {
    HOST_VARIABLE v;
    if (const char* value = getenv(name)) {
        v.known = true;
        v.value = value;
    }
    return v;
}

HOST_VARIABLE host_home() { return host_variable("HOME"); }

std::string working_directory() {
    char buf[256];
    // The 256 bytes include the closing NUL, so a longer path makes getcwd return null.
    return getcwd(buf, sizeof(buf)) ? std::string(buf) : std::string();
}
