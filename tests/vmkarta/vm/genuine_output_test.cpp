// What the readers of VirtualBox's answers conclude from output as VirtualBox
// 4.1 to 7.2 print it: the version, the host information, the bridged
// interfaces, the system properties and the guest limits, the extension
// packs, the texts of a host whose BIOS switched hardware acceleration off,
// and of the start failures that defer (kernel driver, KVM, Hyper-V, memory). Each case names the
// release it comes from. Translated cases (VirtualBox 7.0 and later) hold
// only the lines that are read, since every other label is translated too.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "driver/ends.h"
#include "fake_vboxmanage_runner.h"
#include "vm/vboxmanage.h"

namespace {

// The display text is this prefix, the version and a closing bracket, as in "VirtualBox VboxManage
// Interface (Version: 7.2.6r172322)". The comparison is exact, so the capitals matter.
const char* const VERSION_PREFIX = "VirtualBox VboxManage Interface (Version: ";

// The paragraph VirtualBox's start script prints on Linux before every
// answer when the vboxdrv kernel module is not loaded.
const char* const VBOXDRV_WARNING_4_1 =
    "WARNING: The vboxdrv kernel module is not loaded. Either there is no module\n"
    "         available for the current kernel (3.2.0-4-amd64) or it failed to\n"
    "         load. Please recompile the kernel module and install it by\n"
    "\n"
    "           sudo /etc/init.d/vboxdrv setup\n"
    "\n"
    "         You will not be able to start VMs until this problem is fixed.\n";
// Same shape as the 4.1 text but with another kernel release and another repair command, so a
// reader that recognises the paragraph cannot depend on either. It ends in a newline, which puts
// the real answer at the start of its own line when the two are joined.
const char* const VBOXDRV_WARNING_6_0 =
    "WARNING: The vboxdrv kernel module is not loaded. Either there is no module\n"
    "         available for the current kernel (4.15.0-45-generic) or it failed to\n"
    "         load. Please recompile the kernel module and install it by\n"
    "\n"
    "           sudo /sbin/vboxconfig\n"
    "\n"
    "         You will not be able to start VMs until this problem is fixed.\n";

// Debian's and Ubuntu's paragraph before every answer when /dev/vboxdrv is
// missing (4.3.18 and 5.2.34, Ubuntu).
const char* const VBOXDRV_WARNING_UBUNTU =
    "WARNING: The character device /dev/vboxdrv does not exist.\n"
    "\t Please install the virtualbox-dkms package and the appropriate\n"
    "\t headers, most likely linux-headers-generic.\n"
    "\n"
    "\t You will not be able to start VMs until this problem is fixed.\n";

// Each test below feeds recorded text to the shared vm object through the fake runner and checks
// what the reader returns or stores. The vm object lives for a whole test, so state set by one
// case is still there in the next unless the loop replaces it.
class GenuineOutput : public VboxVmTest {
protected:
    // Answers `command` with `output` (and nothing else) from now on.
    void answer(const char* command, const std::string& output) {
        // Old rules go first, so a case cannot be answered with the output of the case before it.
        // A test that needs two commands answered at once has to register its rules itself,
        // because a second call here would remove the first rule.
        fake.rules.clear();
        fake.commands.clear();
        fake.on(command, output);
    }
};

// The version has to be found below a driver warning of several lines, with or without a
// distribution suffix, and without the carriage return of a Windows line ending.
// "5.2.44r139111\r\n" must give the same text as "5.2.44r139111\n".
TEST_F(GenuineOutput, VersionAnswers) {
    struct Case {
        const char* release;
        std::string output;
        const char* version;  // as it appears in the version text
        // Selects the name of the SATA port option. In this table the change falls between 4.1.18,
        // which gets "--sataportcount", and 5.0.40, which gets "--portcount".
        bool newer_than_4_3_0;
        // 7.2.4 and 7.2.6 sit on either side of this change, so the third number has to take part
        // in the comparison: major and minor version alone cannot separate them.
        bool from_7_2_6;
    } cases[] = {
        {"4.1.18 (Debian), no kernel module", std::string(VBOXDRV_WARNING_4_1) + "4.1.18_Debianr78361\n",
         "4.1.18_Debianr78361", false, false},
        {"5.0.40", "5.0.40r115130\n", "5.0.40r115130", true, false},
        {"5.2.44", "5.2.44r139111\n", "5.2.44r139111", true, false},
        {"5.2.44 (Windows)", "5.2.44r139111\r\n", "5.2.44r139111", true, false},
        {"6.0.4, no kernel module", std::string(VBOXDRV_WARNING_6_0) + "6.0.4r128413\n", "6.0.4r128413", true,
         false},
        {"5.2.34 (Ubuntu), no /dev/vboxdrv", std::string(VBOXDRV_WARNING_UBUNTU) + "5.2.34_Ubuntur133883\n",
         "5.2.34_Ubuntur133883", true, false},
        {"6.1.50", "6.1.50r161033\n", "6.1.50r161033", true, false},
        {"7.0.8", "7.0.8r156879\n", "7.0.8r156879", true, false},
        {"7.1.4", "7.1.4r165100\n", "7.1.4r165100", true, false},
        {"7.2.4", "7.2.4r170995\n", "7.2.4r170995", true, false},
        {"7.2.6", "7.2.6r172322\n", "7.2.6r172322", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.release);
        answer("--version", c.output);
        // Declared inside the loop, so a value read for one release cannot make the next one pass.
        VBOX_CAPABILITIES vbox;
        EXPECT_EQ(vm.get_version_information(vbox), 0);
        EXPECT_EQ(vbox.display, std::string(VERSION_PREFIX) + c.version + ")");
        EXPECT_TRUE(vbox.version_read);
        EXPECT_EQ(vbox.sata_port_count_option, c.newer_than_4_3_0 ? "--portcount" : "--sataportcount");
        EXPECT_EQ(vbox.built_in_remote_desktop, c.from_7_2_6);
    }
}

TEST_F(GenuineOutput, HostInformation) {
    // A marker for the message argument: the ready cases expect it back unchanged, which shows
    // that is_system_ready writes a message only when it reports a problem.
    const char* const untouched = "untouched";
    struct Case {
        const char* release;
        std::string output;
        // A processor count is not enough for true. The two driver-warning cases list 4 processors
        // and are still refused, because the warning above the listing decides. The lines about
        // hardware virtualization are not required: the 7.0.14 listing has none and counts as
        // ready, and the Russian case passes on its one translated processor line.
        bool ready;
        const char* message;
    } cases[] = {
        {"5.2.44 (macOS)",
         "Host Information:\n\nHost time: 2020-07-14T09:12:44.105000000Z\nProcessor online count: 8\n"
         "Processor count: 8\nProcessor online core count: 4\nProcessor core count: 4\n"
         "Processor supports HW virtualization: yes\nProcessor supports PAE: yes\n"
         "Processor supports long mode: yes\nProcessor supports nested paging: yes\n"
         "Memory size: 16384 MByte\nMemory available: 5012 MByte\nOperating system: Darwin\n"
         "Operating system version: 19.6.0\nProcessor#0 speed: 2600 MHz\n"
         "Processor#0 description: Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz\n",
         true, untouched},
        {"6.1.50 (Linux)",
         "Host Information:\n\nHost time: 2024-01-16T18:02:11.347000000Z\nProcessor online count: 4\n"
         "Processor count: 4\nProcessor online core count: 2\nProcessor core count: 2\n"
         "Processor supports HW virtualization: yes\nMemory size: 7843 MByte\n"
         "Memory available: 3120 MByte\nOperating system: Linux\nOperating system version: 5.15.0-91-generic\n",
         true, untouched},
        {"7.0.14 (Linux)",
         "Host Information:\n\nHost time: 2024-02-20T07:41:05.981000000Z\nProcessor online count: 8\n"
         "Processor count: 8\nProcessor online core count: 4\nProcessor core count: 4\n"
         "Memory size: 31958 MByte\nMemory available: 27410 MByte\nOperating system: Linux\n",
         true, untouched},
        {"7.0.14 (Russian)", "Число процессоров: 8\n", true, untouched},
        {"6.0.4, no kernel module",
         std::string(VBOXDRV_WARNING_6_0) + "Host Information:\n\nProcessor online count: 4\nProcessor count: 4\n",
         false, "Please update/recompile VirtualBox kernel drivers."},
        {"5.2.34 (Ubuntu), no /dev/vboxdrv",
         std::string(VBOXDRV_WARNING_UBUNTU) + "Host Information:\n\nProcessor online count: 4\nProcessor count: 4\n",
         false, "Please update/recompile VirtualBox kernel drivers."},
        {"7.0.8, LANG=C", "", false, "Communication with VM Hypervisor failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.release);
        answer("list hostinfo", c.output);
        std::string message = untouched;
        // Keeps the reader's log lines out of the test output. Google Test allows one stderr
        // capture at a time, so each capture has to be closed by GetCapturedStderr before the next
        // pass of the loop opens another.
        testing::internal::CaptureStderr();
        EXPECT_EQ(vm.is_system_ready(message), c.ready);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(message, c.message);
    }
}

// The start script's paragraph before a VM's listing (Ubuntu, 5.2.34): the
// listing is read as without it.
TEST_F(GenuineOutput, VmListingAfterTheDriverWarning) {
    // One rule serves both calls below, as is_registered and poll each read the "showvminfo"
    // answer. The warning stands before the name line, so a reader that looked only at the first
    // line would miss the machine.
    answer("showvminfo", std::string(VBOXDRV_WARNING_UBUNTU) +
                             "name=\"kovra_test\"\ngroups=\"/\"\nostype=\"Linux 2.6 / 3.x / 4.x (32-bit)\"\n"
                             "UUID=\"1d5a3b0e-8a4f-4b6e-9b1c-2f4a5c6d7e8f\"\nVMState=\"running\"\n"
                             "VMStateChangeTime=\"2019-11-02T10:14:03.118000000\"\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.is_registered(), 0);
    EXPECT_EQ(vm.poll(true), 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(vm.online);
    EXPECT_EQ(log.find("Error in registration"), std::string::npos) << log;
    // The listing says VMState="running" while the object still held 'poweroff', so the poll has
    // to log that change and set online. Finding the exact old and new pair shows that the state
    // came from the listing and not from a line of the warning.
    EXPECT_NE(log.find("(old = 'poweroff', new = 'running')"), std::string::npos) << log;
}

// The first interface listed is the default: the macOS answer holds en0 and en1, and en0 is
// expected. Its name contains a colon itself, so the value runs from after the label to the end of
// the line, giving "en0: Wi-Fi (AirPort)" and not "en0".
TEST_F(GenuineOutput, BridgedInterfaces) {
    struct Case {
        const char* release;
        std::string output;
        int result;
        const char* iface;
    } cases[] = {
        {"5.2.44 (macOS)",
         "Name:            en0: Wi-Fi (AirPort)\nGUID:            30306e65-0000-4000-8000-a45e60e0c3a1\n"
         "DHCP:            Disabled\nIPAddress:       192.168.1.23\nNetworkMask:     255.255.255.0\n"
         "IPV6Address:     fe80:0000:0000:0000:0c8f:3e2b:2d9e:1a5f\nIPV6NetworkMaskPrefixLength: 64\n"
         "HardwareAddress: a4:5e:60:e0:c3:a1\nMediumType:      Ethernet\nStatus:          Up\n"
         "VBoxNetworkName: HostInterfaceNetworking-en0: Wi-Fi (AirPort)\n\n"
         "Name:            en1: Thunderbolt 1\nGUID:            31306e65-0000-4000-8000-72004c1a8d01\n",
         0, "en0: Wi-Fi (AirPort)"},
        {"6.1.50 (Linux)",
         "Name:            enp3s0\nGUID:            33706e65-0073-4000-8000-3c7c3f1e22d4\n"
         "DHCP:            Disabled\nIPAddress:       10.0.0.12\nNetworkMask:     255.255.255.0\n"
         "IPV6Address:     \nIPV6NetworkMaskPrefixLength: 0\nHardwareAddress: 3c:7c:3f:1e:22:d4\n"
         "MediumType:      Ethernet\nWireless:        No\nStatus:          Up\n"
         "VBoxNetworkName: HostInterfaceNetworking-enp3s0\n\n",
         0, "enp3s0"},
        // The network name stays untranslated and must not pass for a name.
        {"7.0.14 (Russian)",
         "Имя:             enp3s0\nGUID:            33706e65-0073-4000-8000-3c7c3f1e22d4\n"
         "VBoxNetworkName: HostInterfaceNetworking-enp3s0\n\n",
         0, "enp3s0"},
        {"7.1.4, no interface", "", -161, "keep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.release);
        answer("list bridgedifs", c.output);
        // Set again for each case, so a name found earlier cannot pass for a new result. When no
        // interface is found, the call returns -161 and this value must survive.
        std::string iface = "keep";
        EXPECT_EQ(vm.get_default_network_interface(iface), c.result);
        EXPECT_EQ(iface, c.iface);
    }
}

TEST_F(GenuineOutput, SystemProperties) {
    // The image must exist: each case's path is replaced by the test's own file.
    const std::string iso = slot_dir + "/VBoxGuestAdditions.iso";
    // An empty file is enough, because the test needs the path to exist and not to hold a real
    // image. It is made before the table, whose outputs and expected paths are built from the same
    // string.
    FILE* f = fopen(iso.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    struct Case {
        const char* release;
        // A std::string and not a literal, since the path of the test's directory is known only at
        // run time and is joined into the middle of each answer.
        std::string output;
        int result;
        std::string path;
    } cases[] = {
        {"5.2.44 (macOS)",
         "API version:                     5_2\nMinimum guest RAM size:          4 Megabytes\n"
         "Default machine folder:          /Users/vol/VirtualBox VMs\n"
         "Remote desktop ExtPack:          Oracle VM VirtualBox Extension Pack\n"
         "Default Guest Additions ISO:     " + iso + "\nLogging Level:                   all\n",
         0, iso},
        {"6.1.50 (Linux)",
         "API version:                     6_1\nDefault machine folder:          /home/vol/VirtualBox VMs\n"
         "Default Guest Additions ISO:     " + iso + "\nLogging Level:                   all\n"
         "Proxy Mode:                      System\n",
         0, iso},
        {"7.1.4 (Linux)",
         "API version:                     7_1\nDefault machine folder:          /home/vol/VirtualBox VMs\n"
         "Remote desktop ExtPack:          Oracle VirtualBox Extension Pack\n"
         "Default Guest Additions ISO:     " + iso + "\nLogging Level:                   all\n",
         0, iso},
        {"7.0.14 (Russian)", "ISO Дополнений Гостевой ОС по умолчанию: " + iso + "\n", 0, iso},
        {"5.2.44, image not installed", "Default Guest Additions ISO:     \n", -161, ""},
    };
    // The path has to be taken from the right line among others that also hold paths, such as the
    // default machine folder. In the Russian case the label is translated, so the line cannot be
    // recognised by its English words alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.release);
        answer("list systemproperties", c.output);
        std::string path = "keep";
        EXPECT_EQ(vm.get_guest_additions(path), c.result);
        EXPECT_EQ(path, c.path);
    }
}

// The limits are read in English only: a translated answer (7.0 and later)
// leaves them unknown, which is said once instead of passing in silence.
TEST_F(GenuineOutput, GuestLimits) {
    struct Case {
        const char* release;
        std::string output;
        // 0 stands for unknown. The case that expects it runs after one that stored 64 in the same
        // object, so it also shows that initialize drops the earlier limit instead of keeping it.
        long long max_cpus;
        bool said;  // that the limits could not be read
    } cases[] = {
        {"5.2.44 (macOS)",
         "API version:                     5_2\nMinimum guest RAM size:          4 Megabytes\n"
         "Maximum guest RAM size:          2097152 Megabytes\nMinimum guest CPU count:         1\n"
         "Maximum guest CPU count:         32\n",
         32, false},
        {"7.1.4 (Linux)",
         "API version:                     7_1\nMinimum guest RAM size:          4 Megabytes\n"
         "Maximum guest RAM size:          2097152 Megabytes\nMinimum guest CPU count:         1\n"
         "Maximum guest CPU count:         64\n",
         64, false},
        {"7.0.14 (Russian)", "ISO Дополнений Гостевой ОС по умолчанию: /usr/share/virtualbox/VBoxGuestAdditions.iso\n",
         0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.release);
        // The rules are set by hand because initialize asks for the version and for the system
        // properties, and answer() would keep just one of them. The version answer is 7.0.14 in
        // every pass, whatever release the case is named after, so the limits depend on the
        // properties text alone.
        fake.rules.clear();
        fake.on("--version", "7.0.14r161095\n");
        fake.on("list systemproperties", c.output);
        testing::internal::CaptureStderr();
        EXPECT_EQ(vm.initialize(), 0);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(vm.virtualbox.guest_limits.max_cpus, c.max_cpus);
        size_t note = log.find("limits on a guest's processors and memory could not be read");
        // Presence of the note is compared with the expectation in both directions: a missing note
        // fails the translated case, and a needless one fails the English cases. The log is
        // printed on failure to show what was said instead.
        EXPECT_EQ(note != std::string::npos, c.said) << log;
    }
}

TEST_F(GenuineOutput, ExtensionPacks) {
    struct Case {
        const char* release;
        std::string output;
        // Decided by the module and not by the pack's presence or name. 7.0.14 and 7.1.4 name the
        // pack differently and both count, while the 7.2.6 pack is installed and usable but lists
        // no VBoxVRDP, so the answer is false. That is the release from which the version test
        // expects built_in_remote_desktop, so the two results complement each other.
        bool installed;  // the pack that carries the remote-desktop server
    } cases[] = {
        {"5.2.44",
         "Extension Packs: 1\nPack no. 0:   Oracle VM VirtualBox Extension Pack\nVersion:      5.2.44\n"
         "Revision:     139111\nEdition:      \nDescription:  USB 2.0 and USB 3.0 Host Controller, Host Webcam, "
         "VirtualBox RDP, PXE ROM, Disk Encryption, NVMe.\nVRDE Module:  VBoxVRDP\nUsable:       true\n"
         "Why unusable: \n",
         true},
        {"6.1.50",
         "Extension Packs: 1\nPack no. 0:   Oracle VM VirtualBox Extension Pack\nVersion:      6.1.50\n"
         "Revision:     161033\nEdition:      \nDescription:  Oracle Cloud Infrastructure integration, USB 2.0 and "
         "USB 3.0 Host Controller, Host Webcam, VirtualBox RDP, PXE ROM, Disk Encryption, NVMe.\n"
         "VRDE Module:  VBoxVRDP\nUsable:       true\nWhy unusable: \n",
         true},
        {"7.0.14",
         "Extension Packs: 1\nPack no. 0:   Oracle VM VirtualBox Extension Pack\nVersion:      7.0.14\n"
         "Revision:     161095\nEdition:      \nDescription:  Oracle Cloud Infrastructure integration, Host Webcam, "
         "VirtualBox RDP, PXE ROM, Disk Encryption, NVMe, full VM encryption.\nVRDE Module:  VBoxVRDP\n"
         "Crypto Module: VBoxPuelCrypto\nUsable:       true\nWhy unusable: \n",
         true},
        {"7.1.4",
         "Extension Packs: 1\nPack no. 0:   Oracle VirtualBox Extension Pack\nVersion:      7.1.4\n"
         "Revision:     165100\nEdition:      \nDescription:  Oracle Cloud Infrastructure integration, Host Webcam, "
         "VirtualBox RDP, PXE ROM, Disk Encryption, NVMe, full VM encryption.\nVRDE Module:  VBoxVRDP\n"
         "Crypto Module: VBoxPuelCrypto\nUsable:       true\nWhy unusable: \n",
         true},
        // The server moved into VirtualBox itself: the pack names no module.
        {"7.2.6",
         "Extension Packs: 1\nPack no. 0:   Oracle VirtualBox Extension Pack\nVersion:      7.2.6\n"
         "Revision:     172322\nEdition:      \nDescription:  Oracle Cloud Infrastructure integration, Host Webcam, "
         "PXE ROM, Disk Encryption, NVMe, full VM encryption.\nVRDE Module:  \n"
         "Crypto Module: VBoxPuelCrypto\nUsable:       true\nWhy unusable: \n",
         false},
        {"7.1.4, no pack", "Extension Packs: 0\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.release);
        answer("list extpacks", c.output);
        EXPECT_EQ(vm.is_extpack_installed(), c.installed);
    }
}

// A host whose BIOS switched hardware acceleration off: "startvm" fails with
// the code it prints, and the VM log names the cause. Every such text ends
// the task with the BIOS note, -148 and clean-up, without the log dump.
TEST_F(GenuineOutput, AccelerationDisabledInTheBios) {
    // The literal is too large for a signed 32-bit int, so it is written unsigned and converted.
    // The result is negative, -2147467259, the form in which start() returns the code it read from
    // "(0x80004005)".
    const int E_FAIL = int(0x80004005u);
    struct Case {
        const char* release;
        std::string startvm_output;
        std::string vm_log;
        // Follows the VERR code and not the mention of VT-x: VERR_VMX_MSR_VMX_DISABLED counts,
        // VERR_VMX_NO_VMX does not. The 7.0.14 case says nothing of the BIOS, yet its
        // VERR_VMX_MSR_LOCKING_FAILED belongs to the same cause.
        bool disabled;
    } cases[] = {
        {"4.3.40",
         "Waiting for VM \"kovra_test\" to power on...\n"
         "VBoxManage: error: VT-x is disabled in the BIOS. (VERR_VMX_MSR_LOCKED_OR_DISABLED)\n"
         "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component Console, interface IConsole\n",
         "00:00:01.468712 Power up failed (vrc=VERR_VMX_MSR_LOCKED_OR_DISABLED, rc=NS_ERROR_FAILURE (0X80004005))\n",
         true},
        {"5.2.44 (AMD)",
         "Waiting for VM \"kovra_test\" to power on...\n"
         "VBoxManage: error: AMD-V is disabled in the BIOS (or by the host OS) (VERR_SVM_DISABLED)\n"
         "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component ConsoleWrap, interface IConsole\n",
         "00:00:00.912553 Power up failed (vrc=VERR_SVM_DISABLED, rc=NS_ERROR_FAILURE (0X80004005))\n", true},
        {"5.2.44",
         "Waiting for VM \"kovra_test\" to power on...\n"
         "VBoxManage: error: VT-x is disabled in the BIOS for all CPU modes (VERR_VMX_MSR_ALL_VMX_DISABLED)\n"
         "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component ConsoleWrap, interface IConsole\n",
         "00:00:01.065218 Power up failed (vrc=VERR_VMX_MSR_ALL_VMX_DISABLED, rc=NS_ERROR_FAILURE (0X80004005))\n",
         true},
        {"7.1.4",
         "Waiting for VM \"kovra_test\" to power on...\n"
         "VBoxManage: error: VT-x is disabled in the BIOS for all CPU modes (VERR_VMX_MSR_ALL_VMX_DISABLED)\n"
         "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component ConsoleWrap, interface IConsole\n",
         "00:00:00.811407 VMSetError: VT-x is disabled in the BIOS for all CPU modes (VERR_VMX_MSR_ALL_VMX_DISABLED)\n"
         "00:00:00.811530 Power up failed (vrc=VERR_VMX_MSR_ALL_VMX_DISABLED, rc=NS_ERROR_FAILURE (0X80004005))\n",
         true},
        {"6.1.50",
         "VBoxManage: error: VT-x is disabled in the BIOS (VERR_VMX_MSR_VMX_DISABLED)\n"
         "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component ConsoleWrap, interface IConsole\n",
         "00:00:00.734019 Power up failed (vrc=VERR_VMX_MSR_VMX_DISABLED, rc=NS_ERROR_FAILURE (0X80004005))\n",
         true},
        {"7.0.14",
         "VBoxManage: error: Failed to enable and lock VT-x features (VERR_VMX_MSR_LOCKING_FAILED)\n"
         "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component ConsoleWrap, interface IConsole\n",
         "00:00:00.690871 Power up failed (vrc=VERR_VMX_MSR_LOCKING_FAILED, rc=NS_ERROR_FAILURE (0X80004005))\n",
         true},
        // No VT-x at all is another failure: not the BIOS note.
        {"7.1.4, no VT-x",
         "VBoxManage: error: VT-x is not available (VERR_VMX_NO_VMX)\n"
         "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component ConsoleWrap, interface IConsole\n",
         "00:00:00.702113 Power up failed (vrc=VERR_VMX_NO_VMX, rc=NS_ERROR_FAILURE (0X80004005))\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.release);
        // The answer has to be in place before start(), which runs the command and turns the
        // printed code into its return value.
        answer("startvm", c.startvm_output);
        testing::internal::CaptureStderr();
        int retval = vm.start();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(retval, E_FAIL);
        // The log is assigned by hand after start(), in place of a log file. Both the check on the
        // next line and classify_start_failure read it from the object, so it must be set before
        // either of them runs.
        vm.vm_log = c.vm_log;
        EXPECT_EQ(vm.is_logged_failure_vm_extensions_disabled(), c.disabled);
        // Gets the return value, the VM object and default client requests, so nothing the client
        // asked for influences the result. Both outcomes of this test finish the task and remove
        // the VM; they differ in the status, the log dump and the note.
        END failure = classify_start_failure(retval, vm, CLIENT_REQUESTS());
        EXPECT_EQ(failure.kind, END::FINISH);
        EXPECT_TRUE(failure.remove_vm);
        if (c.disabled) {
            EXPECT_EQ(failure.status, -148);
            EXPECT_EQ(failure.dump, END::NO_LOG_DUMP);
            EXPECT_NE(failure.note.find("Please enable this feature in your computer's BIOS."), std::string::npos);
            EXPECT_NE(failure.note.find("Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED"), std::string::npos);
        } else {
            // A processor without VT-x must not send the volunteer to a BIOS switch that would not
            // help, so the note may not mention the BIOS at all.
            EXPECT_EQ(failure.note.find("BIOS"), std::string::npos);
        }
    }
}

// The failures volunteers hit most at "startvm": the kernel driver missing
// or stale, another hypervisor holding VT-x or AMD-V, a host short of memory.
// Some reach the VM log, some only startvm's output (the VM's process died
// before it wrote its log): each is read wherever it shows. Every one defers.
TEST_F(GenuineOutput, StartFailuresThatDefer) {
    // These are compared with the whole reason text, so each has to match character for character.
    // They sort the cases below into three families, and the sentence adds the advice for the
    // particular cause.
    const char* const DRIVER = "Please update/recompile VirtualBox kernel drivers.";
    const char* const HYPERVISOR = "Forign VM Hypervisor locked hardware acceleration features.";
    const char* const MEMORY = "VM Hypervisor was unable to allocate enough memory to start VM.";
    // Shared by the cases in which the VM's process dies early. The text gives no cause, so the
    // reason has to come from the driver warning before it or from the VM log. It is a std::string
    // so that a literal can be joined to it with +.
    const std::string died =
        "VBoxManage: error: The virtual machine 'kovra_test' has terminated unexpectedly during startup "
        "with exit code 1 (0x1)\n"
        "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component MachineWrap, interface "
        "IMachine\n";
    struct Case {
        const char* release;
        std::string startvm_output;
        std::string vm_log;
        const char* reason;
        // Separates causes that share a reason. Two driver cases show it: -1908 must lead to a
        // sentence with "Secure Boot" or "/sbin/vboxconfig", while -1912 must say that the module
        // "does not match the running kernel".
        const char* words;  // in the closing sentence
    } cases[] = {
        {"5.2.34 (Ubuntu), no /dev/vboxdrv", VBOXDRV_WARNING_UBUNTU + died, "", DRIVER, "/sbin/vboxconfig"},
        {"5.2 (Linux), front end", died, "Kernel driver not installed (rc=-1908)\n", DRIVER, "/sbin/vboxconfig"},
        {"6.1 (Linux), log", died,
         "00:00:00.021004 VERR_VM_DRIVER_NOT_INSTALLED (-1908) - The support driver is not installed. On "
         "linux, open returned ENOENT.\n",
         DRIVER, "Secure Boot"},
        {"6.1 (Linux), stale module", died, "00:00:00.019233 VERR_VM_DRIVER_VERSION_MISMATCH (-1912)\n", DRIVER,
         "does not match the running kernel"},
        {"6.1 (Linux), not accessible", died,
         "Error -1909 in suplibOsInit!\nKernel driver not accessible\n", DRIVER, "/sbin/vboxconfig"},
        {"7.2 (Linux), driverless", died,
         "00:00:00.030118 rc=VERR_SUP_DRIVERLESS\n"
         "00:00:00.030412 Power up failed (vrc=VERR_SUP_DRIVERLESS, hrc=NS_ERROR_FAILURE (0X80004005))\n",
         DRIVER, "/sbin/vboxconfig"},
        {"6.1 (Linux), KVM",
         "VBoxManage: error: VT-x is being used by another hypervisor (VERR_VMX_IN_VMX_ROOT_MODE).\n"
         "VBoxManage: error: VirtualBox can't operate in VMX root mode. Please disable the KVM kernel "
         "extension, recompile your kernel and reboot (VERR_VMX_IN_VMX_ROOT_MODE)\n"
         "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component ConsoleWrap, interface "
         "IConsole\n",
         "", HYPERVISOR, "KVM"},
        {"6.1 (Linux), KVM, log", "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005)\n",
         "00:00:00.612077 Power up failed (vrc=VERR_VMX_IN_VMX_ROOT_MODE, rc=NS_ERROR_FAILURE (0X80004005))\n",
         HYPERVISOR, "modprobe -r kvm_intel"},
        {"7.1.12 (Linux, AMD), KVM",
         "VBoxManage: error: VirtualBox can't enable the AMD-V extension. Please disable the KVM kernel "
         "extension, recompile your kernel and reboot (VERR_SVM_IN_USE).\n"
         "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component ConsoleWrap, interface "
         "IConsole\n",
         "", HYPERVISOR, "KVM"},
        // Each Hyper-V text comes before "VT-x is not available", which alone
        // would blame the processor.
        {"7.2.20 (Windows), Hyper-V",
         "VBoxManage.exe: error: Failed to load API DLL: WinHvPlatform.dll: VERR_UNRESOLVED_ERROR "
         "(VERR_NEM_INIT_FAILED).\n"
         "VBoxManage.exe: error: VT-x is not available (VERR_VMX_NO_VMX)\n"
         "VBoxManage.exe: error: Details: code E_FAIL (0x80004005), component ConsoleWrap, interface "
         "IConsole\n",
         "", HYPERVISOR, "Hyper-V"},
        {"6.0.10 (Windows), Hyper-V",
         "VBoxManage.exe: error: Call to WHvSetupPartition failed: ERROR_SUCCESS (Last=0xc000000d/87) "
         "(VERR_NEM_VM_CREATE_FAILED)\n"
         "VBoxManage.exe: error: Details: code E_FAIL (0x80004005), component ConsoleWrap, interface "
         "IConsole\n",
         "", HYPERVISOR, "WSL2"},
        {"6.0.10 (Windows), Hyper-V, log", "VBoxManage.exe: error: Details: code E_FAIL (0x80004005)\n",
         "00:00:02.140529 Power up failed (vrc=VERR_NEM_VM_CREATE_FAILED, rc=E_FAIL (0X80004005))\n",
         HYPERVISOR, "Memory Integrity"},
        {"6.1 (Windows), raw mode",
         "VBoxManage.exe: error: Raw-mode is unavailable courtesy of Hyper-V. "
         "(VERR_SUPDRV_NO_RAW_MODE_HYPER_V_ROOT)\n"
         "VBoxManage.exe: error: Details: code E_FAIL (0x80004005), component ConsoleWrap, interface "
         "IConsole\n",
         "", HYPERVISOR, "Hyper-V"},
        {"6.1 (Windows), missing kernel API",
         "VBoxManage.exe: error: VERR_NEM_MISSING_KERNEL_API_2 (VERR_NEM_MISSING_KERNEL_API_2).\n"
         "VBoxManage.exe: error: VT-x is not available (VERR_VMX_NO_VMX).\n"
         "VBoxManage.exe: error: Details: code E_FAIL (0x80004005), component ConsoleWrap, interface "
         "IConsole\n",
         "", HYPERVISOR, "bcdedit /set hypervisorlaunchtype off"},
        {"7.0 (Linux), low memory",
         "Warning: program compiled against libxml 212 using older 209\n"
         "VBoxManage: error: Out of memory condition when allocating memory with low physical backing. "
         "(VERR_NO_LOW_MEMORY)\n"
         "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component ConsoleWrap, interface "
         "IConsole\n",
         "", MEMORY, "too little free memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.release);
        answer("startvm", c.startvm_output);
        // Cleared before start(), so that the previous case's log is not there while the command
        // runs. The case's own log follows afterwards.
        vm.vm_log.clear();
        testing::internal::CaptureStderr();
        int retval = vm.start();
        testing::internal::GetCapturedStderr();
        // Not always 0x80004005: the first code-like group is read, and the
        // dying process's text has "(0x1)" before it.
        EXPECT_NE(retval, 0);
        vm.vm_log = c.vm_log;
        END e = classify_start_failure(retval, vm, CLIENT_REQUESTS());
        // The order of the checks matters here. VERR_VMX_NO_VMX alone finishes the task in the
        // BIOS test above, but next to VERR_NEM_INIT_FAILED or VERR_NEM_MISSING_KERNEL_API_2 the
        // same code must defer, because another hypervisor holds the feature and the processor may
        // well have it.
        EXPECT_EQ(e.kind, END::DEFER);
        EXPECT_EQ(e.text, c.reason);
        // A deferred start leaves the VM in place, unlike the finished ones in the BIOS test,
        // which expect removal.
        EXPECT_FALSE(e.remove_vm);
        EXPECT_NE(e.sentence.find(c.words), std::string::npos) << e.sentence;
    }
}

// The Hyper-V fallback that runs the VM: said once, whatever the number of polls.
TEST_F(GenuineOutput, HyperVFallbackIsSaidOnce) {
    struct Case {
        const char* release;
        const char* line;
        // The trigger is the fallback text, not the start of the line: the Linux case also begins
        // with "HM: HMR3Init:" but reports normal hardware support, so nothing may be said.
        bool said;
    } cases[] = {
        {"6.1 (Windows, AMD)", "00:00:00.468291 HM: HMR3Init: Attempting fall back to NEM: AMD-V is not available\n",
         true},
        {"7.0 (Windows)", "00:00:00.512003 HM: HMR3Init: Attempting fall back to NEM: VT-x is not available\n", true},
        {"7.0 (Linux)", "00:00:00.498120 HM: HMR3Init: VT-x w/ nested paging and unrestricted guest execution hw "
                        "support\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.release);
        // A new object for each case, because what has already been said is remembered per object.
        // With a shared one, the first Windows case would silence the second, which expects the
        // message again.
        vboxmanage::VBOX_VM fresh{surroundings};
        fresh.vm_base_name = fresh.vm_name = "kovra_test";
        // mkdir makes one level at a time, so the VM's directory comes before Logs. From the
        // second case on both exist and the calls fail without harm; if a directory were really
        // missing, the check on fopen below would stop the test.
        mkdir((slot_dir + "/kovra_test").c_str(), 0755);
        mkdir((slot_dir + "/kovra_test/Logs").c_str(), 0755);
        // Mode "w" empties the log of the previous case, so its fallback line cannot be found
        // again. The directory and file names have to agree with the vm_name set above.
        FILE* log = fopen((slot_dir + "/kovra_test/Logs/VBox.log").c_str(), "w");
        ASSERT_NE(log, nullptr);
        fprintf(log, "00:00:00.401112 VirtualBox VM 7.0.14 r161095 win.amd64\n%s", c.line);
        // Closing flushes the text to disk, so the polls below find the complete log.
        fclose(log);
        answer("showvminfo", "name=\"kovra_test\"\nVMState=\"running\"\n");
        testing::internal::CaptureStderr();
        // Three polls see the same unchanged log and the same running state, so a message tied to
        // finding the line, without a memory of having said it, would appear three times.
        for (int pass = 0; pass < 3; pass++) fresh.poll(true);
        std::string said = testing::internal::GetCapturedStderr();
        size_t first = said.find("through Windows' Hyper-V");
        EXPECT_EQ(first != std::string::npos, c.said) << said;
        if (c.said) {
            // Searching from one past the first hit finds a second message if there is one. This
            // must stay inside the condition: without a first hit, first is npos, and npos + 1
            // wraps to 0 and would search from the start.
            EXPECT_EQ(said.find("through Windows' Hyper-V", first + 1), std::string::npos) << said;
            // The message passes on the cause from the log line, such as "AMD-V is not available",
            // in brackets before the remark on speed. The searched piece begins after the
            // technology's name, so it fits both the AMD and the Intel wording.
            EXPECT_NE(said.find("is not available): the VM runs much slower"), std::string::npos) << said;
        }
    }
}

}  // namespace
