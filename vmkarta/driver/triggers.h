// The guest's trigger files in "shared/": completion, temporary exit,
// progress, trickle messages and intermediate uploads, which the monitoring
// loop turns into client actions; and the driver's own periodic trickle.
// Every guest file is looked at through guest_files.h, so only regular files
// inside "shared/" count; links and other entries are treated as absent.
#ifndef VMKARTA_DRIVER_TRIGGERS_H
#define VMKARTA_DRIVER_TRIGGERS_H

#include <string>

#include "vm/control.h"

class DRIVER_CLIENT;

// What the guest's completion or temporary-exit file says.
struct GUEST_EXIT {
    int value = 0;           // completion: the status (0 or 1); temporary exit: the delay
    bool is_notice = false;  // the message is shown to the volunteer as a notice
    std::string message;     // every line after the notice flag, unchanged
};

// True when the job names a completion file and it is a regular file in "shared/".
bool completion_file_exists(VBOX_VM& vm);
// Reads the completion file: status 1 when its first line is a non-zero
// number, else 0; notice from the second line (false when missing); the
// message is every further line, unchanged, up to 4096 bytes (a longer one
// is cut to end in "..." and a note is logged). The file is kept.
GUEST_EXIT read_completion_file(VBOX_VM& vm);
// True when the job names a temporary-exit file and it is a regular file in "shared/".
bool temporary_exit_file_exists(VBOX_VM& vm);
// Reads the temporary-exit file: delay from the first line (0 when missing),
// notice and message as for the completion file.
GUEST_EXIT read_temporary_exit_file(VBOX_VM& vm);
// Removes the temporary-exit file (a link only as a link); 0 or -110.
int delete_temporary_exit_trigger_file(VBOX_VM& vm);
// Progress from the last number-led line of the fraction-done file's final
// 32 bytes, clamped to 0..1 (0 when none); unchanged when the file is not there.
void read_fraction_done(double& frac_done, VBOX_VM& vm);
// Sends each present trickle trigger file to `client` as a trickle (variety
// = its name) and deletes it; a link under a trigger name is removed unread,
// and a file of more than 65536 bytes is logged and removed unsent.
void check_trickle_triggers(VBOX_VM& vm, DRIVER_CLIENT& client);
// Asks `client` to upload each intermediate file once it appears and logs
// when the client reports it uploaded; the files are never deleted.
void check_intermediate_uploads(VBOX_VM& vm, DRIVER_CLIENT& client);
// Sends the "cpu_time" trickle with the elapsed time when at least
// `trickle_period` seconds of elapsed time passed since `last_report_time`,
// which then becomes the elapsed time.
void check_trickle_period(double elapsed_time, double trickle_period, double& last_report_time,
                          DRIVER_CLIENT& client);

#endif
