// vmkarta: runs one KOVRA task inside a VirtualBox VM. Start-up brings the VM
// up step by step; the monitoring loop then watches it once a second until
// the guest finishes, fails, or the client stops the task. A step that can
// end the task hands back the END it decided on, and it is carried out right
// where the step is called: every way out of the program is in sight here.
#include "driver/client.h"
#include "driver/end.h"
#include "driver/loop.h"
#include "driver/startup.h"
#include "exit_statuses.h"
#include "informational.h"

int main(int argc, char** argv) {
    // Help, version and the job check answer before anything is touched.
    int informational = run_informational_command(argc, argv);
    if (informational >= 0) return informational;
    // Without a client, a mistyped argument starts nothing.
    int refused = refuse_mistyped_arguments(argc, argv);
    if (refused >= 0) return refused;

    KOVRA_DRIVER_CLIENT client;
    DRIVER d;
    d.client = &client;

    start_diagnostics();
    install_end_notes();
    if (auto end = start_client_runtime()) end_task(d, *end);
    log_banner();
    read_task_data(d);
    create_vm_control(d);
    read_command_line(d, argc, argv);
    choose_checkpoint_offset(d);
    if (auto end = detect_hypervisor(d)) end_task(d, *end);
    log_host_configuration(d);
    if (auto end = check_vm_window(d)) end_task(d, *end);
    if (auto end = check_virtualbox_version(d)) end_task(d, *end);
    if (auto end = check_hypervisor_ready(d)) end_task(d, *end);
    if (auto end = read_job_description(d)) end_task(d, *end);
    prepare_shared_directory(d);
    configure_vm(d);
    if (auto end = recorded_outcome(d)) end_task(d, *end);
    read_checkpoint_state(d);
    // The task already used its run time: nothing to do, nothing to report
    // but the closing sentence.
    if (is_time_limit_already_reached(d)) {
        write_time_limit_sentence(d);
        return EXIT_TIME_LIMIT_EXCEEDED;
    }
    if (auto end = start_vm(d)) end_task(d, *end);
    report_vm_process_id(d);
    if (auto end = wait_until_online(d)) end_task(d, *end);
    deliver_guest_context(d);
    write_first_checkpoint(d);
    request_preference_update(d);

    // The monitoring loop: a pass a second until one of them decides on an end.
    for (;; d.pass_number++) {
        if (auto end = run_pass(d)) end_task(d, *end);
    }
}
