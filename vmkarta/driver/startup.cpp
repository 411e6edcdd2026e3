#include "driver/startup.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "clock.h"
#include "diagnostics.h"
#include "driver/client.h"
#include "driver/client_stops.h"
#include "driver/ends.h"
#include "driver/guest_context.h"
#include "driver/version.h"
#include "error_numbers.h"
#include "filesys.h"
#include "job/log.h"
#include "job/outcome_record.h"
#include "kovra_api.h"
#include "runtime_seams.h"
#include "str_util.h"
#include "vm/guest_limits.h"
#include "vm/names.h"
#include "vm/vboxmanage.h"

namespace {

// How long the VM gets to come online after its start.
const double ONLINE_TIMEOUT = 300.0;

// Test knob: the seconds the runtime waits before its second try for a held
// slot lock (35 otherwise). A value that is not a number of seconds is ignored.
void apply_lock_wait_knob() {
    const char* knob = getenv("VMKARTA_TEST_LOCK_WAIT");
    if (!knob || !*knob) return;
    char* end = nullptr;
    double seconds = strtod(knob, &end);
    if (*end || !(seconds >= 0)) return;
    KOVRA_RUNTIME_SEAMS seams = kovra_runtime_seams();
    seams.lock_retry_wait = seconds;
    set_kovra_runtime_seams(seams);
}

}  // namespace

void start_diagnostics() {
    kovra_init_diagnostics(0x227);
}

std::optional<END> start_client_runtime() {
    apply_lock_wait_knob();
    KOVRA_OPTIONS options = {};
    options.is_main_task = 1;
    options.watch_heartbeat = 1;
    options.accept_control_msgs = 1;
    int retval = kovra_init_options(&options);
    if (retval == 0) return std::nullopt;
    // Going on would run the task without the slot's lock, beside the task
    // that holds it.
    return END::runtime_not_started(retval, kovra_slot_held_elsewhere());
}

void log_banner() {
    vboxlog_msg("vmkarta (%s): starting", VMKARTA_VERSION);
}

void read_task_data(DRIVER& d) {
    kovra_parse_init_data_file();
    kovra_get_init_data(d.aid);
}

void create_vm_control(DRIVER& d) {
    // The VM control object lives as long as the process, and so do its
    // surroundings; every end but one leaves through the runtime's exit
    // without destructors.
    VM_TASK_CONTEXT task = vm_task_context(d.aid);
    static DRIVER_CLIENT_STOPS stops(d);
    static HOST_VM_SURROUNDINGS host(task.using_sandbox, task.project_dir, &stops);
    static vboxmanage::VBOX_VM vm(host.surroundings());
    d.vm = &vm;
    d.vm->task = task;
}

void read_command_line(DRIVER& d, int argc, const char* const* argv) {
    parse_command_line(argc, argv, d.options);
    // A project's command line must not fail all its tasks for one extra word.
    for (const std::string& what : d.options.ignored) {
        vboxlog_msg("NOTE: Ignoring %s on the command line.", what.c_str());
    }
    if (d.options.register_only) d.vm->register_only = true;
}

int checkpoint_offset_from(int random_value) {
    return int(random_value / 2147483647.0 * 100000.0) % 600;
}

void choose_checkpoint_offset(DRIVER& d) {
    // Tasks started together should not all take their snapshots together:
    // the disk image's age spreads the seeds of tasks started in the same second.
    uint32_t seed = uint32_t(time(nullptr));
    struct stat sb;
    if (stat("vm_image.vdi", &sb) == 0) seed *= uint32_t(sb.st_mtime);
    srand(seed);
    d.checkpoint_offset = checkpoint_offset_from(rand_31());
    vboxlog_msg("Feature: Checkpoint interval offset (%d seconds)", int(d.checkpoint_offset));
    if (d.options.trickle_period > 0) {
        vboxlog_msg("Feature: Enabling trickle-ups (Interval: %f)", d.options.trickle_period);
    }
}

std::optional<END> detect_hypervisor(DRIVER& d) {
    if (d.vm->initialize()) {
        vboxlog_msg("Could not detect VM Hypervisor. Rescheduling execution for a later date.");
        return END::retry_later(reason::HYPERVISOR_NOT_DETECTED, false, d.client->requests());
    }
    if (!d.vm->virtualbox.display.empty()) {
        vboxlog_msg("Detected: %s", d.vm->virtualbox.display.c_str());
    }
    return std::nullopt;
}

void log_host_configuration(DRIVER& d) {
    std::string app_info = std::string(d.aid.project_dir) + "/app_info.xml";
    if (kovra_file_exists(app_info.c_str())) {
        vboxlog_msg("Detected: Anonymous Platform Enabled");
    }
    if (d.aid.using_sandbox) {
        vboxlog_msg("Detected: Sandbox Configuration Enabled");
    }
    if (d.aid.vbox_window || kovra_is_standalone()) {
        vboxlog_msg("Detected: Headless Mode Disabled");
        d.vm->headless = false;
    }
}

std::optional<END> check_vm_window(DRIVER& d) {
    if (!d.aid.using_sandbox || !d.aid.vbox_window) return std::nullopt;
    vboxlog_msg("Invalid configuration detected.");
    vboxlog_msg("NOTE: KOVRA cannot be installed as a service and run VirtualBox in "
                "headfull mode at the same time.");
    return END::retry_later(reason::INCOMPATIBLE_CONFIGURATION, false, d.client->requests());
}

std::optional<END> check_virtualbox_version(DRIVER& d) {
    if (!d.vm->virtualbox.known_not_to_work) return std::nullopt;
    vboxlog_msg("Incompatible version of VirtualBox detected. Please upgrade to a later version.");
    return END::retry_later(reason::INCOMPATIBLE_VERSION, true, d.client->requests());
}

std::optional<END> check_hypervisor_ready(DRIVER& d) {
    std::string why;
    if (d.vm->is_system_ready(why)) return std::nullopt;
    vboxlog_msg("Could not communicate with VM Hypervisor. Rescheduling execution for a later date.");
    return END::retry_later(why.c_str(), false, d.client->requests());
}

std::optional<END> read_job_description(DRIVER& d) {
    int retval = d.vm->job.parse();
    if (retval) {
        vboxlog_msg("ERROR: Cannot parse job file: %d", retval);
        return END::job_unreadable(retval, d.vm->job.refusal);
    }
    // The job check refuses this memory in the same words; a VM of
    // VirtualBox's least memory would boot no guest.
    std::string memory_problem = memory_size_problem(d.vm->job);
    if (!memory_problem.empty() && !(d.options.memory_size_mb > 0)) {
        vboxlog_msg("ERROR: Cannot use job file: %s.", memory_problem.c_str());
        return END::job_unreadable(ERR_XML_PARSE, memory_problem);
    }
    vboxlog_msg("Detected: Minimum checkpoint interval (%f seconds)",
                d.vm->job.minimum_checkpoint_interval);
    return std::nullopt;
}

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

void configure_vm(DRIVER& d) {
    set_vm_names(*d.vm, d.aid, kovra_is_standalone() != 0, d.options.vmimage);
    set_cpu_count_and_memory(*d.vm, d.aid, d.options.ncpus, d.options.memory_size_mb);
    // VirtualBox refuses a VM beyond its limits on every attempt.
    apply_guest_limits(*d.vm);
}

std::optional<END> recorded_outcome(DRIVER& d) {
    FINAL_OUTCOME outcome;
    if (!read_final_outcome(outcome)) return std::nullopt;
    // A slot that the client reused without clearing it holds the end of
    // another task: this task has not run yet.
    if (!outcome.task.empty() && outcome.task != d.aid.result_name) {
        vboxlog_msg("NOTE: The slot holds the outcome record of another task ('%s'). Removing it; "
                    "this task starts as it would without it.",
                    outcome.task.c_str());
        if (!remove_final_outcome()) {
            vboxlog_msg("ERROR: Could not remove '%s': %s.", OUTCOME_RECORD_FILE, strerror(errno));
        }
        return std::nullopt;
    }
    vboxlog_msg("NOTE: An earlier run of this task ended with status %d and was interrupted while "
                "it removed the VM. Finishing the clean-up.",
                outcome.status);
    // The clean-up powers off only a VM it knows to run.
    d.vm->vm_name = d.vm->vm_base_name;
    d.vm->poll(false);
    return END::recorded_outcome(outcome, *d.vm);
}

void read_checkpoint_state(DRIVER& d) {
    // A first run has no state file and starts from zeros.
    d.checkpoint.parse();
    d.elapsed_time = d.checkpoint.elapsed_time;
    d.starting_cpu_time = d.checkpoint.cpu_time;
    d.current_cpu_time = d.checkpoint.cpu_time;
    d.last_checkpoint_cpu_time = d.checkpoint.cpu_time;
    // A resumed task keeps the host ports it had.
    d.vm->job.pf_host_port = d.checkpoint.webapi_port;
    d.vm->remote_desktop_port = d.checkpoint.remote_desktop_port;
}

bool is_time_limit_already_reached(const DRIVER& d) {
    return d.vm->job.job_duration != 0 && d.checkpoint.elapsed_time > d.vm->job.job_duration;
}

std::optional<END> start_vm(DRIVER& d) {
    d.last_checkpoint_elapsed_time = d.checkpoint.elapsed_time;
    d.vm_started_up = true;
    DRIVER_CLIENT& client = *d.client;
    // A VM saved behind vmkarta's back resumes that state, which is newer
    // than its snapshot.
    bool restore = d.checkpoint.cpu_time > 0 && !d.checkpoint.resume_saved_state;
    int retval = d.vm->run(restore, [&client] {
        CLIENT_REQUESTS asked = client.requests();
        return asked.no_heartbeat || asked.quit;
    });
    if (retval == 0) {
        // The guest starts anew: its run time counts from zero again (the CPU
        // time it used stays spent).
        if (d.vm->snapshot_missing) d.elapsed_time = d.last_checkpoint_elapsed_time = 0;
        return std::nullopt;
    }
    return classify_start_failure(retval, *d.vm, d.client->requests());
}

void report_vm_process_id(DRIVER& d) {
    vboxlog_msg("Reporting VM Process ID to KOVRA.");
    d.client->report_app_status_aux(d.checkpoint.cpu_time, d.checkpoint.cpu_time,
                                    d.fraction_done, d.vm->vm_pid, 0, 0);
}

std::optional<END> wait_until_online(DRIVER& d) {
    KOVRA_CLOCK& clock = kovra_clock();
    double deadline = clock.monotonic() + ONLINE_TIMEOUT;
    do {
        d.vm->poll(false);
        // A state query ended for the client's request: carried out now,
        // rather than after the online timeout.
        if (auto end = on_command_ended_for_client(d)) return end;
        if (d.vm->online && !d.vm->restoring) break;
        clock.sleep(1.0);
    } while (clock.monotonic() <= deadline);

    d.vm->lower_vm_process_priority();
    d.vm->poll(true);
    // A VM that stopped before the deadline is the loop's to handle.
    if (d.vm->online || clock.monotonic() <= deadline) return std::nullopt;
    vboxlog_msg("NOTE: VM failed to enter an online state within the timeout period.");
    vboxlog_msg("  This might be a temporary problem and so this job will be rescheduled "
                "for another time.");
    return END::not_online_in_time(d.client->requests());
}

void deliver_guest_context(DRIVER& d) {
    set_floppy_image(d.aid, *d.vm);
    report_web_graphics_url(*d.vm, *d.client);
    report_remote_desktop_info(*d.vm, *d.client);
}

void write_first_checkpoint(DRIVER& d) {
    // The saved state is resumed: a later restart restores the snapshot again.
    d.checkpoint.resume_saved_state = false;
    d.checkpoint.webapi_port = d.vm->job.pf_host_port;
    d.checkpoint.remote_desktop_port = d.vm->remote_desktop_port;
    d.checkpoint.update(d.elapsed_time, d.starting_cpu_time);
}

void request_preference_update(DRIVER& d) {
    d.client->request_preference_reread();
}
