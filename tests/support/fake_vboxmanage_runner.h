// A VBOXMANAGE_RUNNER for tests: records every command, as its display text
// ("VBoxManage -q ...", as the log and the trace show it) and as the argument
// vector the real runner would start, with the time limit it was given, and
// answers from canned replies. It is also
// the fake clock of the test, so that a 31-second retry or a 300-second
// power-off wait takes no time. VboxSlotTest gives each test a fresh slot
// directory and hands the VM object the fake as both.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_clock.h"
#include "scratch_dir.h"
#include "vm/control.h"
#include "vm/vboxmanage.h"

class FAKE_VBOXMANAGE_RUNNER : public VBOXMANAGE_RUNNER, public FAKE_CLOCK {
public:
    // One canned answer for the command lines that contain `pattern`.
    struct RULE {
        std::string pattern;        // substring of the command's display text
        std::string output;         // what the command prints
        int exit_status = 0;        // the shell's exit status
        int start_error = 0;        // non-zero: what execute returns instead of running (an errno, RUN_TIMED_OUT, RUN_NOT_FOUND)
        int times = -1;             // answers left; -1 without limit
        std::function<void()> effect;  // run when the rule answers (may be empty)
    };

    std::vector<std::string> commands;  // the display text of every command executed, in order
    std::vector<std::vector<std::string>> arguments;  // the argument vector of each, in order
    std::vector<double> limits;         // the time limit each was given, in order
    std::vector<CLIENT_STOP_SOURCE*> stop_sources;  // the request source each was given, in order
    std::vector<RULE> rules;            // tried in the order added

    // Answers commands whose display text contains `pattern` with `output` and
    // `exit_status`, `times` times (-1: every time). Rules are tried in the
    // order they were added; a used-up rule is skipped. A line that no rule
    // answers prints nothing and exits 0.
    RULE& on(const std::string& pattern, const std::string& output, int exit_status = 0,
             int times = -1) {
        RULE r;
        r.pattern = pattern;
        r.output = output;
        r.exit_status = exit_status;
        r.times = times;
        rules.push_back(r);
        return rules.back();
    }
    // Makes commands containing `pattern` fail to start with `error` (or end
    // as RUN_TIMED_OUT or RUN_CLIENT_STOP).
    RULE& on_start_failure(const std::string& pattern, int error, int times = -1) {
        RULE& r = on(pattern, "", 0, times);
        r.start_error = error;
        return r;
    }
    // Number of recorded commands whose display text contains `pattern`.
    int count(const std::string& pattern) const {
        int n = 0;
        for (const std::string& c : commands) {
            if (c.find(pattern) != std::string::npos) n++;
        }
        return n;
    }

    // Records the command and answers from the first live rule that matches.
    int execute(const VBM_COMMAND& command, double time_limit, std::string& output,
                int& exit_status, CLIENT_STOP_SOURCE* stops) override {
        const std::string command_line = command.display();
        commands.push_back(command_line);
        stop_sources.push_back(stops);
        arguments.push_back(command.argv());
        limits.push_back(time_limit);
        exit_status = 0;
        for (RULE& r : rules) {
            if (r.times == 0 || command_line.find(r.pattern) == std::string::npos) continue;
            if (r.times > 0) r.times--;
            if (r.effect) r.effect();
            if (r.start_error) return r.start_error;
            output += r.output;
            exit_status = r.exit_status;
            return 0;
        }
        return 0;
    }
};

// The stop request of a start sequence that the client never interrupts.
inline bool no_stop_requested() { return false; }

// A host's processes as a test tells them: none exists unless listed, each
// has the CPU time it is given; kills and priorities are recorded.
class FAKE_PROCESS_CONTROL : public PROCESS_CONTROL {
public:
    std::vector<int> running;                    // the processes that exist
    std::map<int, double> cpu_times;             // CPU seconds of each tree
    std::vector<int> killed;                     // every kill, in order
    std::vector<std::pair<int, int>> priorities;  // every (pid, nice) set, in order
    int kill_result = 0;                         // what kill answers for a pid above 0

    bool exists(int pid) override {
        return std::find(running.begin(), running.end(), pid) != running.end();
    }
    double tree_cpu_time(int pid) override {
        auto it = cpu_times.find(pid);
        return it == cpu_times.end() ? 0 : it->second;
    }
    // As the host's: a pid of 0 or less is refused with -164.
    int kill(int pid) override {
        killed.push_back(pid);
        return pid > 0 ? kill_result : -164;
    }
    void set_priority(int pid, int nice) override { priorities.push_back({pid, nice}); }
};

// Each test has a fresh slot directory of its own (under $VMKARTA_TEST_TMP or
// /tmp), which is also the VM control's files directory and VirtualBox's
// home, and `fake` as the runner and the clock. VM control is handed all of
// it (surroundings); the working directory is left alone unless a test of
// the driver enters the slot (enter_slot).
class VboxSlotTest : public testing::Test {
private:
    SCRATCH_DIR scratch{"vboxslot"};

    static std::string real_path(const std::string& dir) {
#ifdef _WIN32
        std::error_code ec;
        std::string real = std::filesystem::canonical(dir, ec).generic_string();
        return ec ? std::string() : real;
#else
        char real[4096];
        return realpath(dir.c_str(), real) ? std::string(real) : std::string();
#endif
    }

protected:
    FAKE_VBOXMANAGE_RUNNER fake;
    FAKE_PROCESS_CONTROL processes;
    STATVFS_FREE_SPACE_PROBE disk;
    std::string slot_dir = real_path(scratch.dir());  // absolute path of the slot directory
    VM_SURROUNDINGS surroundings = slot_surroundings();

    // The fake runner and clock, the slot, the fake processes and the real disk.
    VM_SURROUNDINGS slot_surroundings() {
        VM_SURROUNDINGS s;
        s.runner = &fake;
        s.clock = &fake;
        s.slot_directory = slot_dir;
        s.files_directory = slot_dir;
        s.virtualbox_home = slot_dir;
        s.processes = &processes;
        s.free_space = &disk;
        return s;
    }
    // The path of `name` in the slot.
    std::string in_slot(const std::string& name) const { return slot_dir + "/" + name; }
    // Makes the slot the working directory and `fake` the process's clock
    // until the test ends, for what still works through them: the driver,
    // the guest's files and the client runtime.
    void enter_slot() {
        previous_clock = set_kovra_clock(&fake);
        entered = true;
#ifdef _WIN32
        in_slot_dir.reset(new SCOPED_CWD(slot_dir));
        ASSERT_TRUE(in_slot_dir->ok());
#else
        saved_cwd = open(".", O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(chdir(slot_dir.c_str()), 0);
#endif
    }

    void SetUp() override { ASSERT_FALSE(slot_dir.empty()); }
    // Back out of the slot before `scratch` removes it.
    void TearDown() override {
        if (entered) set_kovra_clock(previous_clock);
        entered = false;
#ifdef _WIN32
        in_slot_dir.reset();
#else
        if (saved_cwd >= 0) {
            EXPECT_EQ(fchdir(saved_cwd), 0);
            close(saved_cwd);
            saved_cwd = -1;
        }
#endif
    }

private:
    int saved_cwd = -1;
#ifdef _WIN32
    std::unique_ptr<SCOPED_CWD> in_slot_dir;  // no fchdir: the directory before, kept by its path
#endif
    bool entered = false;
    KOVRA_CLOCK* previous_clock = nullptr;
};

// A slot with the VM control object of a VM named "kovra_test".
class VboxVmTest : public VboxSlotTest {
protected:
    vboxmanage::VBOX_VM vm{surroundings};

    void SetUp() override {
        VboxSlotTest::SetUp();
        vm.vm_base_name = "kovra_test";
        vm.vm_name = "kovra_test";
    }
};
