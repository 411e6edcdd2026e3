// VirtualBox on Windows prints the same answers as elsewhere with CRLF line
// ends. A command's output is handed on with the CR before each LF dropped,
// and every reader must conclude from the CRLF form exactly what it
// concludes from the LF form: each case runs its reader on both, through the
// VM object's runner as a command's output arrives, and the conclusions must
// be the expected one twice. A reader that kept the CR would take it into a
// value (an interface name "enp3s0\r", an image path that names no file, a
// state "running\r" that is no state).
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "fake_vboxmanage_runner.h"
#include "vm/runner.h"
#include "vm/vboxmanage.h"

namespace {

std::string with_crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

class CrlfOutput : public VboxVmTest {
protected:
    // What `read` concludes when `command` answers `output` (exit status
    // `status`), read by a VM object of its own so that no state of an
    // earlier read carries over.
    std::string conclusion(const char* command, const std::string& output, int status,
                           const std::function<std::string(vboxmanage::VBOX_VM&)>& read) {
        fake.rules.clear();
        fake.commands.clear();
        fake.on(command, output, status);
        vboxmanage::VBOX_VM fresh{surroundings};
        fresh.vm_base_name = "kovra_test";
        fresh.vm_name = "kovra_test";
        testing::internal::CaptureStderr();
        std::string said = read(fresh);
        testing::internal::GetCapturedStderr();
        return said;
    }
};

TEST_F(CrlfOutput, ReadsAsTheSameTextWithLineFeeds) {
    const std::string iso = slot_dir + "/VBoxGuestAdditions.iso";
    FILE* f = fopen(iso.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    struct Case {
        const char* what;
        const char* command;
        std::string output;
        int status;
        std::function<std::string(vboxmanage::VBOX_VM&)> read;
        std::string expected;
    } cases[] = {
        {"host information (7.2.20)", "list hostinfo",
         "Host Information:\n\nHost time: 2026-11-03T09:12:44.105000000Z\nProcessor online count: 8\n"
         "Processor count: 8\nProcessor online core count: 4\nProcessor core count: 4\n"
         "Processor supports HW virtualization: yes\nProcessor supports PAE: yes\n"
         "Processor supports long mode: yes\nProcessor supports nested paging: yes\n"
         "Memory size: 16071 MByte\nMemory available: 7944 MByte\nOperating system: Windows 11\n"
         "Operating system version: 10.0.26100\n",
         0,
         [](vboxmanage::VBOX_VM& vm) {
             std::string message = "untouched";
             bool ready = vm.is_system_ready(message);
             return std::string(ready ? "ready, " : "not ready, ") + message;
         },
         "ready, untouched"},
        {"machine-readable listing of a running VM (7.2.20)", "showvminfo",
         "name=\"kovra_test\"\ngroups=\"/\"\nostype=\"Linux 2.6 / 3.x / 4.x (64-bit)\"\n"
         "UUID=\"1d5a3b0e-8a4f-4b6e-9b1c-2f4a5c6d7e8f\"\nmemory=2048\nVMState=\"running\"\n"
         "VMStateChangeTime=\"2026-11-03T10:14:03.118000000\"\n",
         0,
         [](vboxmanage::VBOX_VM& vm) {
             int registered = vm.is_registered();
             int polled = vm.poll(true);
             return std::to_string(registered) + " " + std::to_string(polled) +
                    (vm.online ? " online" : " offline") + (vm.suspended ? " suspended" : "");
         },
         "0 0 online"},
        {"a VM that is not registered (7.2.20)", "showvminfo",
         "VBoxManage.exe: error: Could not find a registered machine named 'kovra_test'\n"
         "VBoxManage.exe: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001), component "
         "VirtualBoxWrap, interface IVirtualBox, callee IUnknown\n"
         "VBoxManage.exe: error: Context: \"FindMachine(Bstr(a->argv[0]).raw(), machine.asOutParam())\" "
         "at line 1282 of file VBoxManageInfo.cpp\n",
         1, [](vboxmanage::VBOX_VM& vm) { return std::to_string(vm.is_registered()); },
         std::to_string(ERR_NOT_FOUND)},
        {"controlvm on a VM that is not running (7.2.20)", "controlvm",
         "VBoxManage.exe: error: Machine 'kovra_test' is not currently running\n", 1,
         [](vboxmanage::VBOX_VM& vm) {
             std::string output;
             return std::to_string(vm.vbm_popen(change({"controlvm", value("kovra_test"), "pause"}), output,
                                                "pause VM", VBM_NOT_RUNNING_IS_DONE));
         },
         "0"},
        {"bridged interfaces (6.1.50)", "list bridgedifs",
         "Name:            enp3s0\nGUID:            33706e65-0073-4000-8000-3c7c3f1e22d4\n"
         "DHCP:            Disabled\nIPAddress:       10.0.0.12\nNetworkMask:     255.255.255.0\n"
         "HardwareAddress: 3c:7c:3f:1e:22:d4\nMediumType:      Ethernet\nStatus:          Up\n"
         "VBoxNetworkName: HostInterfaceNetworking-enp3s0\n\n",
         0,
         [](vboxmanage::VBOX_VM& vm) {
             std::string iface = "keep";
             int result = vm.get_default_network_interface(iface);
             return std::to_string(result) + " [" + iface + "]";
         },
         "0 [enp3s0]"},
        {"system properties (7.1.4)", "list systemproperties",
         "API version:                     7_1\nDefault machine folder:          C:\\Users\\vol\\VirtualBox VMs\n"
         "Default Guest Additions ISO:     " + iso + "\nLogging Level:                   all\n",
         0,
         [](vboxmanage::VBOX_VM& vm) {
             std::string path = "keep";
             int result = vm.get_guest_additions(path);
             return std::to_string(result) + " [" + path + "]";
         },
         "0 [" + iso + "]"},
        {"extension packs (7.1.4)", "list extpacks",
         "Extension Packs: 1\nPack no. 0:   Oracle VirtualBox Extension Pack\nVersion:      7.1.4\n"
         "Revision:     165100\nEdition:      \nVRDE Module:  VBoxVRDP\nUsable:       true\nWhy unusable: \n",
         0, [](vboxmanage::VBOX_VM& vm) { return std::string(vm.is_extpack_installed() ? "yes" : "no"); },
         "yes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(conclusion(c.command, c.output, c.status, c.read), c.expected);
        EXPECT_EQ(conclusion(c.command, with_crlf(c.output), c.status, c.read), c.expected);
    }
}

TEST_F(CrlfOutput, ACommandsOutputIsHandedOnWithoutCrs) {
    const std::string listing = "\"kovra_test\" {1d5a3b0e-8a4f-4b6e-9b1c-2f4a5c6d7e8f}\n";
    fake.on("list vms", with_crlf(listing));
    std::string output;
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.vbm_popen(query({"list", "vms"}), output, "list VMs", VBM_QUIET), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(output, listing);
}

TEST(DropCarriageReturns, OnlyACrBeforeALineFeedGoes) {
    struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"a\r\nb\r\n", "a\nb\n"},
        {"no line end", "no line end"},
        {"a\rb\n", "a\rb\n"},          // a lone CR is text
        {"a\r\r\n", "a\r\n"},          // only the one just before the LF
        {"end\r", "end\r"},            // nothing follows: no line end
        {"mixed\nends\r\n", "mixed\nends\n"},
    };
    for (auto& c : cases) {
        std::string text = c.in;
        drop_carriage_returns(text);
        EXPECT_EQ(text, c.out) << c.in;
    }
}

}  // namespace
