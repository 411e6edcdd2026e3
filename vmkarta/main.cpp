// vmkarta: runs one KOVRA task inside a VirtualBox VM. Start-up brings the VM
// up step by step; the monitoring loop then watches it once a second until
// the guest finishes, fails, or the client stops the task. Every end goes
// through the client runtime: a step that can end the task says so in its
// name ("defer", "finish", "end"), and no step after it runs once it has.
#include "driver_client.h"
#include "driver_end_note.h"
#include "driver_informational.h"
#include "driver_loop.h"
#include "driver_startup.h"
#include "exit_statuses.h"

int main(int argc, char** argv) {
    // Help, version and the job check answer before anything is touched.
    int informational = run_informational_command(argc, argv);
    if (informational >= 0) return informational;

    KOVRA_DRIVER_CLIENT client;
    DRIVER d;
    d.client = &client;
    client.driver = &d;

    start_diagnostics();
    install_end_notes();
    start_client_runtime_or_defer();
    log_banner();
    read_task_data(d);
    create_vm_control(d);
    read_command_line(d, argc, argv);
    choose_checkpoint_offset(d);
    detect_hypervisor_or_defer(d);
    log_host_configuration(d);
    defer_if_sandboxed_vm_window(d);
    defer_if_incompatible_version(d);
    defer_unless_hypervisor_ready(d);
    read_job_description_or_finish(d);
    prepare_shared_directory(d);
    configure_vm(d);
    finish_if_outcome_recorded(d);
    read_checkpoint_state(d);
    // The task already used its run time: nothing to do, nothing to report
    // but the closing sentence.
    if (is_time_limit_already_reached(d)) {
        write_time_limit_sentence(d);
        return EXIT_TIME_LIMIT_EXCEEDED;
    }
    start_vm_or_end(d);
    report_vm_process_id(d);
    wait_until_online_or_defer(d);
    deliver_guest_context(d);
    write_first_checkpoint(d);
    request_preference_update();

    run_monitoring_loop(d);
}
