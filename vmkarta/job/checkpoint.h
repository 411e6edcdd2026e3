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

    // All fields 0.
    VBOX_CHECKPOINT();
    // All fields 0.
    void clear();
    // Reads "vbox_checkpoint.xml" in the working directory; 0, -108 when it
    // cannot be opened, -112 when malformed. Fields it lacks keep their values.
    int parse();
    // Reads a checkpoint record from `in`, starting at the root element; 0 or -112.
    int parse(MIOFILE& in);
    // Writes "vbox_checkpoint.xml", and "vbox_webapi.xml" and
    // "vbox_remote_desktop.xml" where they do not exist yet; always 0.
    int write();
    // Stores the two times, then write(); always 0.
    int update(double elapsed_time, double cpu_time);
};

#endif
