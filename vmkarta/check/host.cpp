#include "check/host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "str_util.h"
#include "vm/control.h"

namespace {

// The client version assumed without a task file: new enough that VM
// creation does not take the old clients' single-CPU fallback.
const int CURRENT_CLIENT[3] = {7, 24, 1};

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

// What a command prints, or "" when it cannot be run or fails. Started as
// every VBoxManage of the program is: without a shell, within the time
// limit of a query.
std::string command_output(const std::vector<std::string>& argv) {
    std::string out;
    int status = -1;
    if (SPAWN_VBOXMANAGE_RUNNER().run(argv, host_command_time_limits().read, out, status) != 0 ||
        status != 0) {
        return "";
    }
    return out;
}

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

bool on_path(const char* program) {
    const char* path = getenv("PATH");
    if (!path) return false;
    std::string dirs = path;
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

JOB_HOST describe_job_host(const std::string& job_dir) {
    JOB_HOST host;
    std::string task_file = job_dir + "/init_data.xml";
    if (FILE* f = fopen(task_file.c_str(), "r")) {
        APP_INIT_DATA aid;
        int retval = parse_init_data_file(f, aid);
        fclose(f);
        if (retval == 0) {
            host.aid = aid;
            host.from_task_file = true;
            host.features_known = host.aid.host_info.p_features[0] != 0;
            host.memory_known = host.aid.host_info.m_nbytes > 0;
            return host;
        }
    }
    APP_INIT_DATA& aid = host.aid;
    aid.major_version = CURRENT_CLIENT[0];
    aid.minor_version = CURRENT_CLIENT[1];
    aid.release = CURRENT_CLIENT[2];
    std::string features = this_machines_features();
    snprintf(aid.host_info.p_features, sizeof aid.host_info.p_features, "%s", features.c_str());
    host.features_known = !features.empty();
    long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) {
        aid.host_info.m_nbytes = double(pages) * double(page_size);
        host.memory_known = true;
    }
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    aid.host_info.p_ncpus = cpus > 0 ? int(cpus) : 1;
    return host;
}

std::string job_host_source(const JOB_HOST& host) {
    return host.from_task_file ? "init_data.xml" : "this machine";
}

std::string virtualbox_version_on_path() {
    if (!on_path("VBoxManage")) return "";
    std::string version = command_output(query({"--version"}).argv());
    version = version.substr(0, version.find('\n'));
    strip_whitespace(version);
    return version;
}

std::vector<std::string> os_type_ids(const std::string& output) {
    std::vector<std::string> ids;
    for (const std::string& line : split(output, '\n')) {
        if (line.compare(0, 3, "ID:") != 0) continue;
        std::string id = line.substr(3);
        strip_whitespace(id);
        if (!id.empty()) ids.push_back(id);
    }
    return ids;
}

bool list_virtualbox_os_types(std::vector<std::string>& ids, std::string& why_not) {
    ids.clear();
    if (!on_path("VBoxManage")) {
        why_not = "VBoxManage is not on the PATH";
        return false;
    }
    ids = os_type_ids(command_output(query({"list", "ostypes"}).argv()));
    if (ids.empty()) {
        why_not = "\"VBoxManage list ostypes\" listed no OS types";
        return false;
    }
    return true;
}
