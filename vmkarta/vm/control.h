// The VM control object: the job description plus the VM's names, media and
// state flags, the hypervisor-independent logic (start sequence, final
// clean-up, log collection, failure classification) and the command runner
// through which every `VBoxManage` command is executed.
//
// Seams: the VM object is handed its surroundings when it is made
// (VM_SURROUNDINGS): every command goes through their VBOXMANAGE_RUNNER,
// every wait and clock reading through their clock, and every path through
// their slot and files directories. The driver hands it the host's (the
// spawn runner starts VBoxManage directly, without a shell); tests hand it
// a fake (tests/support/fake_vboxmanage_runner.h) that records each exact
// command, replays canned outputs and exit statuses and is also a clock that
// advances instead of sleeping. Nothing of VM control is installed process-wide.
#ifndef VMKARTA_VM_CONTROL_H
#define VMKARTA_VM_CONTROL_H

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "job/description.h"
#include "job/log.h"
#include "vm/capabilities.h"
#include "vm/command.h"
#include "vm/floppyio.h"
#include "vm/log_mirror.h"
#include "vm/results.h"
#include "vm/runner.h"
#include "vm/surroundings.h"
#include "vm/version_compare.h"

// --- What a command's end means for the task --------------------------------

// How one attempt of a command ended, as far as the task is concerned.
enum class COMMAND_END {
    ANSWERED,      // VirtualBox answered, with success or a code of its own
    NOT_ANSWERED,  // ended at its time limit: VirtualBox is not answering, the task defers
    CLIENT_STOP,   // ended early for the client's quit, abort or loss, which is carried out instead
};
// The meaning of the runner's result `run_result` (VBOXMANAGE_RUNNER::execute).
COMMAND_END command_end(int run_result);

// --- How vbm_popen treats a command -----------------------------------------

// Options of vbm_popen, combined with |.
enum VBM_OPTION : unsigned {
    VBM_QUIET = 0,         // a failure is returned silently; only the transient codes are retried
    VBM_LOG_FAILURE = 1,   // the failure that is returned is logged with the command and its output
    VBM_RETRY = 2,         // every failure is retried, not only the transient ones (never a timeout)
    VBM_UNTRACED = 4,      // kept out of "vbox_trace.txt" and "vbox_replay.txt"
    VBM_NOT_RUNNING_IS_DONE = 8,  // a code-less "is not currently running" answer is 0: nothing to do
    VBM_QUERY_LIMIT = 16,  // given a query's time limit whatever its kind (a last try once VirtualBox stopped answering)
};

// --- What the driver tells VM control about the task -------------------------

// The task and host facts VM control acts on. The driver fills them from the
// task record before `initialize`; VM control reads no runtime state itself.
struct VM_TASK_CONTEXT {
    int slot = 0;                         // the client's slot number, for the log
    std::string project_dir;              // the project's directory
    bool using_sandbox = false;           // tasks run under a sandbox account
    std::string processor_features;       // the host processor's feature flags
    bool vm_extensions_disabled = false;  // hardware acceleration failed in an earlier run
    VERSION client_version;               // the client's version
};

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
class VBOX_BASE {
public:
    const VM_SURROUNDINGS surroundings;      // what VM control works through, as it was handed
    VBOX_JOB job;                            // the job description
    VM_TASK_CONTEXT task;                    // what the driver told of the task and host
    std::string virtualbox_home_directory;   // VirtualBox's per-user directory (holds "VBoxSVC.log")
    std::string virtualbox_guest_additions;  // path of the guest additions ISO; empty when none
    VBOX_CAPABILITIES virtualbox;            // what this VirtualBox can do, read by initialize
    std::unique_ptr<FloppyIONS::FloppyIO> floppy;  // the floppy data channel; null until create_vm
    std::string vm_log;                      // last tail of the VM execution log, read by the failure checks
    std::string start_output;                // what the last "startvm" printed, read by the failure checks too
    bool hyper_v_fallback_reported;          // the VM log was searched once for the Hyper-V fallback
    VBOX_TIMESTAMP vm_log_timestamp;         // newest guest log line already relayed
    std::string vm_base_name;                // name under which the VM is created and registered
    std::string vm_description;              // VM description text
    std::string vm_name;                     // name or UUID used in every VM command
    std::string cpu_count;                   // number of virtual CPUs, decimal text
    std::string disk_image_name;             // disk image file in the slot directory
    std::string iso_image_name;              // contextualisation ISO image file
    std::string cache_disk_name;             // cache disk image file
    std::string floppy_image_name;           // floppy image file
    bool media_are_authors;                  // standalone: the disk image, ISO and cache disk are
                                             // the author's own files, closed but never deleted
    double current_cpu_time;                 // highest CPU time reported so far, seconds
    bool suspended;                          // the VM is paused
    bool network_suspended;                  // the VM's network cable is disconnected
    bool online;                             // the VM is in a running-like state
    bool saving;                             // the VM is saving its state
    bool restoring;                          // the VM is restoring a saved state
    bool crashed;                            // the VM is aborted or in a guru meditation
    bool in_guru_meditation;                 // the last state read was a guru meditation
    std::string logged_state;                // the last state that poll logged ("poweroff" at first)
    bool vm_started;                         // start has seen the VM's process
    bool register_only;                      // run stops once the VM is registered
    int remote_desktop_port;                 // host port of the VM's remote desktop
    bool headless;                           // start the VM without a window
    int vm_pid;                              // process id of the VM's process; 0 while unknown
    bool vm_exit_status_known;               // the VM's process was reaped (its status kept below)
    unsigned long vm_exit_status;            // the reaped process's raw wait status
    std::string machine_info;                // what the last registration query printed
    bool snapshot_missing;                   // the restore found no snapshot: the guest starts from its beginning
    int failure_code;                        // the code of the last command whose failure was logged; 0 none
    std::string failure_output;              // what that command printed

    // All fields at their initial values, the job description at its
    // defaults, working through `surroundings`.
    explicit VBOX_BASE(const VM_SURROUNDINGS& surroundings);
    VBOX_BASE(const VBOX_BASE&) = delete;
    VBOX_BASE& operator=(const VBOX_BASE&) = delete;
    // Deletes the floppy channel.
    virtual ~VBOX_BASE();

    // Finds VirtualBox's per-user directory and reads what it can do into
    // `virtualbox`; 0 or the version query's code.
    virtual int initialize() = 0;
    // Builds and registers the VM in the slot directory; 0 or the failing step's code.
    virtual int create_vm() = 0;
    // Registers the VM's settings file left in the slot directory; 0 or the command's code.
    virtual int register_vm() = 0;
    // Removes the VM, its controllers, bandwidth group and media (deleting
    // them when asked); 0, or the code of a removal that left the VM registered.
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
    // Once VirtualBox stopped answering: one try within a query's limit,
    // then a few seconds' watch of the VM's process, which is killed if it
    // stays; no state queries.
    virtual int poweroff() = 0;
    // Pauses the VM; 0 or the command's code.
    virtual int pause() = 0;
    // Resumes the VM; 0 or the command's code.
    virtual int resume() = 0;
    // Takes a snapshot named after `elapsed_time` and deletes older ones; 0 or a code.
    virtual int create_snapshot(double elapsed_time) = 0;
    // Deletes the non-current snapshots (all with `delete_active`); 0 or a code.
    virtual int cleanup_snapshots(bool delete_active) = 0;
    // Restores the current snapshot; 0 or the command's code. A VM without
    // one is restored to nothing: 0, with snapshot_missing set.
    virtual int restore_snapshot() = 0;
    // Registers or creates the VM as needed and starts it, unless
    // `stop_requested` says the client wants the task to stop by then. A
    // registered VM that was never completely built (an earlier run ended
    // during creation) is removed, its disk image kept, and built again. A
    // step after which VirtualBox stopped answering (a command of it reached
    // its time limit) ends the sequence with VM_RUN_DEFERRED. 0,
    // VM_RUN_DEFERRED, -108 (register only), VM_RUN_ALREADY_RUNNING or a passed-on code.
    virtual int run(bool do_restore_snapshot, const std::function<bool()>& stop_requested);
    // Powers the VM off, deregisters it deleting its media, waits 5 seconds.
    virtual void cleanup();
    // Writes VirtualBox's logs and the trace log to standard error.
    virtual void dump_hypervisor_logs(bool include_startup);
    // Relays guest log lines newer than vm_log_timestamp.
    virtual void dump_vmguestlog_entries();
    // The monitoring poll's look at the VM log, its copy refreshed and read
    // once: with `keep_tail` its tail into vm_log, as get_vm_log(vm_log,
    // true, 8192) would, then the relay of dump_vmguestlog_entries.
    void poll_vm_log(bool keep_tail);
    // 0 registered, -161 not registered, another code on failure; keeps what
    // VirtualBox printed in machine_info.
    virtual int is_registered() = 0;
    // True when `info` ("showvminfo --machinereadable" of the VM) shows every
    // effect of creation that the job needs: the disk image (or the ISO and,
    // with one, the cache disk) and the guest additions image when VirtualBox
    // has one on "Hard Disk Controller", the floppy image with FloppyIO, the
    // bandwidth group where VirtualBox has them, each port forward (the web
    // API's with the host port an earlier run recorded), the remote desktop
    // with its recorded port where it can be served, and the shared folder
    // "shared" when the job enables it.
    virtual bool is_vm_complete(const std::string& info) = 0;
    // True when VirtualBox answers properly; else false with the reason in `message`.
    virtual bool is_system_ready(std::string& message) = 0;
    // True when the VM's settings file exists in the slot directory.
    virtual bool is_vm_machine_configuration_available();
    // True when VirtualBox knows the task's disk image.
    virtual bool is_disk_image_registered() = 0;
    // True when the remote-desktop extension pack is installed.
    virtual bool is_extpack_installed() = 0;
    // The failure checks read the VM log's kept tail and what the last
    // "startvm" printed, with the same texts.
    // True when the VM log shows hardware virtualisation switched off.
    virtual bool is_logged_failure_vm_extensions_disabled();
    // True when the VM log shows hardware virtualisation taken by another program.
    virtual bool is_logged_failure_vm_extensions_in_use();
    // True when the VM log shows hardware virtualisation not supported.
    virtual bool is_logged_failure_vm_extensions_not_supported();
    // True when the VM log shows the host out of memory.
    virtual bool is_logged_failure_host_out_of_memory();
    // True when the VM log shows VirtualBox's kernel driver missing, not
    // accessible or built for another kernel.
    virtual bool is_logged_failure_kernel_driver();
    // True when the VM log shows Windows' Hyper-V holding hardware virtualisation.
    virtual bool is_logged_failure_hyper_v();
    // True when the VM log shows that VirtualBox could not start the VM's
    // remote-desktop server.
    virtual bool is_logged_remote_desktop_unavailable();
    // Called once the VM runs: logs once, when the VM log shows it, that the
    // VM runs on Windows' Hyper-V instead of VirtualBox's own hypervisor.
    void report_hyper_v_fallback();
    // True when the VM log shows the guest's job out of memory.
    virtual bool is_logged_failure_guest_job_out_of_memory();
    // Path of an existing guest additions ISO; the query's code, else -161.
    virtual int get_guest_additions(std::string& path) = 0;
    // `dir` becomes the slot directory handed in; true when it is not empty.
    virtual bool get_slot_directory(std::string& dir);
    // The path of VM control's own file `name` (in the files directory).
    std::string own_file(const std::string& name) const;
    // Logs one line as vboxlog_msg does, into the surroundings' log.
    void log_line(const char* format, ...) const __attribute__((format(VMKARTA_PRINTF_FORMAT, 2, 3)));
    // Name of the first bridgeable host interface; the query's code, else -161.
    virtual int get_default_network_interface(std::string& iface) = 0;
    // Bytes the VM's network devices sent; 0 or the command's code.
    virtual int get_vm_network_bytes_sent(double& bytes) = 0;
    // Bytes the VM's network devices received; 0 or the command's code.
    virtual int get_vm_network_bytes_received(double& bytes) = 0;
    // Reads the VM's process id from its log into vm_pid; 0 or -161.
    virtual int get_vm_process_id() = 0;
    // The VM process's raw exit status without waiting (0 while it runs or
    // when it is no child); once reaped, the same status on every call. 0.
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
    // Sends `data` through the floppy channel; 0, or 1 when there is none.
    virtual int write_floppy(std::string& data);
    // Lowers the VM process's scheduling priority (nice 10).
    virtual void lower_vm_process_priority() = 0;
    // Restores the VM process's normal scheduling priority (nice 0).
    virtual void reset_vm_process_priority() = 0;

    // Runs `command` as `options` say (VBM_OPTION); `output` gets what the
    // last attempt printed, `item` names the operation in the error log
    // line. An attempt ended at its time limit is the last. A command retried
    // after an attempt that ended without a result (VBOXMANAGE_FAILED) may
    // have acted already, so a later refusal is no answer of its own: the
    // result stays VBOXMANAGE_FAILED. 0 or the last attempt's code.
    int vbm_popen(const VBM_COMMAND& command, std::string& output, const char* item, unsigned options);
    // One attempt of `command`, within its time limit: 0, the first
    // "(0x...)" code printed, RPC_S_SERVER_UNAVAILABLE for
    // "RPC_S_SERVER_UNAVAILABLE", -182 when the time limit ended it (logged
    // with the command and the limit), VM_COMMAND_ENDED_FOR_CLIENT when it
    // was ended for the client's request to stop, -148 when VBoxManage could
    // not be found or run (also a wrapper's exit status 127 or 126), -108
    // when no process could be started, VBOXMANAGE_FAILED when it was killed
    // by a signal (logged) or exited non-zero without a code.
    int vbm_popen_raw(const VBM_COMMAND& command, std::string& output);
    // True once a command of this VM object reached its time limit:
    // VirtualBox stopped answering, and the task is given up until a later
    // run. Its own code stays -182; this tells it from start's wait for the
    // VM's process, which gives -182 as well.
    bool virtualbox_stopped_answering() const { return unanswered_commands > 0; }
    // True once a command of this VM object was ended early because the
    // client asked the task to stop: what the command was for is given up,
    // and the driver carries out the request instead.
    bool command_ended_for_client() const { return commands_ended_for_client > 0; }
    // How many commands were ended early for the client so far.
    int commands_cut_for_client() const { return commands_ended_for_client; }
    // True when the start sequence must give up now: VirtualBox stopped
    // answering, or a command was ended for the client.
    bool commands_given_up() const { return virtualbox_stopped_answering() || command_ended_for_client(); }
    // Appends `command` (its display text) to "vbox_replay.txt" and a record
    // of it, its code and output to "vbox_trace.txt"; a file that cannot be
    // written is skipped, and said once (slot_writes.h).
    void vbm_trace(const std::string& command, const std::string& output, int retval);
    // Appends `command` and a newline to "vbox_replay.txt".
    void vbm_replay(const std::string& command);
    // What follows the first `marker` in the whole VM log, up to the end of
    // its line, without its leading white space and cut to 256 bytes (the
    // copy in the slot is refreshed first, as get_vm_log does). The log is
    // read piece by piece, so a long log costs no memory. 0, or -161 when
    // the log or the marker is missing.
    int find_in_vm_log(const char* marker, std::string& rest);

private:
    int unanswered_commands = 0;  // commands that reached their time limit
    int commands_ended_for_client = 0;  // commands ended early for the client's stop request

    // One attempt of `command` (see vbm_popen_raw) within `limit` seconds,
    // with how it ended in `end`.
    int run_attempt(const VBM_COMMAND& command, double limit, std::string& output, COMMAND_END& end);

    // The copies of VirtualBox's logs kept in the slot, one mirror per
    // (source, copy) pair, made on first use; each refresh copies only what changed.
    std::map<std::pair<std::string, std::string>, std::unique_ptr<LOG_MIRROR>> log_mirrors;

    // The VM log's copy as the monitoring poll last read it (poll_vm_log),
    // kept while its mirror finds the copy unchanged (`transfers`: the
    // mirror's count at the read).
    struct POLLED_VM_LOG {
        bool known = false;
        unsigned long transfers = 0;
        std::string tail;   // for vm_log
        std::string relay;  // for the guest-log relay
    } polled_vm_log;

    // The path of `name` inside the VM's folder (the slot directory followed by vm_base_name).
    std::string vm_folder_file(const std::string& name) const;
    // The mirror of `source` into VM control's own file `copy`.
    LOG_MIRROR& mirror_for(const std::string& source, const std::string& copy);
    // Relays the lines of `log` (the VM log's tail) newer than vm_log_timestamp.
    void relay_guest_lines(const std::string& log);
    // Refreshes the copy `copy` of `source` and reads it (see get_vm_log); 0.
    int read_mirrored_log(const std::string& source, const char* copy, std::string& log, bool tail,
                          unsigned int max_len);
};

namespace vboxmanage {
class VBOX_VM;
}
// The name under which the job driver's functions receive the VM control object.
using VBOX_VM = vboxmanage::VBOX_VM;

#endif
