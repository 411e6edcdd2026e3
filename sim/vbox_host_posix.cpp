#include <fnmatch.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

#include "vbox_fs.h"
#include "vbox_host.h"
#include "vbox_text.h"

namespace vboxsim {

HostFacts host_facts() {
    HostFacts f;
    f.cpus = sysconf(_SC_NPROCESSORS_ONLN);
    struct sysinfo si = {};
    sysinfo(&si);
    f.total_mb = static_cast<unsigned long long>(si.totalram) * si.mem_unit / (1024 * 1024);
    f.free_mb = static_cast<unsigned long long>(si.freeram) * si.mem_unit / (1024 * 1024);
    struct utsname un = {};
    uname(&un);
    f.os_name = un.sysname;
    f.os_release = un.release;
    f.os_version = un.version;
    return f;
}

std::string user_profile_dir() {
    const char* home = getenv("HOME");
    return home && *home ? home : "/tmp";
}

std::vector<std::string> host_interfaces() {
    std::vector<std::string> names;
    for (const auto& n : list_dir("/sys/class/net"))
        if (n != "lo") names.push_back(n);
    return names;
}

std::string interface_mac(const std::string& name) {
    std::string mac;
    read_file("/sys/class/net/" + name + "/address", mac);
    return trim(mac);
}

bool glob_matches(const std::string& pattern, const std::string& name) {
    return fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}

}  // namespace vboxsim
