// VM control through the real runner against the VirtualBox stand-in: for
// representative jobs the operations run as the job driver runs them, and
// both the slot's replay file and the stand-in's own record of what it
// received must hold exactly the command lines such a job calls for, in
// order, each answered with the exit status expected of it.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app_ipc.h"
#include "build_paths.h"
#include "environment.h"
#include "fake_vboxmanage_runner.h"
#include "kovra_api.h"
#include "shell_words.h"
#include "test_files.h"
#include "vbox_invocation_log.h"
#include "vm/names.h"
#include "vm/vboxmanage.h"

#ifdef _WIN32
#include <windows.h>

#include "windows_text.h"
#endif

namespace {

const std::string VM = "kovra_0123456789abcdef";
const std::string VBM = "VBoxManage -q ";

// The real clock, with every wait cut to a few milliseconds so that the
// start, power-off and clean-up waits cost no seconds.
class QUICK_CLOCK : public SYSTEM_CLOCK {
public:
    void sleep(double seconds) override { SYSTEM_CLOCK::sleep(seconds > 0.005 ? 0.005 : seconds); }
};

// `text` with every "{key}" replaced by its value.
std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& kv : values) {
        std::string key = "{" + kv.first + "}";
        for (size_t pos; (pos = text.find(key)) != std::string::npos;) text.replace(pos, key.size(), kv.second);
    }
    return text;
}

// One expected command line after "VBoxManage -q ", with {vm}, {slot},
// {additions}, {web}, {rdp} and {uuid...} placeholders.
struct CMD {
    std::string args;
    int exit_status = 0;  // what the stand-in exits with
    bool traced = true;   // false: the state query of polling, which only the stand-in records
    CMD(const char* a) : args(a) {}  // NOLINT: lists of lines read best as plain strings
    CMD(std::string a, int status, bool trace) : args(std::move(a)), exit_status(status), traced(trace) {}
};
using CMDS = std::vector<CMD>;

CMD failing(const char* args) { return CMD(args, 1, true); }
CMD state_query() { return CMD("showvminfo \"{vm}\" --machinereadable", 0, false); }

CMDS operator+(CMDS a, const CMDS& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// --- The command lines of the operations, block by block ---------------------

// initialize: the version and the guest additions image.
const CMDS INITIALIZE = {"--version", "list systemproperties"};

// run on a VM that VirtualBox does not know, with a disk image it does not know either.
const CMDS NOT_REGISTERED = {
    failing("showvminfo \"{vm}\" --machinereadable"),
    failing("showhdinfo \"{slot}/vm_image.vdi\""),
};

// createvm to the boot order.
const CMDS MACHINE = {
    "createvm --name \"{vm}\" --basefolder \"{slot}\" --ostype \"{os}\" --register",
    "modifyvm \"{vm}\" --description \"result_1\"",
    "modifyvm \"{vm}\" --memory 256",
    "modifyvm \"{vm}\" --cpus 2",
    "modifyvm \"{vm}\" --acpi on --ioapic on",
    "modifyvm \"{vm}\" --boot1 disk --boot2 dvd --boot3 none --boot4 none",
};
const CMDS NAT = {"modifyvm \"{vm}\" --nic1 nat --natdnsproxy1 on --cableconnected1 off"};
const CMDS CABLE_ON = {"modifyvm \"{vm}\" --cableconnected1 on"};
const CMDS CABLE_OFF = {"modifyvm \"{vm}\" --cableconnected1 off"};
const CMDS DEVICES_OFF = {
    "modifyvm \"{vm}\" --usb off",
    "modifyvm \"{vm}\" --uart1 off --uart2 off",
    "modifyvm \"{vm}\" --lpt1 off --lpt2 off",
    "modifyvm \"{vm}\" --audio none",
    "modifyvm \"{vm}\" --clipboard disabled",
    "modifyvm \"{vm}\" --draganddrop disabled",
};
const CMDS IDE_CONTROLLER = {
    "storagectl \"{vm}\" --name \"Hard Disk Controller\" --add \"ide\" --controller \"PIIX4\"",
};
const CMDS DISK_AND_ADDITIONS = {
    "storageattach \"{vm}\" --storagectl \"Hard Disk Controller\" --port 0 --device 0 --type hdd "
    "--setuuid \"\" --medium \"{slot}/vm_image.vdi\"",
    "storageattach \"{vm}\" --storagectl \"Hard Disk Controller\" --port 1 --device 0 --type dvddrive "
    "--medium \"{additions}\"",
};
const CMDS BANDWIDTH = {"bandwidthctl \"{vm}\" add \"{vm}_net\" --type network --limit 1024G"};

// The rest of run: the state query and the headless start.
const CMDS START = {state_query(), "startvm \"{vm}\" --type headless"};

// The monitoring loop's poll, then cleanup: power-off and its wait.
const CMDS POLL_AND_POWEROFF = {state_query(), "controlvm \"{vm}\" poweroff", state_query()};

// deregister_vm(true) up to the removal of the VM.
const CMDS DEREGISTER = {
    failing("snapshot \"{vm}\" list"),
    "bandwidthctl \"{vm}\" remove \"{vm}_net\"",
    "storagectl \"{vm}\" --name \"Hard Disk Controller\" --remove",
};
const CMDS UNREGISTER = {"unregistervm \"{vm}\" --delete"};
const CMDS DELETE_DISK = {"closemedium disk \"{slot}/vm_image.vdi\" --delete"};

// A job of one kind and every command line it leads to.
struct JOB_CASE {
    const char* name;
    const char* job_xml;      // the body of vbox_job.xml
    const char* features;     // the host's processor features in the task file
    const char* faults;       // the stand-in's fault rules
    int create_result;        // what run returns
    CMDS commands;            // after initialize, to the end of cleanup (or of the failed run)
};

void PrintTo(const JOB_CASE& c, std::ostream* os) { *os << c.name; }

// What the driver tells VM control of the task, as the client describes this
// host; prepare() hands it to the VM.
VM_TASK_CONTEXT task_for_test;

// The task file as the client writes it for this host.
void use_task_file(const char* features) {
    APP_INIT_DATA aid;
    aid.slot = 3;
    aid.major_version = 7;
    aid.minor_version = 4;
    aid.release = 0;
    snprintf(aid.host_info.p_features, sizeof(aid.host_info.p_features), "%s", features);
    FILE* f = fopen("init_data.xml", "w");
    ASSERT_NE(f, nullptr);
    write_init_data_file(f, aid);
    fclose(f);
    ASSERT_EQ(kovra_parse_init_data_file(), 0);
    task_for_test = vm_task_context(aid);
}

}  // namespace

// Each test in its own slot, with the stand-in first on the PATH, a private
// VirtualBox home inside the slot, the real runner and the quick clock installed.
class StandInTest : public VboxSlotTest {
protected:
    SPAWN_VBOXMANAGE_RUNNER shell;
    QUICK_CLOCK quick;
    HOST_PROCESS_CONTROL host;
    std::string home;       // VBOX_USER_HOME
    std::string additions;  // the stand-in's guest additions image
    std::vector<std::pair<std::string, std::string>> values;  // placeholder values
    size_t mark = 0;        // first record of the stand-in's log that the next comparison looks at

    void SetUp() override {
        VboxSlotTest::SetUp();
        if (HasFatalFailure()) return;
        std::string bin = simulator_bin_dir();
#ifdef _WIN32
        // As the stand-in names itself (GetFullPathNameW: no links resolved).
        std::error_code ec;
        ASSERT_TRUE(std::filesystem::is_regular_file(bin + "/VBoxManage.exe", ec)) << "no stand-in in " << bin;
        bin = std::filesystem::absolute(bin).make_preferred().string();
        additions = bin.substr(0, bin.rfind('\\')) + "\\share\\VBoxGuestAdditions.iso";
        const char* path = getenv("PATH");
        saved_path = path ? path : "";
        setenv("PATH", (bin + ";" + saved_path).c_str(), 1);
#else
        char real[PATH_MAX];
        ASSERT_NE(realpath((bin + "/VBoxManage").c_str(), real), nullptr) << "no stand-in in " << bin;
        bin = std::string(real).substr(0, std::string(real).rfind('/'));
        additions = bin.substr(0, bin.rfind('/')) + "/share/VBoxGuestAdditions.iso";
        const char* path = getenv("PATH");
        saved_path = path ? path : "/usr/bin:/bin";
        setenv("PATH", (bin + ":" + saved_path).c_str(), 1);
#endif
        const char* vbox_home = getenv("VBOX_USER_HOME");
        had_home = vbox_home != nullptr;
        if (had_home) saved_home = vbox_home;
        home = slot_dir + "/vboxhome";
        ASSERT_TRUE(std::filesystem::create_directory(home));
        setenv("VBOX_USER_HOME", home.c_str(), 1);
        // Its children get the environment as it is now.
        shell = SPAWN_VBOXMANAGE_RUNNER();
        // The job description and the media are made in the working directory.
        enter_slot();
        set_kovra_clock(&quick);
        // As the commands show it between double quotes: a backslash doubled.
        std::string shown_additions;
        for (char ch : additions) shown_additions += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
        values = {{"vm", VM}, {"slot", slot_dir}, {"additions", shown_additions}};
    }
    void TearDown() override {
        // No VM process may outlive the test and write into the slot while it is removed.
        std::string running = standin("list runningvms");
        for (size_t open = running.find('{'); open != std::string::npos; open = running.find('{', open + 1)) {
            size_t close = running.find('}', open);
            if (close != std::string::npos) standin("controlvm " + running.substr(open + 1, close - open - 1) + " poweroff");
        }
        setenv("PATH", saved_path.c_str(), 1);
        if (had_home) {
            setenv("VBOX_USER_HOME", saved_home.c_str(), 1);
        } else {
            unsetenv("VBOX_USER_HOME");
        }
        VboxSlotTest::TearDown();
    }

    // The real runner and processes, the quick clock, the private home.
    VM_SURROUNDINGS standin_surroundings() {
        VM_SURROUNDINGS s = surroundings;
        s.runner = &shell;
        s.clock = &quick;
        s.processes = &host;
        s.virtualbox_home = home;
        return s;
    }

    // Runs the stand-in directly (not through the code under test); its output.
    static std::string standin(const std::string& args) {
        std::string out;
#ifdef _WIN32
        // No shell: the command line's words (written as for a POSIX shell)
        // go to VBoxManage.exe, found on the PATH, as an argument vector.
        wchar_t exe[32768];
        if (!SearchPathW(nullptr, L"VBoxManage.exe", nullptr, 32768, exe, nullptr)) return out;
        std::vector<std::string> words = shell_words("VBoxManage -q " + args);
        words[0] = wide_to_utf8(exe);
        std::wstring line = utf8_to_wide(windows_command_line(words));
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE read_end = nullptr, write_end = nullptr;
        if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return out;
        SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = INVALID_HANDLE_VALUE;
        si.hStdOutput = write_end;
        si.hStdError = write_end;
        PROCESS_INFORMATION pi = {};
        bool started = CreateProcessW(exe, &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
        CloseHandle(write_end);
        if (started) {
            char buf[512];
            DWORD n = 0;
            while (ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
            WaitForSingleObject(pi.hProcess, INFINITE);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
        CloseHandle(read_end);
        // The Windows stand-in ends its lines with CR LF, as VirtualBox there does.
        std::string lf;
        for (char c : out)
            if (c != '\r') lf += c;
        return lf;
#else
        FILE* p = popen(("VBoxManage -q " + args + " 2>&1").c_str(), "r");
        if (!p) return out;
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
        pclose(p);
        return out;
#endif
    }
    std::vector<vboxsim::Invocation> invocations() const {
        return vboxsim::read_invocations(home + "/VBoxManage.invocations");
    }
    // The next comparison starts here: a fresh replay file, and the stand-in's records from now on.
    void begin_segment() {
        unlink("vbox_replay.txt");
        mark = invocations().size();
    }
    void set_value(const std::string& key, const std::string& value) {
        for (auto& kv : values) {
            if (kv.first == key) {
                kv.second = value;
                return;
            }
        }
        values.push_back({key, value});
    }
    void set_faults(const std::string& rules) { write_all(home + "/VBoxSimFaults.txt", rules + "\n"); }

    // The replay file holds exactly the traced lines of `expected`, and the
    // stand-in received exactly all of them, split into the same words by the
    // shell, and exited as expected.
    void expect_commands(const CMDS& expected) {
        // One line per command; a received command as its exit status and
        // its words in brackets.
        std::string want_replay, want_received, received;
        for (const CMD& c : expected) {
            std::string line = VBM + fill(c.args, values);
            if (c.traced) want_replay += line + "\n";
            std::vector<std::string> words = shell_words(line);
            want_received += std::to_string(c.exit_status) + ":";
            for (size_t i = 1; i < words.size(); i++) want_received += " [" + words[i] + "]";
            want_received += "\n";
        }
        std::vector<vboxsim::Invocation> all = invocations();
        for (size_t i = mark; i < all.size(); i++) {
            received += std::to_string(all[i].exit_status) + ":";
            for (const std::string& a : all[i].args) received += " [" + a + "]";
            received += "\n";
        }
        EXPECT_EQ(read_all("vbox_replay.txt"), want_replay);
        EXPECT_EQ(received, want_received);
    }

    // A VM object named and sized as the job driver does it, with the job read from `job_xml`.
    void prepare(vboxmanage::VBOX_VM& vm, const std::string& job_xml) {
        write_all("vbox_job.xml", "<vbox_job>\n" + job_xml + "\n</vbox_job>\n");
        ASSERT_EQ(vm.job.parse(), 0);
        vm.task = task_for_test;
        set_value("os", vm.job.os_name);
        vm.vm_base_name = VM;
        vm.vm_description = "result_1";
        vm.job.memory_size_mb = 256;
        vm.cpu_count = "2";
        vm.disk_image_name = "vm_image.vdi";
        if (vm.job.enable_floppyio) vm.floppy_image_name = "vm_floppy.img";
        if (vm.job.enable_cache_disk) vm.cache_disk_name = "vm_cache.vdi";
        if (vm.job.enable_isocontextualization) vm.iso_image_name = "vm_isocontext.iso";
        if (vm.job.enable_shared_directory) {
            ASSERT_TRUE(std::filesystem::create_directory("shared"));
        }
        // Media the guest cannot boot from: the stand-in runs an idle guest.
        if (!vm.job.enable_isocontextualization) write_all("vm_image.vdi", "disk image\n");
        if (vm.job.enable_isocontextualization) write_all("vm_isocontext.iso", "iso image\n");
        if (vm.job.enable_cache_disk) write_all("vm_cache.vdi", "cache disk\n");
    }

private:
    std::string saved_path, saved_home;
    bool had_home = false;
};

// --- VM creation, start and final clean-up for each kind of job --------------

class StandInJobTest : public StandInTest, public testing::WithParamInterface<JOB_CASE> {};

TEST_P(StandInJobTest, IssuesExactlyTheJobsCommandLines) {
    const JOB_CASE& c = GetParam();
    use_task_file(c.features);
    if (*c.faults) set_faults(c.faults);
    vboxmanage::VBOX_VM vm(standin_surroundings());
    prepare(vm, c.job_xml);
    if (HasFatalFailure()) return;

    begin_segment();
    testing::internal::CaptureStderr();
    int initialized = vm.initialize();
    int started = vm.run(false, no_stop_requested);
    if (started == 0) {
        vm.poll(false);  // as the monitoring loop does: the VM is seen online
        vm.cleanup();
    }
    std::string log = testing::internal::GetCapturedStderr();

    ASSERT_EQ(initialized, 0) << log;
    EXPECT_EQ(started, c.create_result) << log;
    set_value("web", std::to_string(vm.job.pf_host_port));
    set_value("rdp", std::to_string(vm.remote_desktop_port));
    expect_commands(INITIALIZE + c.commands);
    if (started == 0) {
        EXPECT_FALSE(exists("vm_image.vdi") || exists("vm_cache.vdi") || exists("vm_isocontext.iso") ||
                     exists("vm_floppy.img"))
            << "the final clean-up deletes the media";
        EXPECT_EQ(standin("list vms"), "");
    }
    if (vm.job.enable_network && vm.job.pf_guest_port) {
        EXPECT_GT(vm.job.pf_host_port, 0) << "a free port is chosen for the web graphics page";
    }
    if (vm.job.enable_remotedesktop) {
        EXPECT_EQ(vm.remote_desktop_port != 0, !*c.faults) << "a port only with the extension pack";
    }
}

const JOB_CASE JOB_CASES[] = {
    {"NatWithPortForwardsAndWebGraphicsPort",
     "<os_name>Linux26_64</os_name>\n<enable_network/>\n<pf_guest_port>80</pf_guest_port>\n"
     "<port_forward><host_port>8000</host_port><guest_port>8080</guest_port><nports>2</nports></port_forward>\n"
     "<port_forward><host_port>2222</host_port><guest_port>22</guest_port><is_remote>1</is_remote></port_forward>",
     "fpu vme vmx sse2", "", 0,
     NOT_REGISTERED + MACHINE + NAT + CABLE_ON + DEVICES_OFF + IDE_CONTROLLER + DISK_AND_ADDITIONS + BANDWIDTH +
         CMDS{
             "modifyvm \"{vm}\" --natpf1 \",tcp,127.0.0.1,8000,,8080\"",
             "modifyvm \"{vm}\" --natpf1 \",tcp,127.0.0.1,8001,,8081\"",
             "modifyvm \"{vm}\" --natpf1 \",tcp,,2222,,22\"",
             "modifyvm \"{vm}\" --natpf1 \",tcp,127.0.0.1,{web},,80\"",
         } +
         START + POLL_AND_POWEROFF + DEREGISTER + UNREGISTER + DELETE_DISK},
    {"BridgedNetwork", "<os_name>Linux26</os_name>\n<enable_network/>\n<network_bridged_mode/>",
     "fpu vme vmx sse2", "bridgedifs en7,en8", 0,
     NOT_REGISTERED + MACHINE +
         CMDS{
             "modifyvm \"{vm}\" --nic1 bridged --cableconnected1 off",
             "list bridgedifs",
             "modifyvm \"{vm}\" --bridgeadapter1 \"en7\"",
         } +
         CABLE_ON + DEVICES_OFF + IDE_CONTROLLER + DISK_AND_ADDITIONS + BANDWIDTH + START + POLL_AND_POWEROFF +
         DEREGISTER + UNREGISTER + DELETE_DISK},
    {"SharedDirectory", "<os_name>Linux26</os_name>\n<enable_shared_directory/>", "fpu vme vmx sse2", "", 0,
     NOT_REGISTERED + MACHINE + NAT + CABLE_OFF + DEVICES_OFF + IDE_CONTROLLER + DISK_AND_ADDITIONS + BANDWIDTH +
         CMDS{"sharedfolder add \"{vm}\" --name \"shared\" --hostpath \"{slot}/shared\""} + START +
         POLL_AND_POWEROFF + DEREGISTER + UNREGISTER + DELETE_DISK},
    {"Floppy", "<os_name>Linux26</os_name>\n<enable_floppyio/>", "fpu vme vmx sse2", "", 0,
     NOT_REGISTERED + MACHINE + NAT + CABLE_OFF + DEVICES_OFF + IDE_CONTROLLER +
         CMDS{"storagectl \"{vm}\" --name \"Floppy Controller\" --add floppy"} + DISK_AND_ADDITIONS +
         CMDS{"storageattach \"{vm}\" --storagectl \"Floppy Controller\" --port 0 --device 0 "
              "--medium \"{slot}/vm_floppy.img\""} +
         BANDWIDTH + START + POLL_AND_POWEROFF + DEREGISTER +
         CMDS{"storagectl \"{vm}\" --name \"Floppy Controller\" --remove"} + UNREGISTER + DELETE_DISK +
         CMDS{"closemedium floppy \"{slot}/vm_floppy.img\" --delete"}},
    // The server takes no authentication, so it listens on the loopback
    // address only, where the client announces it.
    {"RemoteDesktop", "<os_name>Linux26</os_name>\n<enable_remotedesktop/>", "fpu vme vmx sse2", "", 0,
     NOT_REGISTERED + MACHINE + NAT + CABLE_OFF + DEVICES_OFF + IDE_CONTROLLER + DISK_AND_ADDITIONS + BANDWIDTH +
         CMDS{"list extpacks",
              "modifyvm \"{vm}\" --vrde on --vrdeextpack default --vrdeauthlibrary default --vrdeauthtype null "
              "--vrdeport {rdp} --vrdeaddress 127.0.0.1"} +
         START + POLL_AND_POWEROFF + DEREGISTER + UNREGISTER + DELETE_DISK},
    {"RemoteDesktopWithoutExtensionPack", "<os_name>Linux26</os_name>\n<enable_remotedesktop/>",
     "fpu vme vmx sse2", "extpacks none", 0,
     NOT_REGISTERED + MACHINE + NAT + CABLE_OFF + DEVICES_OFF + IDE_CONTROLLER + DISK_AND_ADDITIONS + BANDWIDTH +
         CMDS{"list extpacks"} + START + POLL_AND_POWEROFF + DEREGISTER + UNREGISTER + DELETE_DISK},
    {"IsoContextualisationWithCacheDisk",
     "<os_name>Linux26</os_name>\n<enable_isocontextualization/>\n<enable_cache_disk/>", "fpu vme vmx sse2", "", 0,
     NOT_REGISTERED + CMDS{failing("showhdinfo \"{slot}/vm_cache.vdi\"")} + MACHINE + NAT + CABLE_OFF +
         DEVICES_OFF +
         CMDS{
             "storagectl \"{vm}\" --name \"Hard Disk Controller\" --add \"sata\" --controller \"IntelAHCI\" "
             "--hostiocache off --portcount 3",
             "storageattach \"{vm}\" --storagectl \"Hard Disk Controller\" --port 0 --device 0 --type dvddrive "
             "--medium \"{slot}/vm_isocontext.iso\"",
             "storageattach \"{vm}\" --storagectl \"Hard Disk Controller\" --port 2 --device 0 --type dvddrive "
             "--medium \"{additions}\"",
             "storageattach \"{vm}\" --storagectl \"Hard Disk Controller\" --port 1 --device 0 --type hdd "
             "--setuuid \"\" --medium \"{slot}/vm_cache.vdi\"",
         } +
         BANDWIDTH + START + POLL_AND_POWEROFF + DEREGISTER + UNREGISTER +
         CMDS{"closemedium dvd \"{slot}/vm_isocontext.iso\" --delete",
              "closemedium disk \"{slot}/vm_cache.vdi\" --delete"}},
    {"HostWithoutHardwareVirtualisation", "<os_name>Linux26</os_name>", "fpu vme sse2", "", 0,
     NOT_REGISTERED + MACHINE + NAT + CABLE_OFF + DEVICES_OFF + CMDS{"modifyvm \"{vm}\" --hwvirtex off"} +
         IDE_CONTROLLER + DISK_AND_ADDITIONS + BANDWIDTH + START + POLL_AND_POWEROFF + DEREGISTER + UNREGISTER +
         DELETE_DISK},
    // VirtualBox's own refusal to power up, printed on standard error.
    {"HardwareVirtualisationDisabledInFirmware", "<os_name>Linux26</os_name>", "fpu vme vmx sse2",
     "powerup_fail VT-x is disabled in the BIOS for all CPU modes (VERR_VMX_MSR_ALL_VMX_DISABLED)",
     int(0x80004005u),
     NOT_REGISTERED + MACHINE + NAT + CABLE_OFF + DEVICES_OFF + IDE_CONTROLLER + DISK_AND_ADDITIONS + BANDWIDTH +
         CMDS{state_query(), failing("startvm \"{vm}\" --type headless")}},
    // A session lock held by another program for two attempts: the step is
    // run again until it goes through.
    {"SessionLockedForTwoAttempts", "<os_name>Linux26</os_name>", "fpu vme vmx sse2",
     "fail count=2 code=0x80BB0007 modifyvm --memory", 0,
     NOT_REGISTERED +
         CMDS{
             "createvm --name \"{vm}\" --basefolder \"{slot}\" --ostype \"{os}\" --register",
             "modifyvm \"{vm}\" --description \"result_1\"",
             failing("modifyvm \"{vm}\" --memory 256"),
             failing("modifyvm \"{vm}\" --memory 256"),
             "modifyvm \"{vm}\" --memory 256",
             "modifyvm \"{vm}\" --cpus 2",
             "modifyvm \"{vm}\" --acpi on --ioapic on",
             "modifyvm \"{vm}\" --boot1 disk --boot2 dvd --boot3 none --boot4 none",
         } +
         NAT + CABLE_OFF + DEVICES_OFF + IDE_CONTROLLER + DISK_AND_ADDITIONS + BANDWIDTH + START +
         POLL_AND_POWEROFF + DEREGISTER + UNREGISTER + DELETE_DISK},
    {"SixtyFourBitGuestOnHostWithoutHardwareVirtualisation", "<os_name>Linux26_64</os_name>", "fpu vme sse2", "",
     -178, NOT_REGISTERED + MACHINE + NAT + CABLE_OFF + DEVICES_OFF},
};

INSTANTIATE_TEST_SUITE_P(Jobs, StandInJobTest, testing::ValuesIn(JOB_CASES),
                         [](const testing::TestParamInfo<JOB_CASE>& info) { return std::string(info.param.name); });

// --- Stale VMs of earlier runs -----------------------------------------------

// An earlier run's VM, still registered under another name and built by the
// stand-in directly; what `run` must remove before it creates the new VM.
struct STALE_CASE {
    const char* name;
    std::vector<const char*> earlier;  // stand-in commands that leave the earlier VM behind
    CMDS removal;                      // after the two disk queries, before createvm
    bool earlier_vm_remains;           // the earlier VM is still registered afterwards
};

void PrintTo(const STALE_CASE& c, std::ostream* os) { *os << c.name; }

const char* const EARLIER_VM[] = {
    "createvm --name kovra_earlier --basefolder {slot} --ostype Linux26 --register --uuid {old}",
    "storagectl kovra_earlier --name 'Hard Disk Controller' --add ide --controller PIIX4",
    "storageattach kovra_earlier --storagectl 'Hard Disk Controller' --port 0 --device 0 --type hdd "
    "--medium {slot}/vm_image.vdi",
    "bandwidthctl kovra_earlier add kovra_earlier_net --type network --limit 1024G",
};

class StandInStaleTest : public StandInTest, public testing::WithParamInterface<STALE_CASE> {};

TEST_P(StandInStaleTest, RunRemovesWhatHoldsTheDiskImageAndCreatesTheVm) {
    const STALE_CASE& c = GetParam();
    use_task_file("fpu vme vmx sse2");
    vboxmanage::VBOX_VM vm(standin_surroundings());
    prepare(vm, "<os_name>Linux26</os_name>");
    if (HasFatalFailure()) return;
    set_value("old", "6a1c2e3f-0000-4000-8000-00000000e001");
    for (const char* command : c.earlier) {
        std::string out = standin(fill(command, values));
        ASSERT_EQ(out.find("error"), std::string::npos) << command << "\n" << out;
    }

    testing::internal::CaptureStderr();
    int initialized = vm.initialize();
    begin_segment();
    int started = vm.run(false, no_stop_requested);
    std::string log = testing::internal::GetCapturedStderr();

    ASSERT_EQ(initialized, 0) << log;
    EXPECT_EQ(started, 0) << log;
    expect_commands(CMDS{failing("showvminfo \"{vm}\" --machinereadable"), "showhdinfo \"{slot}/vm_image.vdi\"",
                         "showhdinfo \"{slot}/vm_image.vdi\""} +
                    c.removal + MACHINE + NAT + CABLE_OFF + DEVICES_OFF + IDE_CONTROLLER + DISK_AND_ADDITIONS +
                    BANDWIDTH + START);
    EXPECT_TRUE(exists("vm_image.vdi")) << "a stale VM's removal keeps the image for the new VM";
    std::string vms = standin("list vms");
    EXPECT_NE(vms.find("\"" + VM + "\""), std::string::npos) << vms;
    EXPECT_EQ(vms.find("\"kovra_earlier\"") != std::string::npos, c.earlier_vm_remains) << vms;
}

const STALE_CASE STALE_CASES[] = {
    // The earlier VM goes under its UUID. Its bandwidth group is named after
    // the VM's name, not its UUID, so that removal fails quietly; the group
    // goes with the VM.
    {"DiskImageAttachedToAnEarlierVm",
     {EARLIER_VM[0], EARLIER_VM[1], EARLIER_VM[2], EARLIER_VM[3]},
     {failing("snapshot \"{old}\" list"), failing("bandwidthctl \"{old}\" remove \"{old}_net\""),
      "storagectl \"{old}\" --name \"Hard Disk Controller\" --remove", "unregistervm \"{old}\" --delete",
      "closemedium disk \"{slot}/vm_image.vdi\""},
     false},
    // Known to VirtualBox but used by no VM: only closed, the file stays.
    {"DiskImageKnownButUnused",
     {EARLIER_VM[0], EARLIER_VM[1], EARLIER_VM[2],
      "storageattach kovra_earlier --storagectl 'Hard Disk Controller' --port 0 --device 0 --medium none"},
     {"closemedium disk \"{slot}/vm_image.vdi\""},
     true},
};

INSTANTIATE_TEST_SUITE_P(Stale, StandInStaleTest, testing::ValuesIn(STALE_CASES),
                         [](const testing::TestParamInfo<STALE_CASE>& info) { return std::string(info.param.name); });

// --- Snapshots -----------------------------------------------------------------

class StandInSnapshotTest : public StandInTest {
protected:
    // The UUID of the snapshot `name` of the VM, as the stand-in lists it.
    std::string snapshot_uuid(const std::string& name) {
        std::string list = standin("snapshot " + VM + " list");
        std::string marker = "Name: " + name + " (UUID: ";
        size_t at = list.find(marker);
        if (at == std::string::npos) return "";
        at += marker.size();
        return list.substr(at, list.find(')', at) - at);
    }
};

// Two snapshots left by a checkpoint that crashed before its clean-up; the
// next checkpoint deletes both, the lower listed first. A restarted task
// restores the current one; the final clean-up deletes every snapshot, bottom
// line first, the current one included.
TEST_F(StandInSnapshotTest, CheckpointRestoreAndFinalCleanUpInOrder) {
    use_task_file("fpu vme vmx sse2");
    vboxmanage::VBOX_VM vm(standin_surroundings());
    prepare(vm, "<os_name>Linux26</os_name>");
    if (HasFatalFailure()) return;
    testing::internal::CaptureStderr();
    ASSERT_EQ(vm.initialize(), 0);
    ASSERT_EQ(vm.run(false, no_stop_requested), 0);
    vm.poll(false);
    standin("snapshot " + VM + " take kovra_100");
    standin("snapshot " + VM + " take kovra_200");
    set_value("uuid100", snapshot_uuid("kovra_100"));
    set_value("uuid200", snapshot_uuid("kovra_200"));

    begin_segment();
    int checkpoint = vm.create_snapshot(987.6);
    expect_commands({
        "controlvm \"{vm}\" pause",
        "snapshot \"{vm}\" take kovra_987",
        "controlvm \"{vm}\" resume",
        state_query(),
        "snapshot \"{vm}\" list",
        "snapshot \"{vm}\" delete \"{uuid200}\"",
        "snapshot \"{vm}\" delete \"{uuid100}\"",
    });
    set_value("uuid987", snapshot_uuid("kovra_987"));
    std::string after_checkpoint = standin("snapshot " + VM + " list");

    // The task restarts: a new process, a new VM object, the same VM.
    vm.poweroff();
    vboxmanage::VBOX_VM restarted(standin_surroundings());
    prepare(restarted, "<os_name>Linux26</os_name>");
    begin_segment();
    int restored = restarted.initialize() || restarted.run(true, no_stop_requested);
    expect_commands(INITIALIZE + CMDS{"showvminfo \"{vm}\" --machinereadable", state_query(),
                                      "snapshot \"{vm}\" restorecurrent", "startvm \"{vm}\" --type headless"});

    standin("snapshot " + VM + " take kovra_1500");
    set_value("uuid1500", snapshot_uuid("kovra_1500"));
    begin_segment();
    restarted.poll(false);
    restarted.cleanup();
    std::string log = testing::internal::GetCapturedStderr();
    expect_commands(POLL_AND_POWEROFF +
                    CMDS{"snapshot \"{vm}\" list", "snapshot \"{vm}\" delete \"{uuid1500}\"",
                         "snapshot \"{vm}\" delete \"{uuid987}\"", "bandwidthctl \"{vm}\" remove \"{vm}_net\"",
                         "storagectl \"{vm}\" --name \"Hard Disk Controller\" --remove"} +
                    UNREGISTER + DELETE_DISK);

    EXPECT_EQ(checkpoint, 0) << log;
    EXPECT_EQ(restored, 0) << log;
    EXPECT_EQ(after_checkpoint.find("kovra_100"), std::string::npos) << after_checkpoint;
    EXPECT_EQ(after_checkpoint.find("kovra_200"), std::string::npos) << after_checkpoint;
    EXPECT_NE(after_checkpoint.find("kovra_987"), std::string::npos) << after_checkpoint;
    EXPECT_EQ(standin("list vms"), "");
}
