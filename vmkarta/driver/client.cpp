// The job driver's client calls, handed to the client runtime unchanged, and
// the client's requests read from the runtime's status record.
#include "driver/client.h"

#include "app_ipc.h"
#include "driver/end.h"
#include "graphics.h"
#include "kovra_api.h"

DRIVER_CLIENT::~DRIVER_CLIENT() = default;

// Returns a copy of the flags as they stand at the call. A caller that must see a later request
// has to call again, as the copy does not follow the status record.
CLIENT_REQUESTS KOVRA_DRIVER_CLIENT::requests() {
    CLIENT_REQUESTS r;
    r.suspended = kovra_status.suspended != 0;
    r.quit = kovra_status.quit_request != 0;
    r.no_heartbeat = kovra_status.no_heartbeat != 0;
    r.abort = kovra_status.abort_request != 0;
    r.reread_task_data = kovra_status.reread_app_info != 0;
    r.network_suspended = kovra_status.network_suspended != 0;
    return r;
}

void KOVRA_DRIVER_CLIENT::clear_preference_reread() { kovra_status.reread_app_info = 0; }

// Sets the same flag that requests() reports as `reread_task_data`, so the next pass of
// apply_preference_change re-reads the task file and applies the limits even though the client
// announced nothing.
void KOVRA_DRIVER_CLIENT::request_preference_reread() { kovra_status.reread_app_info = 1; }

unsigned KOVRA_DRIVER_CLIENT::request_count() { return kovra_request_count(); }

unsigned KOVRA_DRIVER_CLIENT::wait_for_request(unsigned seen, double seconds) {
    return kovra_wait_for_request(seen, seconds);
}

// The sentence has to be stored first, since kovra_finish does not come back and nothing after it
// would run.
void KOVRA_DRIVER_CLIENT::finish(int status, const std::string& sentence) {
    set_end_sentence(sentence);
    kovra_finish(status);
}

void KOVRA_DRIVER_CLIENT::finish_message(int status, const std::string& message, bool is_notice,
                                         const std::string& sentence) {
    set_end_sentence(sentence);
    kovra_finish_message(status, message.c_str(), is_notice);
}

// Unlike the other ends this one can return, so a caller must handle the code and carry on with a
// task that is still running.
int KOVRA_DRIVER_CLIENT::temporary_exit(int delay, const char* reason, bool is_notice,
                                        const std::string& sentence) {
    set_end_sentence(sentence);
    int retval = kovra_temporary_exit(delay, reason, is_notice);
    // The sentence of a deferral that never happened must not close the log.
    set_end_sentence("");
    return retval;
}

// Takes the same path as finish(), but through kovra_exit, so the client gets no result from the
// task.
void KOVRA_DRIVER_CLIENT::exit_without_result(int status, const std::string& sentence) {
    set_end_sentence(sentence);
    kovra_exit(status);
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

// The order matters: the first call refreshes the runtime's own record from the file, the second
// copies that record out. Swapped, `aid` would receive the values from before the change.
void KOVRA_DRIVER_CLIENT::reread_task_data(APP_INIT_DATA& aid) {
    kovra_parse_init_data_file();
    kovra_get_init_data_p(&aid);
}

int KOVRA_DRIVER_CLIENT::send_trickle_up(const std::string& variety, const std::string& text) {
    return kovra_send_trickle_up(variety.c_str(), text.c_str());
}

// The runtime call gets a local copy, so the caller's const `name` cannot be altered through it.
// upload_status does the same.
int KOVRA_DRIVER_CLIENT::upload_file(const std::string& name) {
    std::string copy = name;
    return kovra_upload_file(copy);
}

// Must be given the same name as the earlier upload_file call, as the name is all that ties the
// two together.
int KOVRA_DRIVER_CLIENT::upload_status(const std::string& name) {
    std::string copy = name;
    return kovra_upload_status(copy);
}

void KOVRA_DRIVER_CLIENT::web_graphics_url(const std::string& url) {
    kovra_web_graphics_url(url.c_str());
}

void KOVRA_DRIVER_CLIENT::remote_desktop_addr(const std::string& addr) {
    kovra_remote_desktop_addr(addr.c_str());
}
