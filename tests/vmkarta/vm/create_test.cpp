// VM creation: the exact VBoxManage command lines in order for the main
// configurations, the branches of networking, acceleration, storage, floppy,
// port forwarding, remote desktop and shared folder, the failure codes, and
// hostile job values that must stay literal arguments.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_ipc.h"
#include "fake_vboxmanage_runner.h"
#include "kovra_api.h"
#include "runner_arguments.h"
#include "vm/names.h"
#include "vm/vboxmanage.h"

namespace {

// Runs create_vm() against a fake VBoxManage runner and compares the command lines it records, the
// returned code and the text written to stderr. The fixture fills a VBOX_VM with a plain job; a
// test then changes job fields, or scripts the fake's answers with on(), before it calls
// create_vm(). Tests that loop over a table replace the fake or clear its commands before each
// row, because recorded commands would otherwise pile up between builds. Since create_vm() also
// writes to the VM object (name, ports, floppy), some tests read those fields back and others
// build a new VM for each row.
const char* const VM = "kovra_0123456789abcdef";
// The trailing space is part of the constant, so an option can be appended directly: Q + "--usb
// off" gives the quoted name, one space and the switch. The comparisons are exact text, so a lost
// or doubled space fails them.
const std::string Q = "\"kovra_0123456789abcdef\" ";  // the VM as it follows a command word
const std::string VBM = "VBoxManage -q ";

// What the task file tells VM creation.
struct TASK {
    // The defaults describe a host that has the word vmx and a client with no earlier failure, so
    // a build with this task issues no --hwvirtex command. Tests that need another outcome
    // override single fields.
    int major = 7, minor = 4, release = 0;
    const char* features = "fpu vme vmx sse2";
    bool vm_extensions_disabled = false;
};

// What the driver tells VM control of such a task.
VM_TASK_CONTEXT task_context(const TASK& t) {
    APP_INIT_DATA aid;
    // Slot 3 is what the default job test later expects in the log as "slot#3".
    aid.slot = 3;
    aid.major_version = t.major;
    aid.minor_version = t.minor;
    aid.release = t.release;
    // snprintf bounds the copy by the size of the destination array, so an overlong feature list
    // would be cut and still end in a null.
    snprintf(aid.host_info.p_features, sizeof(aid.host_info.p_features), "%s", t.features);
    aid.vm_extensions_disabled = t.vm_extensions_disabled;
    return vm_task_context(aid);
}

// True when `run` appears in `all` as consecutive entries.
bool has_run(const std::vector<std::string>& all, const std::vector<std::string>& run) {
    if (run.size() > all.size()) return false;
    // Adding run.size() on the left avoids a subtraction of unsigned sizes, which would wrap if
    // the run were the longer one.
    for (size_t i = 0; i + run.size() <= all.size(); i++) {
        bool same = true;
        for (size_t j = 0; j < run.size() && same; j++) same = all[i + j] == run[j];
        if (same) return true;
    }
    return false;
}

// Used only as the failure message, to print the recorded commands one per line.
std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += "  " + l + "\n";
    return s;
}

// Holds one VM ready for a plain disk job with NAT and the network off. The task, meaning host
// features and client version, is set in SetUp() and not in configure(), so a test that builds its
// own VBOX_VM gets the names and settings from configure() but must set the task itself if
// acceleration matters to it.
class CreateVmTest : public VboxSlotTest {
protected:
    vboxmanage::VBOX_VM vm{surroundings};

    void SetUp() override {
        // The base class prepares the slot and the fake first; the VM is configured on top of
        // that.
        VboxSlotTest::SetUp();
        vm.task = task_context(TASK());
        configure(vm);
    }
    // The names and settings the job driver gives a plain job.
    static void configure(vboxmanage::VBOX_VM& v) {
        v.vm_base_name = VM;
        // A name from an earlier run. create_vm() has to replace it with vm_base_name, which the
        // default job test checks afterwards.
        v.vm_name = "left over";
        v.vm_description = "result_1";
        v.job.os_name = "Linux26";
        // The fraction shows that the size is truncated and not rounded: 2048.7 must appear as
        // "--memory 2048" and as "2048MB" in the log, not as 2049.
        v.job.memory_size_mb = 2048.7;
        v.cpu_count = "2";
        v.disk_image_name = "vm_image.vdi";
        // The version answer decides which options are used. With 5.2.8 the SATA port option is
        // --portcount and a bandwidth group is added; the row with 4.1.18 replaces this value to
        // get the other branch.
        v.virtualbox = capabilities_from_version_answer("5.2.8r121009");
    }
    // The medium piece of a slot file.
    std::string medium(const std::string& name) const {
        return "--medium \"" + slot_dir + "/" + name + "\"";
    }
    // The commands from the device switches to the bandwidth group of a
    // build with the default NAT network off.
    std::vector<std::string> device_switches() const {
        // These six follow the network setup and come before the acceleration step and the storage
        // controllers. Their order matters, as the default job test compares the whole list.
        return {
            VBM + "modifyvm " + Q + "--usb off",
            VBM + "modifyvm " + Q + "--uart1 off --uart2 off",
            VBM + "modifyvm " + Q + "--lpt1 off --lpt2 off",
            VBM + "modifyvm " + Q + "--audio none",
            VBM + "modifyvm " + Q + "--clipboard disabled",
            VBM + "modifyvm " + Q + "--draganddrop disabled",
        };
    }
};

TEST_F(CreateVmTest, DefaultJobIssuesEveryStepInOrder) {
    // Google Test allows one stderr capture at a time, so each CaptureStderr() needs its
    // GetCapturedStderr() before the next one starts, even where the text is thrown away.
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.create_vm(), 0);
    std::string log = testing::internal::GetCapturedStderr();

    // --cableconnected1 off appears twice on purpose: once together with the choice of NAT, and
    // again as the separate step that turns network access off because the job does not enable it.
    std::vector<std::string> expected = {
        VBM + "createvm --name \"" + VM + "\" --basefolder \"" + slot_dir +
            "\" --ostype \"Linux26\" --register",
        VBM + "modifyvm " + Q + "--description \"result_1\"",
        VBM + "modifyvm " + Q + "--memory 2048",
        VBM + "modifyvm " + Q + "--cpus 2",
        VBM + "modifyvm " + Q + "--acpi on --ioapic on",
        VBM + "modifyvm " + Q + "--boot1 disk --boot2 dvd --boot3 none --boot4 none",
        VBM + "modifyvm " + Q + "--nic1 nat --natdnsproxy1 on --cableconnected1 off",
        VBM + "modifyvm " + Q + "--cableconnected1 off",
    };
    for (const std::string& c : device_switches()) expected.push_back(c);
    expected.push_back(VBM + "storagectl " + Q +
                       "--name \"Hard Disk Controller\" --add \"ide\" --controller \"PIIX4\"");
    // The disk goes on port 0 of an IDE controller, and --setuuid "" comes before the medium.
    // Without ISO contextualization the controller gets neither --hostiocache nor a port count.
    expected.push_back(VBM + "storageattach " + Q +
                       "--storagectl \"Hard Disk Controller\" --port 0 --device 0 --type hdd "
                       "--setuuid \"\" " + medium("vm_image.vdi"));
    // With no forwards, remote desktop or shared folder in the job, the bandwidth group is the
    // last command. Other tests rely on this when they look at the end of the list.
    expected.push_back(VBM + "bandwidthctl " + Q + "add \"" + VM +
                       "_net\" --type network --limit 1024G");
    // Comparing whole vectors catches a missing, extra or reordered command, which the partial
    // checks in the later tests cannot do.
    EXPECT_EQ(fake.commands, expected) << joined(fake.commands);
    EXPECT_EQ(vm.vm_name, VM);
    EXPECT_EQ(vm.floppy, nullptr);

    // Only the presence of these lines is checked, not their order in the log.
    for (const char* line :
         {"Create VM. (kovra_0123456789abcdef, slot#3)\n", "Setting Memory Size for VM. (2048MB)\n",
          "Setting CPU Count for VM. (2)\n", "Setting Network Configuration for NAT.\n",
          "Disabling VM Network Access.\n", "Disabling Drag and Drop Support for VM.\n",
          "Adding storage controller(s) to VM.\n",
          "Adding virtual disk drive to VM. (vm_image.vdi)\n",
          "Adding network bandwidth throttle group to VM. (Defaulting to 1024GB)\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    // The default acceleration settings need no change.
    EXPECT_EQ(log.find("hardware acceleration"), std::string::npos) << log;
}

// Each configuration yields its commands as one uninterrupted run, and none
// of the commands it must not issue.
TEST_F(CreateVmTest, ConfigurationsComposeTheirCommands) {
    const std::string HDC = "--storagectl \"Hard Disk Controller\" ";
    // One row: setup changes a configured VM and may script answers, run returns the commands
    // expected back to back, and absent lists pieces that must not occur in any recorded command.
    // The rows do not set a task, so none of the runs reaches across the place between drag and
    // drop and the storage controller, where an acceleration command could stand.
    struct CASE {
        const char* name;
        std::function<void(vboxmanage::VBOX_VM&, FAKE_VBOXMANAGE_RUNNER&)> setup;
        std::function<std::vector<std::string>(const std::string& slot)> run;
        std::vector<const char*> absent;
    };
    std::vector<CASE> cases = {
        {"bridged, network on",
         [](vboxmanage::VBOX_VM& v, FAKE_VBOXMANAGE_RUNNER& f) {
             v.job.network_bridged_mode = true;
             v.job.enable_network = true;
             // Two interfaces are offered and the first must win. Its name is the rest of the line
             // after "Name:" without the padding, so the inner colon and parentheses stay: "en0:
             // Wi-Fi (AirPort)".
             f.on("list bridgedifs", "Name:            en0: Wi-Fi (AirPort)\nGUID: 30386e65\n"
                                     "\nName:            en1: Thunderbolt 1\n");
         },
         [&](const std::string&) {
             // The cable is off while the adapter is chosen and is switched on only after the
             // bridge has its interface. The run starts at the boot order and ends at the USB
             // switch, so it covers the whole network setup.
             return std::vector<std::string>{
                 VBM + "modifyvm " + Q + "--boot1 disk --boot2 dvd --boot3 none --boot4 none",
                 VBM + "modifyvm " + Q + "--nic1 bridged --cableconnected1 off",
                 VBM + "list bridgedifs",
                 VBM + "modifyvm " + Q + "--bridgeadapter1 \"en0: Wi-Fi (AirPort)\"",
                 VBM + "modifyvm " + Q + "--cableconnected1 on",
                 VBM + "modifyvm " + Q + "--usb off"};
         },
         {"--nic1 nat", "--natpf1"}},
        {"bridged without a bridgeable interface",
         [](vboxmanage::VBOX_VM& v, FAKE_VBOXMANAGE_RUNNER&) { v.job.network_bridged_mode = true; },
         [&](const std::string&) {
             // No answer is scripted, so no interface is found. The adapter is then set to an
             // empty name and the build still returns 0.
             return std::vector<std::string>{
                 VBM + "list bridgedifs",
                 VBM + "modifyvm " + Q + "--bridgeadapter1 \"\"",
                 VBM + "modifyvm " + Q + "--cableconnected1 off"};
         },
         {}},
        {"NAT with the job's forwards and the web graphics rule last",
         [](vboxmanage::VBOX_VM& v, FAKE_VBOXMANAGE_RUNNER&) {
             v.job.enable_network = true;
             VBOX_PORT_FORWARD local, remote;
             local.host_port = 8000;
             local.guest_port = 80;
             remote.host_port = 2222;
             remote.guest_port = 22;
             remote.is_remote = true;
             v.job.port_forwards = {local, remote};
             // A guest port set here adds one more rule after the job's own forwards. The host
             // port is already given, so 50123 must be used as it is; a separate test covers the
             // case where it is 0.
             v.job.pf_guest_port = 8080;
             v.job.pf_host_port = 50123;
         },
         [&](const std::string&) {
             // Starting at the bandwidth group shows that forwarding is set up after storage and
             // bandwidth, with the rules in the order of the job's list.
             return std::vector<std::string>{
                 VBM + "bandwidthctl " + Q + "add \"" + VM + "_net\" --type network --limit 1024G",
                 VBM + "modifyvm " + Q + "--natpf1 \",tcp,127.0.0.1,8000,,80\"",
                 VBM + "modifyvm " + Q + "--natpf1 \",tcp,,2222,,22\"",
                 VBM + "modifyvm " + Q + "--natpf1 \",tcp,127.0.0.1,50123,,8080\""};
         },
         {}},
        {"network off: no forwarding at all",
         [](vboxmanage::VBOX_VM& v, FAKE_VBOXMANAGE_RUNNER&) {
             // Both sources of rules are filled, a listed forward and the web graphics port, yet
             // neither may produce --natpf1 while enable_network is unset.
             VBOX_PORT_FORWARD pf;
             pf.host_port = 8000;
             pf.guest_port = 80;
             v.job.port_forwards = {pf};
             v.job.pf_guest_port = 8080;
         },
         [&](const std::string&) {
             return std::vector<std::string>{VBM + "modifyvm " + Q + "--cableconnected1 off"};
         },
         {"--natpf1"}},
        {"ISO with the default controller: SATA, guest additions, cache disk",
         [](vboxmanage::VBOX_VM& v, FAKE_VBOXMANAGE_RUNNER&) {
             // The three media use fixed ports: ISO on 0, cache disk on 1, guest additions on 2,
             // which is why the port count is 3. The additions are attached before the cache disk,
             // so the commands name ports 0, 2, 1. The configured vm_image.vdi must not be
             // attached in this mode.
             v.job.enable_isocontextualization = true;
             v.job.enable_cache_disk = true;
             v.iso_image_name = "vm_isocontext.iso";
             v.cache_disk_name = "vm_cache.vdi";
             v.virtualbox_guest_additions = "/Applications/VBoxGuestAdditions.iso";
         },
         [&](const std::string&) {
             return std::vector<std::string>{
                 VBM + "storagectl " + Q + "--name \"Hard Disk Controller\" --add \"sata\" "
                                           "--controller \"IntelAHCI\" --hostiocache off --portcount 3",
                 VBM + "storageattach " + Q + HDC + "--port 0 --device 0 --type dvddrive " +
                     medium("vm_isocontext.iso"),
                 VBM + "storageattach " + Q + HDC +
                     "--port 2 --device 0 --type dvddrive "
                     "--medium \"/Applications/VBoxGuestAdditions.iso\"",
                 VBM + "storageattach " + Q + HDC + "--port 1 --device 0 --type hdd --setuuid \"\" " +
                     medium("vm_cache.vdi"),
                 VBM + "bandwidthctl " + Q + "add \"" + VM + "_net\" --type network --limit 1024G"};
         },
         {"vm_image.vdi"}},
        {"ISO on old VirtualBox: the old port count option, no bandwidth group",
         [](vboxmanage::VBOX_VM& v, FAKE_VBOXMANAGE_RUNNER&) {
             // There are no additions and no cache disk here, so ports 1 and 2 stay unused
             // although three are still requested. The run ends with the ISO because no bandwidth
             // group may follow on 4.1.18.
             v.job.enable_isocontextualization = true;
             v.iso_image_name = "vm_isocontext.iso";
             v.virtualbox = capabilities_from_version_answer("4.1.18r78361");
         },
         [&](const std::string&) {
             return std::vector<std::string>{
                 VBM + "storagectl " + Q + "--name \"Hard Disk Controller\" --add \"sata\" "
                                           "--controller \"IntelAHCI\" --hostiocache off --sataportcount 3",
                 VBM + "storageattach " + Q + HDC + "--port 0 --device 0 --type dvddrive " +
                     medium("vm_isocontext.iso")};
         },
         {"bandwidthctl", "--port 1", "--port 2"}},
        {"ISO with the job's own controller",
         [](vboxmanage::VBOX_VM& v, FAKE_VBOXMANAGE_RUNNER&) {
             // Type and model are taken from the job. The host cache is still switched off, but no
             // port count is given; the absent piece "portcount" would also match inside
             // --sataportcount, so one entry rules out both spellings.
             v.job.enable_isocontextualization = true;
             v.iso_image_name = "vm_isocontext.iso";
             v.job.vm_disk_controller_type = "scsi";
             v.job.vm_disk_controller_model = "LsiLogic";
         },
         [&](const std::string&) {
             return std::vector<std::string>{
                 VBM + "storagectl " + Q + "--name \"Hard Disk Controller\" --add \"scsi\" "
                                           "--controller \"LsiLogic\" --hostiocache off",
                 VBM + "storageattach " + Q + HDC + "--port 0 --device 0 --type dvddrive " +
                     medium("vm_isocontext.iso")};
         },
         {"portcount"}},
        {"disk with guest additions",
         [](vboxmanage::VBOX_VM& v, FAKE_VBOXMANAGE_RUNNER&) {
             // On the IDE controller of a disk job the additions go on port 1, unlike port 2 in
             // ISO mode.
             v.virtualbox_guest_additions = "/Applications/VBoxGuestAdditions.iso";
         },
         [&](const std::string&) {
             return std::vector<std::string>{
                 VBM + "storageattach " + Q + HDC + "--port 0 --device 0 --type hdd --setuuid \"\" " +
                     medium("vm_image.vdi"),
                 VBM + "storageattach " + Q + HDC +
                     "--port 1 --device 0 --type dvddrive "
                     "--medium \"/Applications/VBoxGuestAdditions.iso\""};
         },
         {"--hostiocache"}},
        {"floppy channel",
         [](vboxmanage::VBOX_VM& v, FAKE_VBOXMANAGE_RUNNER&) {
             // Both controllers are added before any medium is attached, and the hard disk is
             // attached before the floppy. The test of a failing floppy image depends on this
             // order.
             v.job.enable_floppyio = true;
             v.floppy_image_name = "vm_floppy_3.img";
         },
         [&](const std::string&) {
             return std::vector<std::string>{
                 VBM + "storagectl " + Q +
                     "--name \"Hard Disk Controller\" --add \"ide\" --controller \"PIIX4\"",
                 VBM + "storagectl " + Q + "--name \"Floppy Controller\" --add floppy",
                 VBM + "storageattach " + Q + HDC + "--port 0 --device 0 --type hdd --setuuid \"\" " +
                     medium("vm_image.vdi"),
                 VBM + "storageattach " + Q +
                     "--storagectl \"Floppy Controller\" --port 0 --device 0 " +
                     medium("vm_floppy_3.img"),
                 VBM + "bandwidthctl " + Q + "add \"" + VM + "_net\" --type network --limit 1024G"};
         },
         {}},
        {"remote desktop without the extension pack",
         [](vboxmanage::VBOX_VM& v, FAKE_VBOXMANAGE_RUNNER& f) {
             // A missing extension pack is not an error: the pack list is asked for, no --vrde
             // option follows and the build still returns 0.
             v.job.enable_remotedesktop = true;
             f.on("list extpacks", "Extension Packs: 0\n");
         },
         [&](const std::string&) {
             return std::vector<std::string>{
                 VBM + "bandwidthctl " + Q + "add \"" + VM + "_net\" --type network --limit 1024G",
                 VBM + "list extpacks"};
         },
         {"--vrde"}},
        {"shared directory",
         [](vboxmanage::VBOX_VM& v, FAKE_VBOXMANAGE_RUNNER&) { v.job.enable_shared_directory = true; },
         [&](const std::string& slot) {
             // The host path is the "shared" directory inside the slot, so this row needs the slot
             // path passed to run.
             return std::vector<std::string>{
                 VBM + "bandwidthctl " + Q + "add \"" + VM + "_net\" --type network --limit 1024G",
                 VBM + "sharedfolder add " + Q + "--name \"shared\" --hostpath \"" + slot +
                     "/shared\""};
         },
         {}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigning a new runner drops the recorded commands and also the answers scripted by the
        // row before.
        fake = FAKE_VBOXMANAGE_RUNNER();
        // A new VM for each row, because create_vm() changes the job it is given, for example by
        // appending the web graphics rule to port_forwards.
        vboxmanage::VBOX_VM v(surroundings);
        configure(v);
        c.setup(v, fake);
        testing::internal::CaptureStderr();
        EXPECT_EQ(v.create_vm(), 0);
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(has_run(fake.commands, c.run(slot_dir))) << joined(fake.commands);
        for (const char* piece : c.absent) EXPECT_EQ(fake.count(piece), 0) << piece;
    }
}

// With pf_host_port left unset, create_vm() picks a host port, stores it back in the job and
// appends a local rule for it to port_forwards. The number is not predictable, so the test reads
// it from the job and expects the same one in the rule, the command and the log.
TEST_F(CreateVmTest, WebGraphicsRuleGetsAFreeHostPortWhenNoneIsGiven) {
    vm.job.enable_network = true;
    vm.job.pf_guest_port = 80;
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.create_vm(), 0);
    std::string log = testing::internal::GetCapturedStderr();

    ASSERT_GT(vm.job.pf_host_port, 0);
    // An assertion and not an expectation, since the next lines index element 0.
    ASSERT_EQ(vm.job.port_forwards.size(), 1u);
    EXPECT_EQ(vm.job.port_forwards[0].host_port, vm.job.pf_host_port);
    EXPECT_EQ(vm.job.port_forwards[0].guest_port, 80);
    EXPECT_FALSE(vm.job.port_forwards[0].is_remote);
    std::string port = std::to_string(vm.job.pf_host_port);
    EXPECT_EQ(fake.commands.back(),
              VBM + "modifyvm " + Q + "--natpf1 \",tcp,127.0.0.1," + port + ",,80\"");
    EXPECT_NE(log.find("forwarding host port " + port + " to guest port 80\n"), std::string::npos);
}

TEST_F(CreateVmTest, RemoteDesktopListensOnLoopbackOnAFreshPort) {
    vm.job.enable_remotedesktop = true;
    // Starting from 0 proves that the positive port found afterwards was chosen by create_vm().
    vm.remote_desktop_port = 0;
    fake.on("list extpacks",
            "Extension Packs: 1\nPack no. 0:   Oracle VM VirtualBox Extension Pack\n"
            "Version:      5.2.8\nVRDE Module:  VBoxVRDP\nUsable:       true\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.create_vm(), 0);
    std::string log = testing::internal::GetCapturedStderr();

    ASSERT_GT(vm.remote_desktop_port, 0);
    // Guards the index size() - 2 below, which would wrap for a shorter list.
    ASSERT_GE(fake.commands.size(), 2u);
    EXPECT_EQ(fake.commands[fake.commands.size() - 2], VBM + "list extpacks");
    EXPECT_EQ(fake.commands.back(),
              VBM + "modifyvm " + Q +
                  "--vrde on --vrdeextpack default --vrdeauthlibrary default --vrdeauthtype null "
                  "--vrdeport " + std::to_string(vm.remote_desktop_port) +
                  " --vrdeaddress 127.0.0.1");
    EXPECT_NE(log.find("Enabling remote desktop for VM.\n"), std::string::npos);
    EXPECT_EQ(log.find("Required extension pack not installed"), std::string::npos);
}

// The pack is named anew from 7.1; from 7.2.6 the server is part of
// VirtualBox and the pack names no module for it.
TEST_F(CreateVmTest, RemoteDesktopOnEachRelease) {
    const std::string pack_7_1 =
        "Extension Packs: 1\nPack no. 0:   Oracle VirtualBox Extension Pack\nVersion:      7.1.4\n"
        "VRDE Module:  VBoxVRDP\nUsable:       true\n";
    // Same pack name as for 7.1, but the module field is empty. Paired with 7.2.4 this pack must
    // not enable remote desktop; from 7.2.6 on it makes no difference, because the list is not
    // asked for.
    const std::string pack_7_2_6 =
        "Extension Packs: 1\nPack no. 0:   Oracle VirtualBox Extension Pack\nVersion:      7.2.6\n"
        "VRDE Module:  \nUsable:       true\n";
    const std::string no_pack = "Extension Packs: 0\n";
    const char* const BUILT_IN = "Using the remote desktop server built into VirtualBox.\n";
    const char* const NOT_ENABLED = "Required extension pack not installed, remote desktop not enabled.\n";
    // The rows fix the boundary between 7.2.4 and 7.2.6. 7.3.0 checks that the version is compared
    // part by part: its last number 0 is below 6, but the higher minor number already makes it
    // newer.
    struct CASE {
        const char* version;
        std::string extpacks;
        bool enabled;
        bool asks_for_packs;
        const char* log;  // the line that tells how it went, or null
    } cases[] = {
        {"7.1.4r165100", pack_7_1, true, true, nullptr},
        {"7.1.4r165100", no_pack, false, true, NOT_ENABLED},
        {"7.2.4r170995", pack_7_2_6, false, true, NOT_ENABLED},
        {"7.2.6r172322", pack_7_2_6, true, false, BUILT_IN},
        {"7.2.6r172322", no_pack, true, false, BUILT_IN},
        {"7.3.0r175000", no_pack, true, false, BUILT_IN},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " with " + c.extpacks);
        fake = FAKE_VBOXMANAGE_RUNNER();
        fake.on("list extpacks", c.extpacks);
        vboxmanage::VBOX_VM v(surroundings);
        configure(v);
        v.virtualbox = capabilities_from_version_answer(c.version);
        v.job.enable_remotedesktop = true;
        testing::internal::CaptureStderr();
        EXPECT_EQ(v.create_vm(), 0);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(fake.count("--vrde on "), c.enabled ? 1 : 0);
        // A port is assigned only when the server is enabled; on refusal the field must not hold a
        // positive number.
        EXPECT_EQ(v.remote_desktop_port > 0, c.enabled);
        EXPECT_EQ(fake.count("list extpacks"), c.asks_for_packs ? 1 : 0);
        if (c.log) {
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        }
        // The success and refusal messages exclude each other, so a row is also checked for the
        // line it must not print.
        if (c.enabled) {
            EXPECT_EQ(log.find(NOT_ENABLED), std::string::npos) << log;
        }
        if (c.asks_for_packs) {
            EXPECT_EQ(log.find(BUILT_IN), std::string::npos) << log;
        }
    }
}

TEST_F(CreateVmTest, AccelerationFollowsHostAndClient) {
    // The commands on either side of the acceleration step. Finding {drag, storage} as a run
    // proves that nothing was issued there, and {drag, hwvirt, storage} that exactly the one
    // switch was.
    const std::string drag = VBM + "modifyvm " + Q + "--draganddrop disabled";
    const std::string hwvirt = VBM + "modifyvm " + Q + "--hwvirtex off";
    const std::string storage = VBM + "storagectl " + Q +
                                "--name \"Hard Disk Controller\" --add \"ide\" --controller \"PIIX4\"";
    struct CASE {
        const char* name;
        TASK task;
        const char* cpus;
        const char* os;
        int result;
        // Whether --hwvirtex off is expected. It is consulted only when result is 0, as a refused
        // build never gets to that command.
        bool disabled;
        std::vector<const char*> logs;
    };
    // The last three rows set the same flag for an earlier failure. Client 7.2.17 disables
    // acceleration because of it, while 7.2.16 counts as old and does so only with one CPU; with
    // two CPUs the flag has no effect. A 64-bit guest without extensions is refused with -178,
    // where a 32-bit guest runs with acceleration off.
    const CASE cases[] = {
        {"vmx host, new client", {7, 4, 0, "fpu vmx sse2", false}, "1", "Ubuntu_64", 0, false, {}},
        {"svm host", {7, 4, 0, "fpu svm", false}, "2", "Linux26", 0, false, {}},
        {"no extensions, 32-bit guest", {7, 4, 0, "fpu sse2", false}, "2", "Linux26", 0, true,
         {"Hardware acceleration CPU extensions not detected. Disabling VirtualBox hardware "
          "acceleration support.\n",
          "Disabling hardware acceleration support for virtualization.\n"}},
        {"no extensions, 64-bit guest", {7, 4, 0, "fpu sse2", false}, "2", "Ubuntu_64", -178, true,
         {"ERROR: Invalid configuration.  VM type requires acceleration but the current "
          "configuration cannot support it.\n"}},
        // Only the whole word counts: a host without VT-x may name "vmxe".
        {"vmxe, no vmx", {7, 4, 0, "fpu vmxe sse2", false}, "2", "Linux26", 0, true,
         {"Hardware acceleration CPU extensions not detected. Disabling VirtualBox hardware "
          "acceleration support.\n"}},
        {"under a hypervisor", {7, 4, 0, "vmx hypervisor", false}, "2", "Linux26", 0, true,
         {"Running under Hypervisor. Disabling VirtualBox hardware acceleration support.\n"}},
        {"new client, failed before", {7, 2, 17, "vmx", true}, "2", "Linux26", 0, true,
         {"Hardware acceleration failed with previous execution. Disabling VirtualBox hardware "
          "acceleration support.\n"}},
        {"old client, one CPU", {7, 2, 16, "vmx", true}, "1", "Linux26", 0, true,
         {"Legacy fallback configuration detected. Disabling VirtualBox hardware acceleration "
          "support.\n",
          "NOTE: Upgrading to KOVRA 7.2.16 or better may re-enable hardware acceleration.\n"}},
        {"old client, two CPUs", {7, 2, 16, "vmx", true}, "2", "Linux26", 0, false, {}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's VM is reused here, so each row sets the three inputs that vary: task, CPU
        // count and guest type. Nothing is scripted in this test, so clearing the commands is
        // enough.
        fake.commands.clear();
        vm.task = task_context(c.task);
        vm.cpu_count = c.cpus;
        vm.job.os_name = c.os;
        testing::internal::CaptureStderr();
        EXPECT_EQ(vm.create_vm(), c.result);
        std::string log = testing::internal::GetCapturedStderr();
        for (const char* line : c.logs) EXPECT_NE(log.find(line), std::string::npos) << line;
        if (c.result) {
            // Refused before any storage is added.
            EXPECT_EQ(fake.commands.back(), drag);
            EXPECT_EQ(fake.count("--hwvirtex"), 0);
        } else if (c.disabled) {
            EXPECT_TRUE(has_run(fake.commands, {drag, hwvirt, storage})) << joined(fake.commands);
        } else {
            EXPECT_TRUE(has_run(fake.commands, {drag, storage})) << joined(fake.commands);
            EXPECT_EQ(log.find("Disabling VirtualBox hardware acceleration"), std::string::npos);
        }
    }
}

// A counting step that fails ends the build with VirtualBox's code after the
// runner's retries; an ignored step neither stops it nor is retried.
TEST_F(CreateVmTest, FailingStepsEndTheBuildOrAreIgnored) {
    // VirtualBox prints the code as unsigned hex, while create_vm() returns an int. The same 32
    // bits read as signed are -2147467259.
    const int E_FAIL = int(0x80004005u);
    struct CASE {
        const char* name;
        // The piece must match just one command of the default build, because it selects the
        // command that fails and is also counted for the number of runs.
        const char* failing;      // command piece that prints the error
        int result;
        // 6 is the first try plus five retries; an ignored step runs once.
        int runs;                 // how often the failing command ran
        // For a step that ends the build this is the failing command itself, proving that nothing
        // followed. For an ignored step it is the bandwidth group, the normal end of the default
        // build.
        const char* last;         // piece of the last command issued
    };
    const CASE cases[] = {
        {"create", "createvm ", E_FAIL, 6, "createvm "},
        {"memory", "--memory ", E_FAIL, 6, "--memory "},
        {"nat", "--nic1 nat ", E_FAIL, 6, "--nic1 nat "},
        {"disk attach", "--type hdd ", E_FAIL, 6, "--type hdd "},
        {"bandwidth group", "bandwidthctl", E_FAIL, 6, "bandwidthctl"},
        {"description ignored", "--description", 0, 1, "bandwidthctl"},
        {"audio ignored", "--audio", 0, 1, "bandwidthctl"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        fake = FAKE_VBOXMANAGE_RUNNER();
        // The error is given on each attempt, so the retries cannot succeed and are used up.
        fake.on(c.failing, "VBoxManage: error: Code E_FAIL (0x80004005)\n");
        testing::internal::CaptureStderr();
        EXPECT_EQ(vm.create_vm(), c.result);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(fake.count(c.failing), c.runs);
        EXPECT_NE(fake.commands.back().find(c.last), std::string::npos) << fake.commands.back();
        // Only the counting steps report their failure, once.
        size_t first = log.find("Error in ");
        // One report is expected if and only if the build fails, even though the command ran six
        // times.
        EXPECT_EQ(first != std::string::npos, c.result != 0) << log;
        if (first != std::string::npos) {
            EXPECT_EQ(log.find("Error in ", first + 1), std::string::npos) << log;
        }
    }
}

// The shared folder is the last step of this build, and its failure is not swallowed: after six
// runs its code becomes the return value.
TEST_F(CreateVmTest, SharedFolderResultIsTheBuildsResult) {
    vm.job.enable_shared_directory = true;
    fake.on("sharedfolder add", "VBoxManage: error: Code E_FAIL (0x80004005)\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.create_vm(), int(0x80004005u));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(fake.count("sharedfolder add"), 6);
}

TEST_F(CreateVmTest, FloppyImageMadeFreshOrBuildFails) {
    vm.job.enable_floppyio = true;
    vm.floppy_image_name = "vm_floppy_3.img";
    {
        // An old file with the same name must not leak into the new VM. Its first byte is a
        // letter, so reading 0 there after the build shows that the content was replaced, and the
        // size check shows that the file was not kept at its old length.
        FILE* f = fopen(in_slot("vm_floppy_3.img").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("stale context from an earlier run", f);
        fclose(f);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.create_vm(), 0);
    testing::internal::GetCapturedStderr();
    ASSERT_NE(vm.floppy, nullptr);
    EXPECT_TRUE(vm.floppy->ready());
    struct stat st;
    ASSERT_EQ(stat(in_slot("vm_floppy_3.img").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 28672);
    FILE* f = fopen(in_slot("vm_floppy_3.img").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fgetc(f), 0);  // zeroed
    fclose(f);

    // An image that cannot be made: the storage is attached, the floppy is not.
    fake.commands.clear();
    // Drops the floppy of the first build, so the second starts without one. The new name points
    // into a directory that does not exist, which makes creating the file fail.
    vm.floppy.reset();
    vm.floppy_image_name = "no_such_dir/vm_floppy_3.img";
    testing::internal::CaptureStderr();
    // The image is made only after the disk is attached, so the failure comes late: both
    // controllers and the disk are in place, but there is no floppy attachment and no bandwidth
    // group. The caller gets -105, while the log carries the floppy's own code -3.
    EXPECT_EQ(vm.create_vm(), -105);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(fake.commands.back().find("--type hdd "), std::string::npos) << fake.commands.back();
    // The two pieces tell the commands apart: "--port" follows the controller name when a medium
    // is attached, "--add floppy" when the controller is created.
    EXPECT_EQ(fake.count("Floppy Controller\" --port"), 0);
    EXPECT_EQ(fake.count("Floppy Controller\" --add floppy"), 1);
    EXPECT_NE(log.find("Creating virtual floppy image failed.\n"), std::string::npos);
    EXPECT_NE(log.find("Error Code '-3' Error Message '"), std::string::npos) << log;
}

// Job values, VirtualBox's answers and the slot path full of shell syntax
// reach VBoxManage as single literal arguments: every composed line splits
// into exactly the arguments meant, and nothing they hold ever runs.
TEST_F(CreateVmTest, HostileValuesStayLiteralArguments) {
#ifdef _WIN32
    // A Windows name cannot hold a double quote; a command line's other
    // specials can be.
    std::string slot = slot_dir + "/we'ird $(touch pwned_slot) `touch pwned_slot2` %PATH% & ^";
#else
    std::string slot = slot_dir + "/we\"ird $(touch pwned_slot) `touch pwned_slot2`";
#endif
    ASSERT_EQ(mkdir(slot.c_str(), 0777), 0);
    VM_SURROUNDINGS weird = surroundings;
    // Both directories point to the odd path, which therefore reaches the commands as base folder,
    // as part of the disk path and as part of the shared folder path.
    weird.slot_directory = weird.files_directory = slot;
    // Hides the fixture's vm on purpose: the surroundings are given at construction, so the
    // changed slot path needs a VM of its own.
    vboxmanage::VBOX_VM vm(weird);
    configure(vm);
    vm.task = task_context(TASK());
    // The values mix ways to break out of double quotes: a closing quote followed by a command, $(
    // ), backticks and a variable. The description ends in a backslash, which would escape the
    // closing quote if it were passed unchanged.
    std::vector<std::string> hostile = {
        "kovra_\"; touch pwned_name; echo \"",
        "desc $(touch pwned_desc) \\",
        "Linux26`touch pwned_os`",
        "sata\"$(touch pwned_type)",
        "Intel\\\"AHCI $HOME",
        "en0\"; touch pwned_iface #",
        "disk$(touch pwned_disk).vdi",
        "/opt/additions`touch pwned_ga`.iso",
    };
    vm.vm_base_name = hostile[0];
    vm.vm_description = hostile[1];
    vm.job.os_name = hostile[2];
    vm.job.vm_disk_controller_type = hostile[3];
    vm.job.vm_disk_controller_model = hostile[4];
    // Bridged mode brings in the interface name, the one value here that comes from VirtualBox's
    // answer and not from the job.
    vm.job.network_bridged_mode = true;
    vm.job.enable_shared_directory = true;
    vm.disk_image_name = hostile[6];
    vm.virtualbox_guest_additions = hostile[7];
    fake.on("list bridgedifs", "Name: " + hostile[5] + "\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.create_vm(), 0);
    testing::internal::GetCapturedStderr();

    std::string args = runner_arguments(fake.arguments);
    // Some values are expected in the form in which they are composed: the disk name behind the
    // slot path, the VM name also with "_net" added, and the slot path with "/shared".
    std::vector<std::string> expected_args = {hostile[0], hostile[1], hostile[2], hostile[3],
                                              hostile[4], hostile[5], hostile[7],
                                              slot,       slot + "/" + hostile[6],
                                              hostile[0] + "_net", slot + "/shared"};
    for (const std::string& a : expected_args) {
        // The angle brackets and the newline mark where an argument begins and ends, so a value
        // that was split, cut or joined to its neighbour does not match.
        EXPECT_NE(args.find("<" + a + ">\n"), std::string::npos) << a << "\n" << args;
    }
    // grep -q . succeeds if find prints anything, so a nonzero status means that no such file
    // exists. None of the file names used on purpose begins with "pwned", so only a touch that
    // really ran could produce a match.
    std::string cmd = "find '" + slot_dir + "' -name 'pwned*' | grep -q .";
    EXPECT_NE(system(cmd.c_str()), 0) << "a command substitution ran";
}

}  // namespace
