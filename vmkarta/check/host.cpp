/*
 * Describes the host that a job is checked for and asks VirtualBox for its version and OS types.
 * describe_job_host prefers the task file beside the job and otherwise measures this machine
 * through the functions of host_platform.h. The VirtualBox queries first look for an installed
 * VBoxManage and then go through command_output, which answers a failure with an empty string, so
 * their callers treat empty output as no answer.
 */
#include "check/host.h"
#include "check/host_platform.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "str_util.h"
#include "vm/control.h"
#include "vm/vboxmanage_location.h"

namespace {

// The client version assumed without a task file: new enough that VM
// creation does not take the old clients' single-CPU fallback.
const int CURRENT_CLIENT[3] = {7, 24, 1};

}  // namespace

std::string command_output(const std::vector<std::string>& argv) {
    std::string out;
    int status = -1;
    std::vector<std::string> args = argv;
    // A VBoxManage command is started as the runner starts it.
    if (!args.empty() && args[0] == "VBoxManage") args[0] = vboxmanage_program();
    // Two results are tested: what run returns and the exit status it stores. If either is
    // non-zero the output is dropped, so the partial list of a failed command is not used.
    if (SPAWN_VBOXMANAGE_RUNNER().run(args, host_command_time_limits().read, out, status) != 0 ||
        status != 0) {
        return "";
    }
    drop_carriage_returns(out);
    return out;
}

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
            // A task file may lack these values; the flag then stays false and the check does not
            // judge the job against an empty value.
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
    double memory = 0;
    if (this_machines_memory(memory)) {
        aid.host_info.m_nbytes = memory;
        host.memory_known = true;
    }
    aid.host_info.p_ncpus = this_machines_processors();
    return host;
}

std::string job_host_source(const JOB_HOST& host) {
    return host.from_task_file ? "init_data.xml" : "this machine";
}

std::string virtualbox_version_on_path() {
    if (!vboxmanage_installed()) return "";
    std::string version = command_output(query({"--version"}).argv());
    // Without a newline find gives npos, and substr keeps the whole output.
    version = version.substr(0, version.find('\n'));
    strip_whitespace(version);
    return version;
}

std::vector<std::string> os_type_ids(const std::string& output) {
    std::vector<std::string> ids;
    for (const std::string& line : split(output, '\n')) {
        // The match is at the start of the line, so a "Family ID:" line is passed over.
        if (line.compare(0, 3, "ID:") != 0) continue;
        std::string id = line.substr(3);
        strip_whitespace(id);
        if (!id.empty()) ids.push_back(id);
    }
    return ids;
}

bool list_virtualbox_os_types(std::vector<std::string>& ids, std::string& why_not) {
    ids.clear();
    if (!vboxmanage_installed()) {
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
