// The VM control object: the job description plus the VM's names, media and
// state flags, the hypervisor-independent logic (start sequence, final
// clean-up, log collection, failure classification) and the command runner
// through which every `VBoxManage` command is executed.
//
// Seam: every command, every retry wait and every clock reading of VM control
// goes through ONE process-wide VBOXMANAGE_RUNNER. The default one runs the
// command line through the system shell and sleeps for real; tests install a
// fake (tests/fake_vboxmanage_runner.h) that records the exact command lines,
// replays canned outputs and exit statuses, and advances a fake clock instead
// of sleeping. Operations that wait (retries, VM start, save and power-off,
// the final clean-up) must call vboxmanage_runner().sleep() and
// vboxmanage_runner().now(), never kovra_sleep or dtime directly.
#ifndef VMKARTA_VBOX_COMMON_H
#define VMKARTA_VBOX_COMMON_H

#include <memory>
#include <string>

#include "floppyio.h"
#include "vbox_limits.h"
#include "vboxjob.h"

struct APP_INIT_DATA;

// --- Command runner seam -----------------------------------------------------

// Executes command lines and supplies the waits and the clock of VM control.
class VBOXMANAGE_RUNNER {
public:
    virtual ~VBOXMANAGE_RUNNER();
    // Runs `command_line` through the shell with standard error merged into
    // standard output, appends everything it prints to `output` in order and
    // sets `exit_status` to the shell's exit status (-1 when it did not exit
    // normally). 0, or the system error number when no shell could be started.
    virtual int execute(const std::string& command_line, std::string& output, int& exit_status) = 0;
    // Waits `seconds`.
    virtual void sleep(double seconds) = 0;
    // Seconds since the epoch.
    virtual double now() = 0;
};

// The default runner: popen of the command line plus " 2>&1", read to the end
// in pieces of at most 255 bytes; kovra_sleep and dtime.
class SHELL_VBOXMANAGE_RUNNER : public VBOXMANAGE_RUNNER {
public:
    // Runs the line through /bin/sh, see VBOXMANAGE_RUNNER::execute.
    int execute(const std::string& command_line, std::string& output, int& exit_status) override;
    // kovra_sleep(seconds).
    void sleep(double seconds) override;
    // dtime().
    double now() override;
};

// The runner in force (the default shell runner unless one was installed).
VBOXMANAGE_RUNNER& vboxmanage_runner();
// Installs `runner` (null: the default) and returns the one in force before,
// or null when that was the default. The caller keeps ownership.
VBOXMANAGE_RUNNER* set_vboxmanage_runner(VBOXMANAGE_RUNNER* runner);

// --- Quoting -----------------------------------------------------------------

// `value` with a backslash put before every double quote, backslash, dollar
// sign and backquote, so that inside double quotes the shell hands it on as
// one literal argument.
std::string vbm_escape(const std::string& value);
// `value` escaped and put between double quotes. Every value that is not a
// number formatted by this program (names, paths, OS type, controller names,
// UUIDs and interface names read back from VBoxManage) enters a command line
// only through this.
std::string vbm_quote(const std::string& value);

// --- The VM control object ---------------------------------------------------

// Time stamp at the start of a relayed guest log line.
struct VBOX_TIMESTAMP {
    int hours;
    int minutes;
    int seconds;
    int fraction;  // the digits after the seconds' point, read as an integer
};

// The VM control object. Abstract: vboxmanage::VBOX_VM implements the
// hypervisor operations. One per process; neither copied nor assigned.
class VBOX_BASE : public VBOX_JOB {
public:
    std::string virtualbox_home_directory;   // VirtualBox's per-user directory (holds "VBoxSVC.log")
    std::string virtualbox_guest_additions;  // path of the guest additions ISO; empty when none
    std::string virtualbox_version;          // "VirtualBox VboxManage Interface (Version: <v>)"
    std::unique_ptr<FloppyIONS::FloppyIO> floppy;  // the floppy data channel; null until create_vm
    std::string vm_log;                      // last tail of the VM execution log, read by the failure checks
    VBOX_TIMESTAMP vm_log_timestamp;         // newest guest log line already relayed
    std::string vm_base_name;                // name under which the VM is created and registered
    std::string vm_description;              // VM description text
    std::string vm_name;                     // name or UUID used in every VM command
    std::string cpu_count;                   // number of virtual CPUs, decimal text
    std::string disk_image_name;             // disk image file in the slot directory
    std::string iso_image_name;              // contextualisation ISO image file
    std::string cache_disk_name;             // cache disk image file
    std::string floppy_image_name;           // floppy image file
    double current_cpu_time;                 // highest CPU time reported so far, seconds
    bool suspended;                          // the VM is paused
    bool network_suspended;                  // the VM's network cable is disconnected
    bool online;                             // the VM is in a running-like state
    bool saving;                             // the VM is saving its state
    bool restoring;                          // the VM is restoring a saved state
    bool crashed;                            // the VM is aborted or in a guru meditation
    bool vm_started;                         // start has seen the VM's process
    bool register_only;                      // run stops once the VM is registered
    int remote_desktop_port;                 // host port of the VM's remote desktop
    bool headless;                           // start the VM without a window
    int vm_pid;                              // process id of the VM's process; 0 while unknown
    VBOX_GUEST_LIMITS guest_limits;          // VirtualBox's CPU and memory limits, read at start-up

    // All fields at their initial values, the job description at its defaults.
    VBOX_BASE();
    VBOX_BASE(const VBOX_BASE&) = delete;
    VBOX_BASE& operator=(const VBOX_BASE&) = delete;
    // Deletes the floppy channel.
    virtual ~VBOX_BASE();

    // Finds VirtualBox's per-user directory and reads its version; 0 or the version query's code.
    virtual int initialize() = 0;
    // Builds and registers the VM in the slot directory; 0 or the failing step's code.
    virtual int create_vm() = 0;
    // Registers the VM's settings file left in the slot directory; 0 or the command's code.
    virtual int register_vm() = 0;
    // Removes the VM, its controllers, bandwidth group and media (deleting them when asked); 0.
    virtual int deregister_vm(bool delete_media) = 0;
    // Removes an earlier VM that still holds the task's disk image; 0 or a code.
    virtual int deregister_stale_vm() = 0;
    // Reads the VM's state into the flags; 0, or -148 when no state was read.
    virtual int poll(bool log_state) = 0;
    // Starts the VM and waits for its process; 0, -182 or the command's code.
    virtual int start() = 0;
    // Saves the VM's state and waits until it is off; 0 or the kill's code.
    virtual int stop() = 0;
    // Powers the VM off and waits until it is off; 0 or the kill's code.
    virtual int poweroff() = 0;
    // Pauses the VM; 0 or the command's code.
    virtual int pause() = 0;
    // Resumes the VM; 0 or the command's code.
    virtual int resume() = 0;
    // Takes a snapshot named after `elapsed_time` and deletes older ones; 0 or a code.
    virtual int create_snapshot(double elapsed_time) = 0;
    // Deletes the non-current snapshots (all with `delete_active`); 0 or a code.
    virtual int cleanup_snapshots(bool delete_active) = 0;
    // Restores the current snapshot; 0 or the command's code.
    virtual int restore_snapshot() = 0;
    // Registers or creates the VM as needed and starts it; 0, -1000, -108, -149 or a passed-on code.
    virtual int run(bool do_restore_snapshot);
    // Powers the VM off, deregisters it deleting its media, waits 5 seconds.
    virtual void cleanup();
    // Writes VirtualBox's logs and the trace log to standard error.
    virtual void dump_hypervisor_logs(bool include_startup);
    // Writes the hypervisor's status reports to standard error.
    virtual void dump_hypervisor_status_reports() = 0;
    // Relays guest log lines newer than vm_log_timestamp.
    virtual void dump_vmguestlog_entries();
    // 0 registered, -161 not registered, another code on failure.
    virtual int is_registered() = 0;
    // True when VirtualBox answers properly; else false with the reason in `message`.
    virtual bool is_system_ready(std::string& message) = 0;
    // True when the VM's settings file exists in the slot directory.
    virtual bool is_vm_machine_configuration_available();
    // True when VirtualBox knows the task's disk image.
    virtual bool is_disk_image_registered() = 0;
    // True when the remote-desktop extension pack is installed.
    virtual bool is_extpack_installed() = 0;
    // True when the VM log shows hardware virtualisation switched off.
    virtual bool is_logged_failure_vm_extensions_disabled();
    // True when the VM log shows hardware virtualisation taken by another program.
    virtual bool is_logged_failure_vm_extensions_in_use();
    // True when the VM log shows hardware virtualisation not supported.
    virtual bool is_logged_failure_vm_extensions_not_supported();
    // True when the VM log shows a failed power-up.
    virtual bool is_logged_failure_vm_powerup();
    // True when the VM log shows the host out of memory.
    virtual bool is_logged_failure_host_out_of_memory();
    // True when the VM log shows the guest's job out of memory.
    virtual bool is_logged_failure_guest_job_out_of_memory();
    // True when VirtualBox's version is strictly newer than major.minor.release.
    virtual bool is_virtualbox_version_newer(int major, int minor, int release);
    // Path of an existing guest additions ISO; the query's code, else -161.
    virtual int get_guest_additions(std::string& path) = 0;
    // `dir` becomes the working (slot) directory; true when it is not empty.
    virtual bool get_slot_directory(std::string& dir);
    // Name of the first bridgeable host interface; the query's code, else -161.
    virtual int get_default_network_interface(std::string& iface) = 0;
    // Bytes the VM's network devices sent; 0 or the command's code.
    virtual int get_vm_network_bytes_sent(double& bytes) = 0;
    // Bytes the VM's network devices received; 0 or the command's code.
    virtual int get_vm_network_bytes_received(double& bytes) = 0;
    // Reads the VM's process id from its log into vm_pid; 0 or -161.
    virtual int get_vm_process_id() = 0;
    // The VM process's raw exit status without waiting (0 when none); 0.
    virtual int get_vm_exit_code(unsigned long& code) = 0;
    // CPU seconds of the VM, never less than the last value returned.
    virtual double get_vm_cpu_time() = 0;
    // The hypervisor system log (its tail with `tail`); 0.
    virtual int get_system_log(std::string& log, bool tail, unsigned int max_len);
    // The VM execution log; 0.
    virtual int get_vm_log(std::string& log, bool tail, unsigned int max_len);
    // The runner's trace file; 0 or -161 when there is none.
    virtual int get_trace_log(std::string& log, bool tail, unsigned int max_len);
    // The VM startup log; 0.
    virtual int get_startup_log(std::string& log, bool tail, unsigned int max_len);
    // Connects or disconnects the VM's network cable; 0 or the command's code.
    virtual int set_network_access(bool enabled) = 0;
    // Caps the VM's CPU use at `percent`; 0 or the command's code.
    virtual int set_cpu_usage(int percent) = 0;
    // Limits the VM's network to `kilobytes` per second (0: no limit); 0 or the command's code.
    virtual int set_network_usage(int kilobytes) = 0;
    // Receives from the floppy channel into `data`; 0, or 1 when there is none.
    virtual int read_floppy(std::string& data);
    // Sends `data` through the floppy channel; 0, or 1 when there is none.
    virtual int write_floppy(std::string& data);
    // Lowers the VM process's scheduling priority (nice 10).
    virtual void lower_vm_process_priority() = 0;
    // Restores the VM process's normal scheduling priority (nice 0).
    virtual void reset_vm_process_priority() = 0;
    // Not available on this platform; -148.
    virtual int launch_vboxsvc();
    // Starts VirtualBox's VM front end as a child process into vm_pid; 0 or -147.
    virtual int launch_vboxvm();

    // Runs "VBoxManage -q " + `command` (replaced by that full line) with
    // retries; `output` gets what the last attempt printed, `item` names the
    // operation in the error log line. 0 or the last attempt's code.
    int vbm_popen(std::string& command, std::string& output, const char* item, bool log_error,
                  bool retry_failures, bool log_trace = true);
    // One attempt of the full command line `command`: 0, the first "(0x...)"
    // code printed, 0x800706BA for "RPC_S_SERVER_UNAVAILABLE", -148 when the
    // shell could not find or run the command (exit status 127 or 126), -108
    // when no shell could be started.
    int vbm_popen_raw(std::string& command, std::string& output);
    // Appends `command` to "vbox_replay.txt" and a record of the command, its
    // code and output to "vbox_trace.txt"; a file that cannot be written is
    // skipped, and said once (slot_writes.h).
    static void vbm_trace(const std::string& command, const std::string& output, int retval);
    // Appends `command` and a newline to "vbox_replay.txt".
    static void vbm_replay(const std::string& command);
    // What follows the first `marker` in the whole VM log, up to the end of
    // its line, without its leading white space and cut to 256 bytes (the
    // copy in the slot is refreshed first, as get_vm_log does). The log is
    // read piece by piece, so a long log costs no memory. 0, or -161 when
    // the log or the marker is missing.
    int find_in_vm_log(const char* marker, std::string& rest);
};

namespace vboxmanage {
class VBOX_VM;
}
// The name under which the job driver's functions receive the VM control object.
using VBOX_VM = vboxmanage::VBOX_VM;

// True when the client's version in `aid` is strictly newer than major.minor.release.
bool is_kovra_client_version_newer(APP_INIT_DATA& aid, int major, int minor, int release);

#endif
