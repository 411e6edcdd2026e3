// The driver's state across restarts of the same task: elapsed and CPU time
// at the last checkpoint and the host ports forwarded to the guest, kept in
// "vbox_checkpoint.xml" beside two write-once port files.
#ifndef VMKARTA_JOB_CHECKPOINT_H
#define VMKARTA_JOB_CHECKPOINT_H

class MIOFILE;

class VBOX_CHECKPOINT {
public:
    double elapsed_time;      // elapsed time of the task at the checkpoint, seconds
    double cpu_time;          // CPU time of the task at the checkpoint, seconds
    int webapi_port;          // host port of the guest's web graphics page, 0 when none
    int remote_desktop_port;  // host port of the VM's remote desktop, 0 when none
    int unplanned_restarts;   // restarts in a row after the VM stopped behind vmkarta's back, with no new checkpoint since
    bool resume_saved_state;  // the VM was saved behind vmkarta's back: the next start resumes that state, not the snapshot

    // All fields 0.
    VBOX_CHECKPOINT();
    // All fields 0.
    void clear();
    // Reads "vbox_checkpoint.xml" in the working directory; 0, -108 when it
    // cannot be opened or is not a regular file (said in a line, never
    // waited on), -112 when malformed. Fields it lacks keep their values.
    int parse();
    // Reads a checkpoint record from `in`, starting at the root element; 0 or
    // -112. A value outside what it can mean (not a number, a negative time
    // or count, a port outside 1-65535) is dropped with a line and the field
    // keeps its value, as when the record lacks it.
    int parse(MIOFILE& in);
    // Writes "vbox_checkpoint.xml" (the restart fields only when set, so
    // that a record without them reads as it always did), and "vbox_webapi.xml" and
    // "vbox_remote_desktop.xml" where they do not exist yet; always 0.
    int write();
    // Stores the two times, then write(); always 0.
    int update(double elapsed_time, double cpu_time);
};

#endif
