// The client runtime as the job driver uses it: the calls that end the task,
// report to the client, take part in checkpoints, and pass on the guest's
// trickles, uploads and addresses. The driver and its guest-file steps make
// these calls only through a DRIVER_CLIENT, so that tests can watch a task end
// without the test process ending with it and can see what reached the client.
#ifndef VMKARTA_DRIVER_CLIENT_H
#define VMKARTA_DRIVER_CLIENT_H

#include <string>

struct APP_INIT_DATA;
struct DRIVER;

class DRIVER_CLIENT {
public:
    virtual ~DRIVER_CLIENT();
    // Ends the task with `status`.
    [[noreturn]] virtual void finish(int status) = 0;
    // Ends the task with `status` and `message` (shown as a notice when asked).
    [[noreturn]] virtual void finish_message(int status, const std::string& message,
                                             bool is_notice) = 0;
    // Asks the client to run the task again after `delay` seconds (`reason`
    // may be null) and ends the task. A request that cannot be recorded is
    // logged and the task still ends, with status 0: the client reads that
    // as a quit and starts the task again.
    [[noreturn]] virtual void temporary_exit(int delay, const char* reason, bool is_notice) = 0;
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

// The real client runtime (kovra_finish, kovra_temporary_exit, ...). Each
// end first gives the runtime's exit note the sentence that closes the log.
class KOVRA_DRIVER_CLIENT : public DRIVER_CLIENT {
public:
    const DRIVER* driver = nullptr;  // the state the closing sentence tells of; null: none known

    // kovra_finish.
    [[noreturn]] void finish(int status) override;
    // kovra_finish_message.
    [[noreturn]] void finish_message(int status, const std::string& message,
                                     bool is_notice) override;
    // kovra_temporary_exit, with the closing sentence; when it returns, a log
    // line, the sentence of a task the client will start again, and kovra_exit(0).
    [[noreturn]] void temporary_exit(int delay, const char* reason, bool is_notice) override;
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
