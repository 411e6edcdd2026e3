// The job driver's client calls, handed to the client runtime unchanged.
#include "driver_client.h"

#include "app_ipc.h"
#include "driver_end_note.h"
#include "driver_state.h"
#include "error_numbers.h"
#include "graphics.h"
#include "kovra_api.h"
#include "vboxlogging.h"

// The interface's one virtual function that is not pure; defining it here gives the class's vtable
// a single home.
DRIVER_CLIENT::~DRIVER_CLIENT() = default;

namespace {

// Facts are gathered when the task ends, so the sentence reflects the driver's state at that
// moment. Without a driver, default facts are used and an end still gets its sentence.
END_FACTS facts_of(const DRIVER* driver) {
    return driver ? end_facts(*driver) : END_FACTS();
}

}  // namespace

void KOVRA_DRIVER_CLIENT::finish(int status) {
    // Must come before kovra_finish, which ends the task: nothing placed after that call would
    // run.
    set_end_sentence(finish_sentence(status, facts_of(driver)));
    kovra_finish(status);
}

void KOVRA_DRIVER_CLIENT::finish_message(int status, const std::string& message, bool is_notice) {
    // Built from the status and facts alone, as in finish; the message itself goes only to the
    // runtime.
    set_end_sentence(finish_sentence(status, facts_of(driver)));
    kovra_finish_message(status, message.c_str(), is_notice);
}

void KOVRA_DRIVER_CLIENT::temporary_exit(int delay, const char* reason, bool is_notice) {
    set_end_sentence(deferral_sentence(delay, reason, is_notice, facts_of(driver)));
    int retval = kovra_temporary_exit(delay, reason, is_notice);
    // Going on would let the next step act on a VM that the deferral already
    // stopped, and end the task as if it had finished.
    vboxlog_msg("ERROR: The request to run the task again later could not be recorded: %s (%d). "
                "Ending the task without it.",
                kovraerror(retval), retval);
    // Replaces the deferral sentence set above, which told of a request that in the end was not
    // recorded.
    set_end_sentence("The task will be retried when the client starts it again: its request to be "
                     "retried later could not be written.");
    // Keeps the [[noreturn]] promise on the failure path too. Callers such as end_failed_start
    // have no return after a deferral and would otherwise carry on with their next steps.
    kovra_exit(0);
}

int KOVRA_DRIVER_CLIENT::report_app_status(double cpu_time, double checkpoint_cpu_time,
                                           double fraction_done) {
    return kovra_report_app_status(cpu_time, checkpoint_cpu_time, fraction_done);
}

int KOVRA_DRIVER_CLIENT::report_app_status_aux(double cpu_time, double checkpoint_cpu_time,
                                               double fraction_done, int other_pid,
                                               double bytes_sent, double bytes_received) {
    return kovra_report_app_status_aux(cpu_time, checkpoint_cpu_time, fraction_done, other_pid,
                                       bytes_sent, bytes_received);
}

bool KOVRA_DRIVER_CLIENT::time_to_checkpoint() { return kovra_time_to_checkpoint() != 0; }

void KOVRA_DRIVER_CLIENT::checkpoint_completed() { kovra_checkpoint_completed(); }

void KOVRA_DRIVER_CLIENT::write_graphics_status(double cpu_time, double elapsed_time,
                                                double fraction_done) {
    kovra_write_graphics_status(cpu_time, elapsed_time, fraction_done);
}

void KOVRA_DRIVER_CLIENT::reread_task_data(APP_INIT_DATA& aid) {
    // The order matters: the runtime parses the file into its own copy first, and that copy is
    // then handed out. Reversed, `aid` would receive the values from before the change.
    kovra_parse_init_data_file();
    kovra_get_init_data_p(&aid);
}

int KOVRA_DRIVER_CLIENT::send_trickle_up(const std::string& variety, const std::string& text) {
    return kovra_send_trickle_up(variety.c_str(), text.c_str());
}

int KOVRA_DRIVER_CLIENT::upload_file(const std::string& name) {
    // The runtime gets a copy, so the caller's const name stays as it is whatever the call does
    // with its argument.
    std::string copy = name;
    return kovra_upload_file(copy);
}

int KOVRA_DRIVER_CLIENT::upload_status(const std::string& name) {
    // Copied for the same reason as in upload_file.
    std::string copy = name;
    return kovra_upload_status(copy);
}

void KOVRA_DRIVER_CLIENT::web_graphics_url(const std::string& url) {
    kovra_web_graphics_url(url.c_str());
}

void KOVRA_DRIVER_CLIENT::remote_desktop_addr(const std::string& addr) {
    kovra_remote_desktop_addr(addr.c_str());
}
