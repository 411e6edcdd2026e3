// The last line of the task's log: one sentence a volunteer can read, saying
// whether the task finished (with its status), failed (and why, in a few
// words) or will be retried (when, and why). The driver's ends pass through
// the client runtime's exit, whose exit note writes the sentence after every
// other line; a crash ends with the crash note instead, and main's own return
// writes its sentence itself.
#ifndef VMKARTA_DRIVER_END_NOTE_H
#define VMKARTA_DRIVER_END_NOTE_H

#include <string>

struct DRIVER;

// What the sentences need to know of the driver's state at the end.
struct END_FACTS {
    bool job_read = false;             // the job was read and the VM named
    bool vm_started = false;           // the VM's process was seen running
    bool register_only = false;        // "--register_only"
    bool completion_file = false;      // the guest's completion file is there
    bool quit_request = false;         // the client asked the task to quit
    bool no_heartbeat = false;         // the client stopped sending heartbeats
    bool abort_request = false;        // the client aborted the task
    bool extensions_disabled = false;  // the VM log: hardware virtualisation off in the BIOS
    bool extensions_not_supported = false;  // the VM log: the processor lacks it
    bool guest_out_of_memory = false;  // the VM log: the guest's job ran out of memory
    double job_duration = 0;           // the job's run time, seconds
};

// The facts of `d` and of the runtime's status record now.
END_FACTS end_facts(const DRIVER& d);
// "The task finished (status 0): ..." or "The task failed (status N): ...".
std::string finish_sentence(int status, const END_FACTS& facts);
// "The task will be retried in 1 day: ..." for a deferral with `reason` (or null).
std::string deferral_sentence(int delay, const char* reason, bool is_notice, const END_FACTS& facts);
// main's return 197: the run time was used up before this run.
std::string time_limit_sentence(double job_duration);
// "1 day", "2 hours", "10 minutes", "90 seconds".
std::string delay_text(int seconds);

// Installs the runtime's exit note and crash note for this process. Until an
// end sets its own sentence, the exit note words the runtime's own ends
// (the deferral after a held slot lock) from what the runtime tells it.
void install_end_notes();
// The sentence the exit note writes at the next end; "" for none.
void set_end_sentence(const std::string& sentence);
// Writes the sentence of main's return 197 as a log line now: that end does
// not pass through the runtime.
void write_time_limit_sentence(const DRIVER& d);

#endif
