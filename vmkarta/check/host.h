// What the job check knows of the host a job will run on, and of the
// VirtualBox there: the task record the driver would read (the task file
// beside the job, or one made for this machine), and VirtualBox's OS types.
#ifndef VMKARTA_CHECK_HOST_H
#define VMKARTA_CHECK_HOST_H

#include <string>
#include <vector>

#include "app_ipc.h"

// The host a job is checked for.
struct JOB_HOST {
    APP_INIT_DATA aid;           // the task record VM creation would see
    bool from_task_file = false; // aid is the "init_data.xml" beside the job
    bool features_known = false; // aid's processor features say what the processor offers
    bool memory_known = false;   // aid's memory size is the host's
};

// The task file in `job_dir` when there is one; else a record for this
// machine: its processor features (/proc/cpuinfo, or sysctl on macOS), its
// memory and processor count, and a client version without the old
// clients' fallback.
JOB_HOST describe_job_host(const std::string& job_dir);

// Where the host's description comes from, for the check's messages:
// "init_data.xml" or "this machine".
std::string job_host_source(const JOB_HOST& host);

// The ids that "VBoxManage list ostypes" prints (its "ID:" lines), when a
// VBoxManage is on the PATH; false with the reason in `why_not` otherwise.
bool list_virtualbox_os_types(std::vector<std::string>& ids, std::string& why_not);

// The version that "VBoxManage --version" prints (its first line, trimmed)
// when a VBoxManage is on the PATH; "" otherwise.
std::string virtualbox_version_on_path();

// The ids of the "ID:" lines of `output`, in order.
std::vector<std::string> os_type_ids(const std::string& output);

#endif
