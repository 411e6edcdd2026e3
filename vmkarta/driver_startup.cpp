#include "driver_startup.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "clock.h"
#include "diagnostics.h"
#include "driver_classify.h"
#include "driver_client.h"
#include "driver_guest_context.h"
#include "driver_names.h"
#include "driver_outcomes.h"
#include "error_numbers.h"
#include "filesys.h"
#include "kovra_api.h"
#include "vbox_limits.h"
#include "vbox_vboxmanage.h"
#include "vboxlogging.h"
#include "version.h"

namespace {

// How long the VM gets to come online after its start.
const double ONLINE_TIMEOUT = 300.0;

}  // namespace

void start_diagnostics() {
    kovra_init_diagnostics(0x227);
}

void start_client_runtime_or_defer() {
    // Zeroed first, so an option not named below stays off.
    KOVRA_OPTIONS options = {};
    options.is_main_task = 1;
    options.watch_heartbeat = 1;
    options.accept_control_msgs = 1;
    kovra_init_options(&options);
}

void log_banner() {
    vboxlog_msg("vmkarta (%s): starting", VMKARTA_VERSION);
}

void read_task_data(DRIVER& d) {
    kovra_parse_init_data_file();
    kovra_get_init_data(d.aid);
}

VM_TASK_CONTEXT vm_task_context(const APP_INIT_DATA& aid) {
    VM_TASK_CONTEXT task;
    task.slot = aid.slot;
    task.project_dir = aid.project_dir;
    task.using_sandbox = aid.using_sandbox != 0;
    task.processor_features = aid.host_info.p_features;
    task.vm_extensions_disabled = aid.vm_extensions_disabled != 0;
    task.client_version.major = aid.major_version;
    task.client_version.minor = aid.minor_version;
    task.client_version.release = aid.release;
    return task;
}

void create_vm_control(DRIVER& d) {
    // The VM control object lives as long as the process, and so do its
    // surroundings; every end but one leaves through the runtime's exit
    // without destructors.
    VM_TASK_CONTEXT task = vm_task_context(d.aid);
    static HOST_VM_SURROUNDINGS host(task.using_sandbox, task.project_dir);
    static vboxmanage::VBOX_VM vm(host.surroundings());
    d.vm = &vm;
    d.vm->task = task;
}

void read_command_line(DRIVER& d, int argc, const char* const* argv) {
    parse_command_line(argc, argv, d.options);
    // Writes through d.vm, so create_vm_control has to come first. The flag is only raised here;
    // without the option the VM object keeps its own default.
    if (d.options.register_only) d.vm->register_only = true;
}

// Scales the value to 0-100000 and takes the remainder by 600. The largest input, 2147483647,
// becomes 100000 and gives 400; 1073741824 becomes 50000 and gives 200.
int checkpoint_offset_from(int random_value) {
    return int(random_value / 2147483647.0 * 100000.0) % 600;
}

void choose_checkpoint_offset(DRIVER& d) {
    // Tasks started together should not all take their snapshots together:
    // the disk image's age spreads the seeds of tasks started in the same second.
    uint32_t seed = uint32_t(time(nullptr));
    struct stat sb;
    // Without an image, as on a first run, the seed is the time alone. The product may exceed 32
    // bits; unsigned arithmetic wraps, which does no harm to a seed.
    if (stat("vm_image.vdi", &sb) == 0) seed *= uint32_t(sb.st_mtime);
    srand(seed);
    d.checkpoint_offset = checkpoint_offset_from(rand());
    vboxlog_msg("Feature: Checkpoint interval offset (%d seconds)", int(d.checkpoint_offset));
    if (d.options.trickle_period > 0) {
        vboxlog_msg("Feature: Enabling trickle-ups (Interval: %f)", d.options.trickle_period);
    }
}

void detect_hypervisor_or_defer(DRIVER& d) {
    if (d.vm->initialize()) {
        vboxlog_msg("Could not detect VM Hypervisor. Rescheduling execution for a later date.");
        d.client->temporary_exit(RETRY_DELAY, reason::HYPERVISOR_NOT_DETECTED, false);
    }
    if (!d.vm->virtualbox_version.empty()) {
        vboxlog_msg("Detected: %s", d.vm->virtualbox_version.c_str());
    }
}

void log_host_configuration(DRIVER& d) {
    std::string app_info = std::string(d.aid.project_dir) + "/app_info.xml";
    if (kovra_file_exists(app_info.c_str())) {
        vboxlog_msg("Detected: Anonymous Platform Enabled");
    }
    if (d.aid.using_sandbox) {
        vboxlog_msg("Detected: Sandbox Configuration Enabled");
    }
    // Standalone mode counts as a request for a window here, but not in
    // defer_if_sandboxed_vm_window, which looks at the preference alone.
    if (d.aid.vbox_window || kovra_is_standalone()) {
        vboxlog_msg("Detected: Headless Mode Disabled");
        d.vm->headless = false;
    }
}

void defer_if_sandboxed_vm_window(DRIVER& d) {
    if (d.aid.using_sandbox && d.aid.vbox_window) {
        vboxlog_msg("Invalid configuration detected.");
        vboxlog_msg("NOTE: KOVRA cannot be installed as a service and run VirtualBox in "
                    "headfull mode at the same time.");
        d.client->temporary_exit(RETRY_DELAY, reason::INCOMPATIBLE_CONFIGURATION, false);
    }
}

bool is_incompatible_virtualbox_version(const std::string& version) {
    for (const char* bad : {"4.2.6", "4.2.18", "4.3.0"}) {
        // A substring search, because the version string may carry other text around the number.
        // An empty string matches nothing and so counts as compatible.
        if (version.find(bad) != std::string::npos) return true;
    }
    return false;
}

void defer_if_incompatible_version(DRIVER& d) {
    if (is_incompatible_virtualbox_version(d.vm->virtualbox_version)) {
        vboxlog_msg("Incompatible version of VirtualBox detected. Please upgrade to a later version.");
        d.client->temporary_exit(RETRY_DELAY, reason::INCOMPATIBLE_VERSION, true);
    }
}

void defer_unless_hypervisor_ready(DRIVER& d) {
    std::string why;
    if (!d.vm->is_system_ready(why)) {
        vboxlog_msg("Could not communicate with VM Hypervisor. Rescheduling execution for a later date.");
        // The reason shown by the client is the text that is_system_ready put into `why`, not one
        // of the fixed reasons.
        d.client->temporary_exit(RETRY_DELAY, why.c_str(), false);
    }
}

void read_job_description_or_finish(DRIVER& d) {
    int retval = d.vm->job.parse();
    if (retval) {
        vboxlog_msg("ERROR: Cannot parse job file: %d", retval);
        // The parser's code becomes the task's final status: a job file that cannot be read ends
        // the task instead of deferring it.
        d.client->finish(retval);
    }
    vboxlog_msg("Detected: Minimum checkpoint interval (%f seconds)",
                d.vm->job.minimum_checkpoint_interval);
}

// Needs the parsed job description. Failures are only logged and the task goes on: if the
// directory cannot be created, the copies below fail and are logged one by one.
void prepare_shared_directory(DRIVER& d) {
    if (!d.vm->job.enable_shared_directory) return;
    // lstat throughout: a link named "shared" is not the slot's directory.
    if (!kovra_file_or_symlink_exists("shared")) {
        int retval = kovra_mkdir("shared");
        if (retval) {
            vboxlog_msg("ERROR: couldn't created shared directory: %s.", kovraerror(retval));
        }
    } else if (!is_dir("shared")) {
        vboxlog_msg("ERROR: 'shared' exists but is not a directory.");
    }
    for (const std::string& name : d.vm->job.copy_to_shared) {
        std::string target = "shared/" + name;
        // Anything already there, a link included, is left alone: copying
        // through a link could write outside the slot.
        if (kovra_file_or_symlink_exists(target.c_str())) continue;
        if (kovra_copy(name.c_str(), target.c_str()) == 0) {
            vboxlog_msg("Successfully copied '%s' to the shared directory.", name.c_str());
        } else {
            vboxlog_msg("Failed to copy '%s' to the shared directory.", name.c_str());
        }
    }
}

// Has to follow read_job_description_or_finish, since the media names and sizes depend on the job,
// and to precede finish_if_outcome_recorded, which finds the VM by the name set here.
void configure_vm(DRIVER& d) {
    set_vm_names(*d.vm, d.aid, kovra_is_standalone() != 0, d.options.vmimage);
    set_cpu_count_and_memory(*d.vm, d.aid, d.options.ncpus, d.options.memory_size_mb);
    // VirtualBox refuses a VM beyond its limits on every attempt.
    apply_guest_limits(*d.vm);
}

void finish_if_outcome_recorded(DRIVER& d) {
    FINAL_OUTCOME outcome;
    if (!read_final_outcome(outcome)) return;
    vboxlog_msg("NOTE: An earlier run of this task ended with status %d and was interrupted while "
                "it removed the VM. Finishing the clean-up.",
                outcome.status);
    // No VM is created or started on this path, so the name of the earlier run's VM is taken from
    // the base name, which set_vm_names derives from the task and not from the run.
    d.vm->vm_name = d.vm->vm_base_name;
    d.vm->poll(false);
    d.vm->cleanup();
    finish_with(*d.client, outcome);
}

void read_checkpoint_state(DRIVER& d) {
    // A first run has no state file and starts from zeros.
    d.checkpoint.parse();
    d.elapsed_time = d.checkpoint.elapsed_time;
    // The checkpoint's CPU time is both the base to which this run's VM time is added and the
    // value reported until the first refresh.
    d.starting_cpu_time = d.checkpoint.cpu_time;
    d.current_cpu_time = d.checkpoint.cpu_time;
    d.last_checkpoint_cpu_time = d.checkpoint.cpu_time;
    // A resumed task keeps the host ports it had.
    d.vm->job.pf_host_port = d.checkpoint.webapi_port;
    d.vm->remote_desktop_port = d.checkpoint.remote_desktop_port;
}

// A duration of 0 means no limit. The comparison is strict: with a limit of 3600 seconds, 3600 is
// not yet over and 3600.5 is.
bool is_time_limit_already_reached(const DRIVER& d) {
    return d.vm->job.job_duration != 0 && d.checkpoint.elapsed_time > d.vm->job.job_duration;
}

void start_vm_or_end(DRIVER& d) {
    d.last_checkpoint_elapsed_time = d.checkpoint.elapsed_time;
    // CPU time in the checkpoint marks a resumed task; at 0 the VM starts afresh. The callback
    // turns true once the heartbeat is lost or a quit is requested, which lets the start notice
    // either while it is under way.
    int retval = d.vm->run(d.checkpoint.cpu_time > 0, [] {
        return kovra_status.no_heartbeat || kovra_status.quit_request;
    });
    if (retval) {
        // The return code alone does not settle the ending: it is first classified together with
        // the VM's state, and the class decides whether the task is finished or deferred.
        end_failed_start(classify_start_failure(retval, *d.vm), *d.vm, d.checkpoint,
                         d.elapsed_time, d.starting_cpu_time, *d.client);
    }
}

void report_vm_process_id(DRIVER& d) {
    vboxlog_msg("Reporting VM Process ID to KOVRA.");
    // This run has no CPU time of its own yet, so the checkpoint's value stands for both times.
    // The two zeros are the bytes sent and received.
    d.client->report_app_status_aux(d.checkpoint.cpu_time, d.checkpoint.cpu_time,
                                    d.fraction_done, d.vm->vm_pid, 0, 0);
}

void wait_until_online_or_defer(DRIVER& d) {
    KOVRA_CLOCK& clock = kovra_clock();
    // With a start at 1000 the loop polls about once a second until 1300 has passed. It ends early
    // only when the VM is online and no longer restoring, and it polls at least once.
    double deadline = clock.now() + ONLINE_TIMEOUT;
    do {
        d.vm->poll(false);
        if (d.vm->online && !d.vm->restoring) break;
        clock.sleep(1.0);
    } while (clock.now() <= deadline);

    // Lowered only after the wait, so that booting or restoring is not slowed down. The poll that
    // follows refreshes the state for the test below; a VM that is online but still restoring at
    // the deadline passes it and is not deferred.
    d.vm->lower_vm_process_priority();
    d.vm->poll(true);
    // A VM that stopped before the deadline is the loop's to handle.
    if (!d.vm->online && clock.now() > deadline) {
        vboxlog_msg("NOTE: VM failed to enter an online state within the timeout period.");
        vboxlog_msg("  This might be a temporary problem and so this job will be rescheduled "
                    "for another time.");
        // Undoes the lowering above before the power-off, as defer_as_unmanageable does.
        d.vm->reset_vm_process_priority();
        d.vm->poweroff();
        d.vm->dump_hypervisor_logs(true);
        d.client->temporary_exit(RETRY_DELAY, reason::NOT_ONLINE_IN_TIME, false);
    }
}

void deliver_guest_context(DRIVER& d) {
    set_floppy_image(d.aid, *d.vm);
    report_web_graphics_url(*d.vm, *d.client);
    report_remote_desktop_info(*d.vm, *d.client);
}

void write_first_checkpoint(DRIVER& d) {
    // The ports are taken back from the VM object after the start, so that the next run's
    // read_checkpoint_state finds the ones really in use. The CPU time written is still that of
    // the earlier runs.
    d.checkpoint.webapi_port = d.vm->job.pf_host_port;
    d.checkpoint.remote_desktop_port = d.vm->remote_desktop_port;
    d.checkpoint.update(d.elapsed_time, d.starting_cpu_time);
}

void request_preference_update() {
    kovra_status.reread_app_info = 1;
}
