// The client runtime as the job driver uses it: what the client has asked of
// the task, the calls that end the task, report to the client, take part in
// checkpoints, and pass on the guest's trickles, uploads and addresses. The
// driver and its guest-file steps make these calls only through a
// DRIVER_CLIENT, so that tests can set the client's requests, watch a task
// end without the test process ending with it and see what reached the client.
#ifndef VMKARTA_DRIVER_CLIENT_H
#define VMKARTA_DRIVER_CLIENT_H

#include <string>

struct APP_INIT_DATA;

// What the client has asked of the task, as the runtime last heard it.
struct CLIENT_REQUESTS {
    bool suspended = false;          // suspend the task
    bool quit = false;               // quit, to be run again later
    bool no_heartbeat = false;       // the client stopped sending heartbeats: taken as lost
    bool abort = false;              // abort the task
    bool reread_task_data = false;   // preferences changed: re-read the task file
    bool network_suspended = false;  // stop using the network
};

class DRIVER_CLIENT {
public:
    virtual ~DRIVER_CLIENT();
    // The client's requests now.
    virtual CLIENT_REQUESTS requests() = 0;
    // Marks the preference change as taken in (clears `reread_task_data`).
    virtual void clear_preference_reread() = 0;
    // Asks for a preference re-read as if the client had announced one.
    virtual void request_preference_reread() = 0;
    // A count of the requests the runtime has recorded (suspend, resume, quit,
    // abort, changed preferences); it grows by one with each new one.
    virtual unsigned request_count() = 0;
    // Waits up to `seconds` for a request beyond `seen` (a request_count());
    // the count then, or `seen` when the time passed without one.
    virtual unsigned wait_for_request(unsigned seen, double seconds) = 0;
    // Ends the task with `status`; `sentence` closes the log.
    [[noreturn]] virtual void finish(int status, const std::string& sentence) = 0;
    // Ends the task with `status` and `message` (shown as a notice when asked);
    // `sentence` closes the log.
    [[noreturn]] virtual void finish_message(int status, const std::string& message, bool is_notice,
                                             const std::string& sentence) = 0;
    // Asks the client to run the task again after `delay` seconds (`reason`
    // may be null) and ends the task, `sentence` closing the log. Returns,
    // with the runtime's code, only when the request could not be recorded.
    virtual int temporary_exit(int delay, const char* reason, bool is_notice,
                               const std::string& sentence) = 0;
    // Ends the process with `status` and no result for the client (which reads
    // status 0 as a quit and starts the task again); `sentence` closes the log.
    [[noreturn]] virtual void exit_without_result(int status, const std::string& sentence) = 0;
    // Status report of CPU times and progress; 0 when the client took it.
    virtual int report_app_status(double cpu_time, double checkpoint_cpu_time,
                                  double fraction_done) = 0;
    // Status report with the VM's process id and traffic totals; 0 when taken.
    virtual int report_app_status_aux(double cpu_time, double checkpoint_cpu_time,
                                      double fraction_done, int other_pid, double bytes_sent,
                                      double bytes_received) = 0;
    // True when the client's checkpoint period has passed.
    virtual bool time_to_checkpoint() = 0;
    // Tells the runtime that a checkpoint was written.
    virtual void checkpoint_completed() = 0;
    // Rewrites the graphics status file with the three figures.
    virtual void write_graphics_status(double cpu_time, double elapsed_time,
                                       double fraction_done) = 0;
    // Re-reads the task file and copies it into `aid`.
    virtual void reread_task_data(APP_INIT_DATA& aid) = 0;
    // Sends a trickle message of `variety` with `text`; 0 or the runtime's code.
    virtual int send_trickle_up(const std::string& variety, const std::string& text) = 0;
    // Asks the client to upload the slot file `name`; 0 or the runtime's code.
    virtual int upload_file(const std::string& name) = 0;
    // The upload's result: 0 when uploaded, else the runtime's code.
    virtual int upload_status(const std::string& name) = 0;
    // Announces the guest's web page address.
    virtual void web_graphics_url(const std::string& url) = 0;
    // Announces the guest's remote-desktop address.
    virtual void remote_desktop_addr(const std::string& addr) = 0;
};

// The real client runtime (kovra_status, kovra_finish, kovra_temporary_exit,
// ...): the one reader of the runtime's status record. Each end first gives
// the runtime's exit note the sentence that closes the log.
class KOVRA_DRIVER_CLIENT : public DRIVER_CLIENT {
public:
    // kovra_status, field by field.
    CLIENT_REQUESTS requests() override;
    // kovra_status.reread_app_info = 0.
    void clear_preference_reread() override;
    // kovra_status.reread_app_info = 1.
    void request_preference_reread() override;
    // kovra_request_count.
    unsigned request_count() override;
    // kovra_wait_for_request.
    unsigned wait_for_request(unsigned seen, double seconds) override;
    // kovra_finish, with the closing sentence.
    [[noreturn]] void finish(int status, const std::string& sentence) override;
    // kovra_finish_message, with the closing sentence.
    [[noreturn]] void finish_message(int status, const std::string& message, bool is_notice,
                                     const std::string& sentence) override;
    // kovra_temporary_exit, with the closing sentence; returns its code when
    // the request could not be written.
    int temporary_exit(int delay, const char* reason, bool is_notice,
                       const std::string& sentence) override;
    // kovra_exit, with the closing sentence.
    [[noreturn]] void exit_without_result(int status, const std::string& sentence) override;
    // kovra_report_app_status.
    int report_app_status(double cpu_time, double checkpoint_cpu_time,
                          double fraction_done) override;
    // kovra_report_app_status_aux.
    int report_app_status_aux(double cpu_time, double checkpoint_cpu_time, double fraction_done,
                              int other_pid, double bytes_sent, double bytes_received) override;
    // kovra_time_to_checkpoint.
    bool time_to_checkpoint() override;
    // kovra_checkpoint_completed.
    void checkpoint_completed() override;
    // kovra_write_graphics_status.
    void write_graphics_status(double cpu_time, double elapsed_time,
                               double fraction_done) override;
    // kovra_parse_init_data_file, then kovra_get_init_data_p.
    void reread_task_data(APP_INIT_DATA& aid) override;
    // kovra_send_trickle_up.
    int send_trickle_up(const std::string& variety, const std::string& text) override;
    // kovra_upload_file.
    int upload_file(const std::string& name) override;
    // kovra_upload_status.
    int upload_status(const std::string& name) override;
    // kovra_web_graphics_url.
    void web_graphics_url(const std::string& url) override;
    // kovra_remote_desktop_addr.
    void remote_desktop_addr(const std::string& addr) override;
};

#endif
