// A DRIVER_CLIENT for the job driver's tests: gives the client's requests the
// test sets, records what the driver reports, answers checkpoint questions as
// told, and turns every end of the task into a TASK_ENDED exception, so a test
// sees how end_task ended the task while the test process goes on. Also the
// slot fixture that the driver tests share: a fresh slot with the fake
// VBoxManage runner and a VM control object named "kovra_test" whose state
// the fake's "showvminfo" answer gives.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app_ipc.h"
#include "clock.h"
#include "driver/client.h"
#include "driver/end.h"
#include "driver/state.h"
#include "driver/triggers.h"
#include "fake_vboxmanage_runner.h"
#include "test_files.h"
#include "vm/snapshot_room.h"
#include "vm/vboxmanage.h"

// How the task ended.
struct TASK_ENDED {
    std::string how;      // "finish", "finish_message", "temporary_exit" or "exit_without_result"
    int value = 0;        // the finish or exit status, or the deferral's delay
    bool has_text = false;
    std::string text;     // the finish message or the deferral reason
    bool is_notice = false;
    std::string sentence; // the closing sentence
};

class FAKE_DRIVER_CLIENT : public DRIVER_CLIENT {
public:
    struct STATUS {
        double cpu_time, checkpoint_cpu_time, fraction_done;
        int other_pid;
        double bytes_sent, bytes_received;
    };
    CLIENT_REQUESTS asked;            // what requests() answers
    int deferral_result = 0;          // non-zero: temporary_exit returns it (not recorded) instead of ending
    std::vector<TASK_ENDED> unrecorded_deferrals;  // temporary_exit calls that returned
    bool checkpoint_due = false;      // what time_to_checkpoint answers
    int checkpoints_completed = 0;
    int aux_result = 0;               // what report_app_status_aux returns
    std::vector<STATUS> reports;      // report_app_status calls
    std::vector<STATUS> aux_reports;  // report_app_status_aux calls
    int graphics_writes = 0;
    APP_INIT_DATA task_file;          // what a re-read of the task file gives
    int rereads = 0;
    // A request the client makes while the driver waits: at the process
    // clock's time `at` the requests become `asked`, a new request.
    struct ARRIVAL {
        double at;
        CLIENT_REQUESTS asked;
    };
    std::vector<ARRIVAL> arrivals;    // in the order of their times
    unsigned recorded = 0;            // what request_count answers; each arrival adds one
    std::vector<double> waits;        // every wait_for_request, its seconds

    CLIENT_REQUESTS requests() override { return asked; }
    void clear_preference_reread() override { asked.reread_task_data = false; }
    void request_preference_reread() override { asked.reread_task_data = true; }
    unsigned request_count() override { return recorded; }
    // As the runtime waits, on the process's clock (the fake one in tests):
    // at once when a request came since `seen`, else until the next arrival
    // within `seconds`, else the whole time.
    unsigned wait_for_request(unsigned seen, double seconds) override {
        waits.push_back(seconds);
        if (recorded != seen) return recorded;
        KOVRA_CLOCK& clock = kovra_clock();
        double now = clock.now();
        if (arrivals.empty() || arrivals.front().at > now + seconds) {
            clock.sleep(seconds);
            return seen;
        }
        ARRIVAL next = arrivals.front();
        arrivals.erase(arrivals.begin());
        if (next.at > now) clock.sleep(next.at - now);
        asked = next.asked;
        return ++recorded;
    }
    [[noreturn]] void finish(int status, const std::string& sentence) override {
        TASK_ENDED e;
        e.how = "finish";
        e.value = status;
        e.sentence = sentence;
        throw e;
    }
    [[noreturn]] void finish_message(int status, const std::string& message, bool is_notice,
                                     const std::string& sentence) override {
        TASK_ENDED e;
        e.how = "finish_message";
        e.value = status;
        e.has_text = true;
        e.text = message;
        e.is_notice = is_notice;
        e.sentence = sentence;
        throw e;
    }
    int temporary_exit(int delay, const char* reason, bool is_notice,
                       const std::string& sentence) override {
        TASK_ENDED e;
        e.how = "temporary_exit";
        e.value = delay;
        e.has_text = reason != nullptr;
        if (reason) e.text = reason;
        e.is_notice = is_notice;
        e.sentence = sentence;
        if (deferral_result) {
            unrecorded_deferrals.push_back(e);
            return deferral_result;
        }
        throw e;
    }
    [[noreturn]] void exit_without_result(int status, const std::string& sentence) override {
        TASK_ENDED e;
        e.how = "exit_without_result";
        e.value = status;
        e.sentence = sentence;
        throw e;
    }
    int report_app_status(double cpu_time, double checkpoint_cpu_time,
                          double fraction_done) override {
        reports.push_back({cpu_time, checkpoint_cpu_time, fraction_done, 0, 0, 0});
        return 0;
    }
    int report_app_status_aux(double cpu_time, double checkpoint_cpu_time, double fraction_done,
                              int other_pid, double bytes_sent, double bytes_received) override {
        aux_reports.push_back(
            {cpu_time, checkpoint_cpu_time, fraction_done, other_pid, bytes_sent, bytes_received});
        return aux_result;
    }
    bool time_to_checkpoint() override { return checkpoint_due; }
    void checkpoint_completed() override {
        checkpoints_completed++;
        checkpoint_due = false;
    }
    void write_graphics_status(double, double, double) override { graphics_writes++; }
    void reread_task_data(APP_INIT_DATA& aid) override {
        rereads++;
        aid = task_file;
    }
    // Trickles, uploads and addresses reach the real runtime, whose files and
    // announcements the tests look at.
    int send_trickle_up(const std::string& variety, const std::string& text) override {
        return runtime.send_trickle_up(variety, text);
    }
    int upload_file(const std::string& name) override { return runtime.upload_file(name); }
    int upload_status(const std::string& name) override { return runtime.upload_status(name); }
    void web_graphics_url(const std::string& url) override { runtime.web_graphics_url(url); }
    void remote_desktop_addr(const std::string& addr) override { runtime.remote_desktop_addr(addr); }

private:
    KOVRA_DRIVER_CLIENT runtime;
};

// A slot with the fake runner, a VM "kovra_test" that VBoxManage reports as
// running until it is powered off or saved, and a DRIVER wired to both fakes.
// A file system of a chosen size; records the paths it was asked about.
class FAKE_FREE_SPACE_PROBE : public FREE_SPACE_PROBE {
public:
    double free = 1e15;  // bytes; plenty unless a test says otherwise
    std::vector<std::string> paths;
    bool free_bytes(const std::string& path, double& bytes) override {
        paths.push_back(path);
        bytes = free;
        return true;
    }
};

class DriverSlotTest : public VboxSlotTest {
public:
    using VboxSlotTest::fake;
    FAKE_FREE_SPACE_PROBE room;  // the disk of the VM's folder
    vboxmanage::VBOX_VM vm{with_room()};
    FAKE_DRIVER_CLIENT client;
    DRIVER d;

    // The slot's surroundings with `room` as the disk.
    VM_SURROUNDINGS with_room() {
        VM_SURROUNDINGS s = surroundings;
        s.free_space = &room;
        return s;
    }

    void SetUp() override {
        VboxSlotTest::SetUp();
        // The driver's own waits and its files still go through the
        // process's clock and the working directory.
        enter_slot();
        vm.vm_base_name = vm.vm_name = "kovra_test";
        d.vm = &vm;
        d.client = &client;
        // rules[0]: the state query; powering off or saving changes its answer.
        fake.on("showvminfo", "");
        set_vm_state("running");
        fake.on("\" poweroff", "").effect = [this] { set_vm_state("poweroff"); };
        fake.on("\" savestate", "").effect = [this] { set_vm_state("saved"); };
        fake.on("\" pause", "").effect = [this] { set_vm_state("paused"); };
        fake.on("\" resume", "").effect = [this] { set_vm_state("running"); };
        mkdir("shared", 0777);
    }
    void TearDown() override {
        VboxSlotTest::TearDown();
    }

    // What "showvminfo" prints from now on: the machine-readable state line.
    void set_vm_state(const std::string& state) {
        fake.rules[0].output = "name=\"kovra_test\"\nVMState=\"" + state + "\"\n";
    }
    // Makes commands containing `pattern` fail with `output`, ahead of the
    // fixture's own answers.
    void fail_command(const std::string& pattern, const std::string& output) {
        FAKE_VBOXMANAGE_RUNNER::RULE r;
        r.pattern = pattern;
        r.output = output;
        r.exit_status = 1;
        fake.rules.insert(fake.rules.begin() + 1, r);
    }
    // Makes the state query print nothing (VirtualBox not answering).
    void silence_vm_state() { fake.rules[0].output = ""; }
    static bool exists(const std::string& path) {
#ifdef _WIN32
        // A link there counts as there, as with lstat.
        std::error_code ec;
        return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found &&
               !ec;
#else
        struct stat sb;
        return lstat(path.c_str(), &sb) == 0;
#endif
    }
    // Carries out `end` and returns how the client saw the task end (fails
    // when it did not end).
    TASK_ENDED carry_out(const END& end) {
        try {
            end_task(d, end);
        } catch (const TASK_ENDED& e) {
            return e;
        }
        ADD_FAILURE() << "end_task returned";
        return TASK_ENDED();
    }
};
