// The last line of the task's log for every way the task ends: each end is
// made through the real client calls and the real runtime, in a child
// process whose standard error goes to a file, and the file's last line must
// be the end's sentence.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "diagnostics.h"
#include "driver_client.h"
#include "driver_end_note.h"
#include "driver_fake_client.h"
#include "kovra_api.h"
#include "runtime_seams.h"

namespace {

// The reason texts below are what the driver hands to the client. The log's last line is worded
// separately, from the reason together with the driver's state.
const char* const UNMANAGEABLE = "VM job unmanageable, restarting later.";
// The same reason leads to two sentences in the table: VirtualBox still held the VM or, when
// quit_request is set, the client asked the task to stop.
const char* const CLEAN_UP = "VM environment needed to be cleaned up.";
// Holds none of the markers for acceleration or memory, so the start counts as refused for no
// nearer cause and the sentence shows the error code instead.
const char* const VBOX_E_FAIL_TEXT = "Power up failed";

// One way to end the task. arrange runs in the test process before the fork and may be null; end
// runs in the child and must not return.
struct LAST_LINE_CASE {
    const char* name;
    std::function<void(DriverSlotTest&)> arrange;     // the driver's state at the end
    std::function<void(KOVRA_DRIVER_CLIENT&)> end;    // the end itself
    // The exit status keeps the low 8 bits of the task's status: -112 gives 144, -148 gives 108,
    // and -2147467259, which is 0x80004005, gives 5. The sentence shows the full number.
    int exit_status;
    const char* last_line;                            // after the stamp and process id
};

// The VM was named (the job was read) and started.
void running(DriverSlotTest& t) {
    // Separates an end during start-up from one in the monitoring loop, where a status can have
    // another meaning.
    t.vm.vm_started = true;
}
// The file's presence is what tells a guest's own result from a plain shutdown. finish(0) with it
// reads "the guest reported that its work is done"; without it, "the guest shut the VM down" or,
// with a run time set, "its run time of 3600 seconds is over".
void completion(DriverSlotTest& t, const char* content) {
    running(t);
    t.vm.job.completion_trigger_file = "done.txt";
    write_all("shared/done.txt", content);
}
void not_named(DriverSlotTest& t) {
    // Without a name the end falls before the job was read. That is how -108 comes to mean a
    // missing vbox_job.xml here, but a finished registration in the register_only row, where the
    // name is kept.
    t.vm.vm_base_name.clear();
}

// The status is captured by value because the returned function runs long after this call has
// ended.
auto finish = [](int status) { return [status](KOVRA_DRIVER_CLIENT& c) { c.finish(status); }; };
// The reason is kept as a pointer and not copied, so it must outlive the table; string literals
// do.
auto defer = [](int delay, const char* reason, bool notice = false) {
    return [delay, reason, notice](KOVRA_DRIVER_CLIENT& c) {
        c.temporary_exit(delay, reason, notice);
        // A failure recorded in the child does not reach the parent's test result. The exit status
        // 99, which no row expects, is what makes the test fail.
        ADD_FAILURE() << "the deferral returned";
        _exit(99);
    };
};

// Built during static initialisation with the help of finish and defer. Objects of one source file
// are initialised in the order of their definitions, so those two must stay above the table.
const LAST_LINE_CASE CASES[] = {
    // Start-up.
    {"no_virtualbox", not_named, defer(86400, "Detection of VM Hypervisor failed."), 0,
     "The task will be retried in 1 day: VirtualBox was not found, or it did not tell its version."},
    {"sandbox_with_window", not_named, defer(86400, "Incompatible configuration detected."), 0,
     "The task will be retried in 1 day: a client that runs as a service cannot show the VM's window."},
    {"old_virtualbox", not_named,
     defer(86400, "Incompatible version of VirtualBox detected; please upgrade.", true), 0,
     "The task will be retried in 1 day: this VirtualBox version does not work with vmkarta; please "
     "upgrade VirtualBox."},
    {"virtualbox_not_ready", not_named, defer(86400, "Please update/recompile VirtualBox kernel drivers."),
     0,
     "The task will be retried in 1 day: VirtualBox's kernel driver is not loaded; reinstall VirtualBox "
     "or rebuild its drivers."},
    {"job_malformed", not_named, finish(-112), 144,
     "The task failed (status -112): vbox_job.xml is malformed; \"vmkarta --check\" in the slot shows "
     "where."},
    {"job_missing", not_named, finish(-108), 148,
     "The task failed (status -108): vbox_job.xml is missing or cannot be read."},
    {"time_limit_already_reached", [](DriverSlotTest& t) { t.vm.job.job_duration = 3600; },
     [](KOVRA_DRIVER_CLIENT& c) {
         // This end passes through no client call: the sentence is written directly and the
         // process leaves with 197. The run time in the sentence comes from the job_duration set
         // by the row's arrange.
         write_time_limit_sentence(*c.driver);
         _exit(197);
     },
     197, "The task failed (exit status 197): earlier runs already used its run time of 3600 seconds."},
    {"session_locked", nullptr, defer(86400, CLEAN_UP), 0,
     "The task will be retried in 1 day: VirtualBox still held this task's VM from before."},
    {"client_stopped_before_the_start", [](DriverSlotTest&) { kovra_status.quit_request = 1; },
     defer(86400, CLEAN_UP), 0, "The task will be retried in 1 day: the client asked it to stop."},
    {"no_acceleration_for_64_bit", nullptr, defer(86400, "Please upgrade KOVRA to the latest version."), 0,
     "The task will be retried in 1 day: VirtualBox has no hardware virtualisation on this computer, "
     "which the VM's 64-bit system needs."},
    {"service_crashed", nullptr, finish(-148), 108,
     "The task failed (status -148): VirtualBox's service stopped answering while restoring the VM."},
    {"acceleration_off_in_bios",
     [](DriverSlotTest& t) { t.vm.vm_log = "VERR_VMX_MSR_LOCKED_OR_DISABLED"; }, finish(-148), 108,
     "The task failed (status -148): hardware virtualisation (VT-x/AMD-V) is switched off in this "
     "computer's BIOS."},
    {"acceleration_missing", [](DriverSlotTest& t) { t.vm.vm_log = "VERR_VMX_NO_VMX"; },
     finish(-2147467259), 5,
     "The task failed (status -2147467259): the VM needs hardware virtualisation, which this processor "
     "lacks."},
    {"acceleration_taken", nullptr,
     defer(86400, "Forign VM Hypervisor locked hardware acceleration features."), 0,
     "The task will be retried in 1 day: another hypervisor holds the processor's virtualisation "
     "features."},
    {"host_memory_at_start", nullptr,
     defer(86400, "VM Hypervisor was unable to allocate enough memory to start VM."), 0,
     "The task will be retried in 1 day: VirtualBox could not get enough memory to start the VM."},
    {"start_refused", [](DriverSlotTest& t) { t.vm.vm_log = VBOX_E_FAIL_TEXT; }, finish(-2147467259), 5,
     "The task failed (status -2147467259): VirtualBox could not create or start the VM (error "
     "0x80004005)."},
    {"register_only", [](DriverSlotTest& t) { t.vm.register_only = true; }, finish(-108), 148,
     "The task failed (status -108): --register_only stops once the VM is registered."},
    {"never_online", nullptr,
     defer(86400, "VM Hypervisor failed to enter an online state in a timely fashion."), 0,
     "The task will be retried in 1 day: the VM did not start running within 5 minutes."},
    // The monitoring loop.
    {"virtualbox_silent", running, defer(86400, UNMANAGEABLE), 0,
     "The task will be retried in 1 day: VirtualBox stopped answering or refused an operation on the "
     "VM."},
    {"quit", [](DriverSlotTest& t) { running(t); kovra_status.quit_request = 1; },
     defer(86400, nullptr), 0, "The task will be retried in 1 day: the client asked it to stop."},
    {"lost_client", [](DriverSlotTest& t) { running(t); kovra_status.no_heartbeat = 1; },
     defer(86400, nullptr), 0, "The task will be retried in 1 day: the client stopped answering."},
    {"abort", [](DriverSlotTest& t) { running(t); kovra_status.abort_request = 1; }, finish(194), 194,
     "The task failed (status 194): the client aborted it."},
    {"guest_done", [](DriverSlotTest& t) { completion(t, "0\n"); }, finish(0), 0,
     "The task finished (status 0): the guest reported that its work is done."},
    {"guest_failed", [](DriverSlotTest& t) { completion(t, "3\n1\nNo input.\n"); },
     [](KOVRA_DRIVER_CLIENT& c) { c.finish_message(1, "No input.\n", true); }, 1,
     "The task failed (status 1): the guest reported that its work failed."},
    {"guest_defers_with_notice", running, defer(120, "Back in two minutes.\n", true), 0,
     "The task will be retried in 2 minutes: the guest asked for it: Back in two minutes."},
    {"guest_defers", running, defer(60, nullptr), 0,
     "The task will be retried in 1 minute: the guest asked for it."},
    {"guest_out_of_memory", [](DriverSlotTest& t) { running(t); t.vm.vm_log = "EXIT_OUT_OF_MEMORY"; },
     finish(205), 205, "The task failed (status 205): the guest ran out of memory."},
    {"host_out_of_memory", running, defer(86400, "VM Hypervisor was unable to allocate enough memory."), 0,
     "The task will be retried in 1 day: VirtualBox ran out of memory for the VM."},
    {"vm_stopped_early", [](DriverSlotTest& t) { running(t); t.vm.job.job_duration = 600; }, finish(194), 194,
     "The task failed (status 194): the VM stopped or crashed before the guest reported its result."},
    {"vm_stopped_early_with_its_code", running, finish(1), 1,
     "The task failed (status 1): the VM stopped early (its process ended with 1)."},
    {"vm_exited", running, finish(0), 0, "The task finished (status 0): the guest shut the VM down."},
    {"run_time_over", [](DriverSlotTest& t) { running(t); t.vm.job.job_duration = 3600; }, finish(0), 0,
     "The task finished (status 0): its run time of 3600 seconds is over."},
    // Ends of the runtime's own, and a deferral that could not be recorded.
    {"slot_lock_held", nullptr,
     [](KOVRA_DRIVER_CLIENT&) { kovra_temporary_exit(600, "Waiting to acquire lock", false); }, 0,
     "The task will be retried in 10 minutes: another copy of the task holds this slot."},
    {"deferral_not_recorded",
     [](DriverSlotTest& t) { running(t); mkdir("kovra_temporary_exit.tmp", 0755); },
     [](KOVRA_DRIVER_CLIENT& c) { c.temporary_exit(86400, UNMANAGEABLE, false); },
     0, "The task will be retried when the client starts it again: its request to be retried later "
        "could not be written."},
    {"crash", nullptr,
     [](KOVRA_DRIVER_CLIENT&) {
         // Must come before the raise. Without the handlers the child would die of the signal
         // itself instead of exiting with 193, and no note would be written.
         kovra_install_signal_handlers();
         raise(SIGSEGV);
     },
     193, "The task failed: vmkarta ended on a fatal signal (see the lines above)."},
};

class EndNoteTable : public DriverSlotTest, public testing::WithParamInterface<LAST_LINE_CASE> {};

// Prepares the driver's state, lets a forked child end the task with its standard error in
// log.txt, then reads that file in the parent and compares its last line without the stamp.
TEST_P(EndNoteTable, LastLineOfTheLogSaysHowTheTaskEnded) {
    const LAST_LINE_CASE& c = GetParam();
    if (c.arrange) c.arrange(*this);
    // The "fast" style forks without starting the program anew, so the child inherits what arrange
    // changed in the driver and in kovra_status.
    testing::FLAGS_gtest_death_test_style = "fast";
    // The child's own statuses tell what went wrong: 98 when log.txt could not be opened, 97 when
    // the end returned. The pattern is empty because standard error goes to the file, so gtest has
    // no text to match. The pause at finish is set to 0 to keep the table quick, and the end notes
    // are installed before the end is made.
    EXPECT_EXIT(
        {
            if (!freopen("log.txt", "w", stderr)) _exit(98);
            KOVRA_RUNTIME_SEAMS seams = kovra_runtime_seams();
            seams.finish_pause = 0;
            set_kovra_runtime_seams(seams);
            install_end_notes();
            KOVRA_DRIVER_CLIENT client;
            client.driver = &d;
            c.end(client);
            _exit(97);
        },
        testing::ExitedWithCode(c.exit_status), "");
    std::string log = read_all("log.txt");
    ASSERT_FALSE(log.empty());
    // An unfinished last line is an error in itself. The newline is then cut off, as otherwise the
    // search for the last newline would find this one and leave an empty sentence.
    ASSERT_EQ(log.back(), '\n') << log;
    std::string last = log.substr(0, log.size() - 1);
    // For a log of one line rfind gives npos, and npos + 1 wraps to 0, so the whole text is taken.
    last = last.substr(last.rfind('\n') + 1);
    // "YYYY-mm-dd HH:MM:SS (pid): " before the sentence; the crash note has
    // only the program and the process id.
    size_t colon = last.find("): ");
    // The first match is the one after the process id. Many sentences hold a second one, as in
    // "(4321): The task failed (status -108): ...", so a search from the end would cut the
    // sentence short.
    ASSERT_NE(colon, std::string::npos) << last;
    EXPECT_EQ(last.substr(colon + 3), c.last_line) << "whole log:\n" << log;
}

INSTANTIATE_TEST_SUITE_P(Ends, EndNoteTable, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<LAST_LINE_CASE>& info) {
                             // The name becomes part of the test's name, so it must be unique in
                             // the table and consist of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// The largest unit that divides the delay evenly is used: 7200 is 2 hours and not 120 minutes,
// while 90 is not a whole number of minutes and stays in seconds. A count of one takes the
// singular.
TEST(EndNote, DelaysInWholeUnits) {
    struct {
        int seconds;
        const char* text;
    } table[] = {{86400, "1 day"}, {172800, "2 days"}, {3600, "1 hour"}, {7200, "2 hours"},
                 {600, "10 minutes"}, {60, "1 minute"}, {90, "90 seconds"}, {1, "1 second"}};
    for (const auto& t : table) EXPECT_EQ(delay_text(t.seconds), t.text);
    // Zero has a wording of its own instead of "in 0 seconds". With no reason and empty facts, the
    // deferral is put down to the guest.
    EXPECT_EQ(deferral_sentence(0, nullptr, false, END_FACTS()),
              "The task will be retried without delay: the guest asked for it.");
}

}  // namespace
