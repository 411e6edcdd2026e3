// The emulator's look at the job description of a VM task: vmkarta's own
// job check before the task starts, and after a run the ends that look like
// success but are not what the job's author meant (the guest's completion
// file missing, the run time over with nothing to show, a guest that exited
// with an error, a progress value above 1).
#pragma once

#include <string>
#include <vector>

#include "check/job_check.h"
#include "client_outcome.h"
#include "client_report.h"

namespace clientsim {

// Checks the slot's "vbox_job.xml" as the task would read it (with the
// slot's task file as the host's description) and reports each finding as
// a "check" event; the check's result.
JOB_CHECK_RESULT check_slot_job(const std::string& dir, REPORTER& report);

// What looks wrong about a run of the job `job` in the slot `dir` that ended
// as `o`; `max_fraction` is the highest progress the task reported. One
// sentence per finding, in the emulator's words.
std::vector<std::string> review_run(const std::string& dir, const VBOX_JOB& job, const RUN_OUTCOME& o,
                                    double max_fraction);

// The bytes at the end of a fraction-done file that the driver reads, and
// all that the emulator reads of it.
const size_t PROGRESS_TAIL = 32;

// The progress the driver reads from a fraction-done file's text: the last
// line of its final 32 bytes that starts with a number (false when none).
bool last_progress_value(const std::string& text, double& value);

}  // namespace clientsim
