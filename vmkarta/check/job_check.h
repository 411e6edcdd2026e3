// The check of a job description before any VM exists ("vmkarta --check"):
// the file is read by the driver's own parse (VBOX_JOB::parse with a
// listener that notes where each item stood), so the check sees exactly what
// the driver will read; then each setting is judged against what the driver
// and VirtualBox will do with it, and each finding names its line, what is
// wrong, and how to fix it.
#ifndef VMKARTA_CHECK_JOB_CHECK_H
#define VMKARTA_CHECK_JOB_CHECK_H

#include <string>
#include <vector>

#include "check/host.h"
#include "job/description.h"

// Exit statuses of the check.
const int JOB_CHECK_SOUND = 0;       // no errors (warnings may remain)
const int JOB_CHECK_ERRORS = 1;      // at least one error
const int JOB_CHECK_UNREADABLE = 2;  // the file cannot be read

// One thing the check found.
struct JOB_FINDING {
    int line = 0;           // line in the file; 0 when it concerns the job as a whole
    bool is_error = true;   // the job does not do what it says; else a warning (it may be meant)
    std::string text;       // what is wrong and how to fix it
};

// What to check, and with what. Tests give the host and VirtualBox's OS
// types; the command line leaves them to be found.
struct JOB_CHECK_INPUT {
    std::string path = "vbox_job.xml";                  // the job description
    bool plan_commands = false;                         // also list the start's command lines
    const JOB_HOST* host = nullptr;                     // null: describe_job_host of the file's directory
    const std::vector<std::string>* os_types = nullptr; // null: ask "VBoxManage list ostypes"
    // The version of the VirtualBox to plan against ("": none found); null:
    // with plan_commands, ask "VBoxManage --version" when the OS types are
    // asked too; else none.
    const std::string* virtualbox_version = nullptr;
};

// What the check found, and the job as the driver reads it.
struct JOB_CHECK_RESULT {
    int status = JOB_CHECK_SOUND;        // see the constants above
    std::string read_error;              // why the file cannot be read (JOB_CHECK_UNREADABLE)
    std::vector<JOB_FINDING> findings;   // by line, the whole-job ones last
    std::vector<std::string> notes;      // what could not be checked, and why
    std::vector<std::string> commands;   // the start's command lines (plan_commands)
    bool commands_complete = false;      // the plan reached the VM's start
    std::string planned_version;         // the VirtualBox version planned against; "" the assumed one
    std::string not_planned;             // why there are no command lines at all ("" when planned)
    VBOX_JOB job;                        // the job as the driver reads it
};

// Checks the job description named in `input`.
JOB_CHECK_RESULT check_job(const JOB_CHECK_INPUT& input);

// The report as "vmkarta --check" prints it, naming the file `shown_path`:
// one "FILE:LINE: error: ..." or "warning:" line per finding, the notes,
// a summary line, and with `with_commands` the command lines.
std::string job_check_report(const std::string& shown_path, const JOB_CHECK_RESULT& result,
                             bool with_commands);

// The line (counting from 1) of the last character before `offset` in
// `text` that is not white space: where an item that ends at `offset` stands.
int line_before(const std::string& text, long offset);

#endif
