// A VBOXMANAGE_RUNNER for tests: records every command, as its display text
// ("VBoxManage -q ...", as the log and the trace show it) and as the argument
// vector the real runner would start, with the time limit it was given, and
// answers from canned replies. It is also
// the fake clock of the test, so that a 31-second retry or a 300-second
// power-off wait takes no time. VboxSlotTest runs each test in a fresh slot
// directory (the working directory) with the fake installed as both.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_clock.h"
#include "scratch_dir.h"
#include "vbox_common.h"
#include "vbox_vboxmanage.h"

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
    // Makes commands containing `pattern` fail to start with `error` (or end as RUN_TIMED_OUT).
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
                int& exit_status) override {
        const std::string command_line = command.display();
        commands.push_back(command_line);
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

// Installs a runner for the lifetime of the object and restores the previous one.
class SCOPED_VBOXMANAGE_RUNNER {
public:
    // Installs `runner`.
    explicit SCOPED_VBOXMANAGE_RUNNER(VBOXMANAGE_RUNNER* runner)
        : previous(set_vboxmanage_runner(runner)) {}
    // Puts back the runner in force before.
    ~SCOPED_VBOXMANAGE_RUNNER() { set_vboxmanage_runner(previous); }
    SCOPED_VBOXMANAGE_RUNNER(const SCOPED_VBOXMANAGE_RUNNER&) = delete;
    SCOPED_VBOXMANAGE_RUNNER& operator=(const SCOPED_VBOXMANAGE_RUNNER&) = delete;

private:
    VBOXMANAGE_RUNNER* previous;
};

// Each test in a fresh slot directory of its own (the working directory, under
// $VMKARTA_TEST_TMP or /tmp), with `fake` installed as the runner.
class VboxSlotTest : public testing::Test {
protected:
    FAKE_VBOXMANAGE_RUNNER fake;
    std::string slot_dir;  // absolute path of the slot directory

    void SetUp() override {
        previous_runner = set_vboxmanage_runner(&fake);
        previous_clock = set_kovra_clock(&fake);
        ASSERT_TRUE(scratch.ok());
        char real[4096];
        ASSERT_NE(realpath(scratch.dir().c_str(), real), nullptr);
        slot_dir = real;
        saved_cwd = open(".", O_RDONLY);
        ASSERT_EQ(chdir(slot_dir.c_str()), 0);
    }
    // Back out of the slot before `scratch` removes it.
    void TearDown() override {
        set_vboxmanage_runner(previous_runner);
        set_kovra_clock(previous_clock);
        if (saved_cwd >= 0) {
            EXPECT_EQ(fchdir(saved_cwd), 0);
            close(saved_cwd);
        }
    }

private:
    SCRATCH_DIR scratch{"vboxslot"};
    VBOXMANAGE_RUNNER* previous_runner = nullptr;
    KOVRA_CLOCK* previous_clock = nullptr;
    int saved_cwd = -1;
};

// A slot with the VM control object of a VM named "kovra_test".
class VboxVmTest : public VboxSlotTest {
protected:
    vboxmanage::VBOX_VM vm;

    void SetUp() override {
        VboxSlotTest::SetUp();
        vm.vm_base_name = "kovra_test";
        vm.vm_name = "kovra_test";
    }
};
