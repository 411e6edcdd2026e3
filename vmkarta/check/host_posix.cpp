// What the job check reads of this machine on Linux and macOS.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "check/host_platform.h"
#include "str_util.h"

namespace {

// The value of the first "key : value" line of /proc/cpuinfo with this key.
std::string cpuinfo_value(const char* key) {
    // Read as a stream: the kernel's file reports no size.
    std::string info;
    if (FILE* f = fopen("/proc/cpuinfo", "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) info.append(buf, n);
        fclose(f);
    }
    for (const std::string& line : split(info, '\n')) {
        if (line.compare(0, strlen(key), key) != 0) continue;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        strip_whitespace(value);
        return value;
    }
    return "";
}

}  // namespace

std::string this_machines_features() {
    std::string features = cpuinfo_value("flags");
    if (features.empty()) {
        // macOS names the virtualisation feature VMX as well.
        features = command_output({"sysctl", "-n", "machdep.cpu.features", "machdep.cpu.leaf7_features"});
        for (char& c : features) {
            if (c == '\n') c = ' ';
        }
        strip_whitespace(features);
    }
    for (char& c : features) c = char(tolower(static_cast<unsigned char>(c)));
    return features;
}


bool this_machines_memory(double& bytes) {
    long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return false;
    bytes = double(pages) * double(page_size);
    return true;
}

int this_machines_processors() {
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    return cpus > 0 ? int(cpus) : 1;
}
