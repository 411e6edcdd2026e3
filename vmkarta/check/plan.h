// The VBoxManage command lines that starting a job runs on a fresh host (no
// VM of the task registered, nothing of it left in the slot), worked out
// without VirtualBox: the driver's own start sequence (detection, readiness,
// registration check, VM creation, the start) runs against a runner that
// records each command line and answers as a fresh host would. So the list
// is the real creation code's, and cannot drift from it.
#ifndef VMKARTA_CHECK_PLAN_H
#define VMKARTA_CHECK_PLAN_H

#include <string>
#include <vector>

#include "vm/acceleration.h"

struct APP_INIT_DATA;
class VBOX_JOB;

// The VirtualBox version the plan's host reports ("VBoxManage --version")
// when no VirtualBox was found to plan against.
extern const char* const PLANNED_VIRTUALBOX_VERSION;

// The command lines of a planned start, and how far the start got.
struct JOB_PLAN {
    std::vector<std::string> commands;  // every full command line, in order
    bool reached_start = false;         // the sequence got as far as "startvm"
    int result = 0;                     // 0 once "startvm" was reached, else the start sequence's code
    ACCELERATION_DECISION acceleration; // whether VM creation runs the VM without hardware acceleration, and why
    std::string failure;                // why no start could be planned at all ("" when one was)
};

// Plans the start of `job` in the slot directory `slot_dir` for the task
// record `aid`, on a host whose VirtualBox answers "--version" with
// `virtualbox_version` ("": PLANNED_VIRTUALBOX_VERSION), has no guest additions image and
// has the remote-desktop extension pack. The VM object is handed a recording
// runner, a clock that does not wait and a scratch directory (which is
// removed) for its own files and VirtualBox's home; its log lines go
// nowhere. Nothing of the process is changed: no working directory, stream,
// environment variable or process-wide seam.
JOB_PLAN plan_job_start(const VBOX_JOB& job, const std::string& slot_dir, const APP_INIT_DATA& aid,
                        const std::string& virtualbox_version = "");

#endif
