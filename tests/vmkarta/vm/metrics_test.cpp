// Limits and metrics against a fake VBoxManage: the throttle and cable
// commands, the traffic counters summed from the statistics output, the
// never-decreasing CPU time of the VM's process tree, and the VM process's
// priority.
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_vboxmanage_runner.h"
#include "proc_control.h"
#include "vm/vboxmanage.h"

#ifdef _WIN32
#include "windows_process.h"
// After this program's headers: Windows' macros would rename their constants.
#include <windows.h>
#endif

namespace {

const std::string VM = "\"kovra_test\"";

// The VM's process as the host sees it: its priority, its tree's CPU time.
class MetricsTest : public VboxSlotTest {
protected:
    HOST_PROCESS_CONTROL host;
    vboxmanage::VBOX_VM vm{on_host()};

    VM_SURROUNDINGS on_host() {
        VM_SURROUNDINGS s = surroundings;
        s.processes = &host;
        return s;
    }
    void SetUp() override {
        VboxSlotTest::SetUp();
        vm.vm_base_name = vm.vm_name = "kovra_test";
    }
    // Runs `op` and returns what it logged.
    template <typename F>
    std::string logged(F op) {
        testing::internal::CaptureStderr();
        op();
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(MetricsTest, CpuThrottle) {
    int result = -1;
    std::string out = logged([&] { result = vm.set_cpu_usage(75); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(fake.commands,
              std::vector<std::string>{"VBoxManage -q controlvm " + VM + " cpuexecutioncap 75"});
    EXPECT_NE(out.find("Setting CPU throttle for VM. (75%)"), std::string::npos) << out;
}

TEST_F(MetricsTest, NetworkThrottleByVersion) {
    struct Case {
        const char* version;
        int kilobytes;
        std::string command;
        const char* log_line;
    } cases[] = {
        {"5.2.44", 512, "bandwidthctl " + VM + " set \"kovra_test_net\" --limit 512K",
         "Setting network throttle for VM. (512KB)"},
        {"4.2.1", 0, "bandwidthctl " + VM + " set \"kovra_test_net\" --limit 1024G",
         "Setting network throttle for VM. (1024GB)"},
        {"4.2.0", 0, "modifyvm " + VM + " --nicspeed1 0", "Setting network throttle for VM. (1024GB)"},
        {"4.1.30", 256, "modifyvm " + VM + " --nicspeed1 256",
         "Setting network throttle for VM. (256KB)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        fake.commands.clear();
        vm.virtualbox = capabilities_from_version_answer(c.version);
        int result = -1;
        std::string out = logged([&] { result = vm.set_network_usage(c.kilobytes); });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(fake.commands, std::vector<std::string>{"VBoxManage -q " + c.command});
        EXPECT_NE(out.find(c.log_line), std::string::npos) << out;
    }
}

TEST_F(MetricsTest, NetworkCableFollowsTheRequestEvenWhenTheCommandFails) {
    struct Case {
        bool enabled;
        bool command_fails;
        const char* option;
        const char* log_line;
    } cases[] = {
        {false, false, "off", "Disabling network access for VM."},
        {true, false, "on", "Enabling network access for VM."},
        {false, true, "off", "Disabling network access for VM."},
        {true, true, "on", "Enabling network access for VM."},
    };
    for (const Case& c : cases) {
        fake.rules.clear();
        fake.commands.clear();
        if (c.command_fails) fake.on("modifyvm", "VBoxManage: error: locked (0x80004005)\n");
        vm.network_suspended = c.enabled;
        int result = -1;
        std::string out = logged([&] { result = vm.set_network_access(c.enabled); });
        EXPECT_EQ(result, c.command_fails ? int(0x80004005u) : 0);
        EXPECT_EQ(vm.network_suspended, !c.enabled);
        EXPECT_EQ(fake.commands.front(),
                  "VBoxManage -q modifyvm " + VM + " --cableconnected1 " + c.option);
        EXPECT_EQ(fake.commands.size(), c.command_fails ? 6u : 1u) << "retried";
        EXPECT_NE(out.find(c.log_line), std::string::npos) << out;
    }
}

TEST_F(MetricsTest, TrafficIsTheSumOfTheDeviceCounters) {
    const char* two_counters =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
        "<Statistics>\n"
        "<Counter c=\"1500\" unit=\"bytes\" name=\"/Devices/E1000#0/%s\"/>\n"
        "<Counter c=\"2500.5\" unit=\"bytes\" name=\"/Devices/PCNet#1/%s\"/>\n"
        "</Statistics>\n";
    struct Case {
        const char* counter;
        int (vboxmanage::VBOX_VM::*query)(double&);
        const char* output;
        int result;
        double bytes;
    } cases[] = {
        {"TransmitBytes", &vboxmanage::VBOX_VM::get_vm_network_bytes_sent, two_counters, 0, 4000.5},
        {"ReceiveBytes", &vboxmanage::VBOX_VM::get_vm_network_bytes_received, two_counters, 0, 4000.5},
        {"TransmitBytes", &vboxmanage::VBOX_VM::get_vm_network_bytes_sent,
         "<Statistics>\n</Statistics>\n", 0, 0},
        {"ReceiveBytes", &vboxmanage::VBOX_VM::get_vm_network_bytes_received,
         "VBoxManage: error: not running (0x80004005)\n", int(0x80004005u), -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        fake.rules.clear();
        fake.commands.clear();
        char output[1024];
        snprintf(output, sizeof(output), c.output, c.counter, c.counter);
        fake.on("debugvm", output);
        double bytes = -7;
        int result = 0;
        logged([&] { result = (vm.*c.query)(bytes); });
        EXPECT_EQ(result, c.result);
        EXPECT_DOUBLE_EQ(bytes, c.bytes);
        EXPECT_EQ(fake.commands.front(), "VBoxManage -q debugvm " + VM +
                                             " statistics --pattern \"/Devices/*/" + c.counter + "\"");
    }
}

#ifndef _WIN32
// The process listing read here is Linux's /proc (a fake one of the test's
// own); on Windows the tree comes from a Toolhelp snapshot, whose CPU times
// wine does not report.
// A fake process file system for the process-tree CPU time.
class CpuTimeTest : public MetricsTest {
protected:
    std::string proc;
    PROC_CONTROL_SEAMS saved;

    void SetUp() override {
        MetricsTest::SetUp();
        proc = slot_dir + "/proc";
        mkdir(proc.c_str(), 0777);
        saved = set_proc_control_seams({proc.c_str(), "/nonexistent/Branding"});
    }
    void TearDown() override {
        set_proc_control_seams(saved);
        MetricsTest::TearDown();
    }
    // Process `pid` with parent `ppid` that used `seconds` of CPU time.
    void process(int pid, int ppid, double seconds) {
        long ticks = sysconf(_SC_CLK_TCK);
        std::string dir = proc + "/" + std::to_string(pid);
        mkdir(dir.c_str(), 0777);
        std::ofstream(dir + "/stat")
            << pid << " (VBoxHeadless) S " << ppid << " 1 1 0 -1 0 0 0 0 0 "
            << (unsigned long)(seconds * ticks) << " 0 0 0 20 0 1 0 100 4096 1 0\n";
    }
};

TEST_F(CpuTimeTest, CpuTimeOfTheTreeNeverDecreases) {
    process(500, 1, 1);
    process(501, 500, 2);
    process(502, 501, 3);
    process(600, 1, 50);  // not the VM's

    EXPECT_DOUBLE_EQ(vm.get_vm_cpu_time(), 0) << "no VM process yet";
    vm.vm_pid = 500;
    EXPECT_DOUBLE_EQ(vm.get_vm_cpu_time(), 6);
    EXPECT_DOUBLE_EQ(vm.current_cpu_time, 6);

    // The children went away, then the whole VM.
    ASSERT_EQ(system(("rm -rf '" + proc + "/502' '" + proc + "/501'").c_str()), 0);
    EXPECT_DOUBLE_EQ(vm.get_vm_cpu_time(), 6);
    ASSERT_EQ(system(("rm -rf '" + proc + "/500'").c_str()), 0);
    EXPECT_DOUBLE_EQ(vm.get_vm_cpu_time(), 6);

    process(500, 1, 10);
    EXPECT_DOUBLE_EQ(vm.get_vm_cpu_time(), 10);
}
#endif

#ifdef _WIN32
// Windows has priority classes: the lowered priority is the class below
// normal, the reset one normal.
TEST_F(MetricsTest, PriorityOfTheVmProcessOnly) {
    DWORD own = GetPriorityClass(GetCurrentProcess());
    // Unknown VM process: this process must not be lowered instead.
    vm.vm_pid = 0;
    vm.lower_vm_process_priority();
    vm.reset_vm_process_priority();
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), own);

    WINDOWS_START start;
    start.argv = {"cmd.exe", "/c", "ping -n 60 127.0.0.1 >NUL"};
    WINDOWS_CHILD child;
    ASSERT_EQ(windows_start(start, child), 0u);
    vm.vm_pid = int(child.pid);
    vm.lower_vm_process_priority();
    EXPECT_EQ(GetPriorityClass(HANDLE(child.process)), DWORD(BELOW_NORMAL_PRIORITY_CLASS));
    vm.reset_vm_process_priority();
    EXPECT_EQ(GetPriorityClass(HANDLE(child.process)), DWORD(NORMAL_PRIORITY_CLASS));
    windows_terminate(child, 1);
    windows_close(child);
}
#else
TEST_F(MetricsTest, PriorityOfTheVmProcessOnly) {
    errno = 0;
    int own = getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    // Unknown VM process: this process must not be reniced instead.
    vm.vm_pid = 0;
    vm.lower_vm_process_priority();
    vm.reset_vm_process_priority();
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), own);

    pid_t child = fork();
    if (child == 0) {
        for (;;) pause();
    }
    vm.vm_pid = child;
    vm.lower_vm_process_priority();
    EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(child)), 10);
    vm.reset_vm_process_priority();
    // Raising a priority again needs privilege; without it the failure is ignored.
    if (geteuid() == 0) {
        EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(child)), 0);
    }
    kill(child, SIGKILL);
    int status;
    waitpid(child, &status, 0);
}
#endif

}  // namespace
