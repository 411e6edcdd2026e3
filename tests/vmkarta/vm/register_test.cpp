// Registration and stale-VM clean-up: what the registration queries conclude
// from VirtualBox's answers, the exact command lines of registering, of
// removing an earlier VM that holds the disk image and of the final
// deregistration, and hostile names kept literal.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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

// The tests drive a real VBOX_VM whose commands go to a fake runner: rules added with fake.on()
// choose the answer by a piece of the command line, and fake.commands keeps each line in order. A
// test sets its rules, calls one registration method, then compares the return value, the exact
// command list, the log and vm_name. That name matters throughout: it starts as the base name,
// turns into a stale VM's UUID when one is found holding the disk, and goes back to the base name
// on registration. Table rows share one VM, so each has to reset what an earlier row changed.
const char* const VM = "kovra_0123456789abcdef";
const std::string VBM = "VBoxManage -q ";
// The answer for a machine VirtualBox doesn't know. VBOX_E_OBJECT_NOT_FOUND is what counts: the
// queries give -161 for it with or without the hexadecimal code.
const char* const NOT_FOUND =
    "VBoxManage: error: Could not find a registered machine named 'kovra_0123456789abcdef'\n"
    "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001), component "
    "VirtualBoxWrap, interface IVirtualBox\n";
// A failure with no marker the queries know. The number in parentheses becomes the return value,
// so callers see 0x80004005 as the negative int -2147467259.
const char* const E_FAIL_OUTPUT = "VBoxManage: error: Code E_FAIL (0x80004005)\n";

// The VBoxManage VM with its snapshot clean-up recorded instead of run, so
// that the command lists show deregistration's own commands only.
class RECORDING_VM : public vboxmanage::VBOX_VM {
public:
    using vboxmanage::VBOX_VM::VBOX_VM;
    std::vector<std::string> snapshot_cleanups;  // vm_name at each call

    // Returning 0 lets the deregistration go on. Storing the name at the moment of the call shows
    // whether the switch to a stale VM's UUID came before the snapshots were cleaned up.
    int cleanup_snapshots(bool delete_active) override {
        snapshot_cleanups.push_back(vm_name + (delete_active ? " all" : " old"));
        return 0;
    }
};

// Puts one command on each line, so that a failed comparison of two lists can be read.
std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += "  " + l + "\n";
    return s;
}

// Gives each test a VM ready to be registered, with only the disk image enabled. It is a
// RECORDING_VM on the fixture's fake surroundings.
class RegisterVmTest : public VboxSlotTest {
protected:
    RECORDING_VM vm{surroundings};

    void SetUp() override {
        VboxSlotTest::SetUp();
        APP_INIT_DATA aid;
        aid.slot = 4;
        aid.major_version = 7;
        aid.minor_version = 4;
        snprintf(aid.host_info.p_features, sizeof(aid.host_info.p_features), "vmx");
        // Built only after the init data is filled in, as the task's slot comes from there: the
        // logs are expected to say slot#4.
        vm.task = vm_task_context(aid);

        vm.vm_base_name = VM;
        vm.vm_name = VM;
        vm.vm_description = "result_1";
        vm.job.os_name = "Linux26";
        vm.job.memory_size_mb = 1024;
        vm.cpu_count = "2";
        vm.disk_image_name = "vm_image.vdi";
        // This version has the bandwidthctl step in its removal commands; a test that needs the
        // older behaviour sets 4.2.0 itself.
        vm.virtualbox = capabilities_from_version_answer("5.2.8r121009");
    }
    // The path as it stands in a command line, in plain double quotes. It escapes nothing, so it
    // only suits names without shell characters.
    std::string path(const std::string& name) const { return "\"" + slot_dir + "/" + name + "\""; }
    // Sets the switches and the file names together. With ISO and cache disk on, the methods close
    // those two in place of vm_image.vdi, whose name stays set.
    void enable_all_media() {
        vm.job.enable_isocontextualization = true;
        vm.job.enable_cache_disk = true;
        vm.job.enable_floppyio = true;
        vm.iso_image_name = "vm_isocontext.iso";
        vm.cache_disk_name = "vm_cache.vdi";
        vm.floppy_image_name = "vm_floppy_4.img";
    }
    // The deregistration commands of the VM `name` with only the disk image.
    std::vector<std::string> deregistration(const std::string& name, const char* del) const {
        const std::string q = "\"" + name + "\" ";
        return {
            VBM + "bandwidthctl " + q + "remove \"" + name + "_net\"",
            VBM + "storagectl " + q + "--name \"Hard Disk Controller\" --remove",
            VBM + "unregistervm " + q + "--delete",
            VBM + "closemedium disk " + path("vm_image.vdi") + del,
        };
    }
};

// The return value alone doesn't tell a registered VM from an unexpected answer: both are 0 when
// the command succeeds, and only the log differs.
TEST_F(RegisterVmTest, IsRegisteredReadsVirtualBoxsAnswer) {
    struct CASE {
        const char* name;
        std::string output;
        int result;
        bool logged;
    };
    // The name has to match up to its closing quote: kovra_0123456789abcdef_2 starts with the VM's
    // name and still counts as another VM. The CRLF row makes sure that a trailing carriage return
    // doesn't spoil the match.
    const CASE cases[] = {
        {"registered", "name=\"kovra_0123456789abcdef\"\nVMState=\"poweroff\"\n", 0, false},
        {"registered, CRLF lines", "groups=\"/\"\r\nname=\"kovra_0123456789abcdef\"\r\n", 0, false},
        {"not found", NOT_FOUND, -161, false},
        {"not found without a code", "VBOX_E_OBJECT_NOT_FOUND\n", -161, false},
        {"other failure", E_FAIL_OUTPUT, int(0x80004005u), true},
        {"answer about another VM", "name=\"kovra_0123456789abcdef_2\"\n", 0, true},
        {"empty answer", "", 0, true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the rules and the recorded commands of the previous row. The VM keeps using this
        // same object, so assigning to it is enough.
        fake = FAKE_VBOXMANAGE_RUNNER();
        fake.on("showvminfo", c.output);
        testing::internal::CaptureStderr();
        EXPECT_EQ(vm.is_registered(), c.result);
        std::string log = testing::internal::GetCapturedStderr();
        // Asked once, without retries, under the base name.
        EXPECT_EQ(fake.commands,
                  std::vector<std::string>{VBM + "showvminfo \"" + VM + "\" --machinereadable"});
        EXPECT_EQ(log.find("Error in registration for VM: ") != std::string::npos, c.logged) << log;
        if (c.logged) {
            // The error entry has to carry the return value, the full command line and
            // VirtualBox's unchanged output, in this order.
            std::string head = "Error in registration for VM: " + std::to_string(c.result) +
                               "\nArguments:\n" + fake.commands[0] + "\nOutput:\n" + c.output;
            EXPECT_NE(log.find(head), std::string::npos) << log;
        }
    }
}

TEST_F(RegisterVmTest, SettingsFileInSlotIsRegistered) {
    EXPECT_FALSE(vm.is_vm_machine_configuration_available());
    // The directory named after the VM isn't enough; the settings file inside it has to exist too.
    ASSERT_EQ(mkdir(in_slot(VM).c_str(), 0777), 0);
    EXPECT_FALSE(vm.is_vm_machine_configuration_available());
    std::string settings = in_slot(std::string(VM) + "/" + VM + ".vbox");
    // An empty file will do, because only its presence is tested and the fake never reads it.
    FILE* f = fopen(settings.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_TRUE(vm.is_vm_machine_configuration_available());

    // A name left from an earlier clean-up. register_vm() has to put the base name back, or later
    // commands would address the wrong VM.
    vm.vm_name = "a stale UUID";
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.register_vm(), 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(vm.vm_name, VM);
    EXPECT_EQ(fake.commands, std::vector<std::string>{VBM + "registervm \"" + settings + "\""});
    EXPECT_NE(log.find("Register VM. (kovra_0123456789abcdef, slot#4)\n"), std::string::npos);

    // A failure is VirtualBox's code, after the runner's retries.
    fake = FAKE_VBOXMANAGE_RUNNER();
    // Unlike the query in is_registered(), registering is retried: one try and five repeats make
    // the six commands counted below.
    fake.on("registervm", E_FAIL_OUTPUT);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.register_vm(), int(0x80004005u));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(fake.count("registervm"), 6);
}

// A yes or no answer: each kind of failure counts as not registered, and none is retried.
TEST_F(RegisterVmTest, DiskImageRegistrationQueries) {
    const char* known = "UUID:           1b2c\nLocation:       /slot/vm_image.vdi\n";
    const char* missing = "VBoxManage: error: Could not find file for the medium (VERR_FILE_NOT_FOUND)\n"
                          "VBoxManage: error: Details: code VBOX_E_FILE_ERROR (0x80bb0004)\n";
    struct CASE {
        const char* name;
        bool iso, cache;
        std::string disk_answer, cache_answer;
        bool result;
        int queries;
    };
    // The disk image is asked about first in each row. The cache disk is asked about only if ISO
    // and cache are both on, and then it decides: the row with a missing disk and a known cache is
    // true. With the ISO alone the cache answer is never fetched.
    const CASE cases[] = {
        {"disk known", false, false, known, "", true, 1},
        {"disk missing", false, false, missing, "", false, 1},
        {"disk not registered", false, false, "VBOX_E_OBJECT_NOT_FOUND\n", "", false, 1},
        {"UUID mismatch", false, false, "UUID {1b2c} does not match the value {3d4e}\n", "", false, 1},
        {"failure without a marker", false, false, E_FAIL_OUTPUT, "", false, 1},
        {"ISO and cache: cache known", true, true, missing, known, true, 2},
        {"ISO and cache: neither", true, true, missing, missing, false, 2},
        {"ISO without cache: disk only", true, false, missing, known, false, 1},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        fake = FAKE_VBOXMANAGE_RUNNER();
        vm.job.enable_isocontextualization = c.iso;
        vm.job.enable_cache_disk = c.cache;
        vm.cache_disk_name = c.cache ? "vm_cache.vdi" : "";
        // The file names serve as the rule patterns, so the two queries of one row can get
        // different answers.
        fake.on("vm_image.vdi", c.disk_answer);
        fake.on("vm_cache.vdi", c.cache_answer);
        EXPECT_EQ(vm.is_disk_image_registered(), c.result);
        std::vector<std::string> expected = {VBM + "showhdinfo " + path("vm_image.vdi")};
        if (c.queries == 2) expected.push_back(VBM + "showhdinfo " + path("vm_cache.vdi"));
        EXPECT_EQ(fake.commands, expected);
    }
}

TEST_F(RegisterVmTest, StaleVmHoldingTheDiskIsRemovedUnderItsUuid) {
    vm.job.enable_floppyio = true;
    vm.floppy_image_name = "vm_floppy_4.img";
    // The UUID in parentheses is what gets used, not the name kovra_old: it becomes vm_name, and
    // from it the bandwidth group 7f3e-90ab_net.
    fake.on("showhdinfo", "UUID:           1b2c\nIn use by VMs:  kovra_old (UUID: 7f3e-90ab)\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.deregister_stale_vm(), 0);
    std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(vm.vm_name, "7f3e-90ab");
    // Controllers are detached before the VM is unregistered, and media are closed after it, when
    // no VM holds them any more. The closemedium lines carry no --delete, since the new VM will
    // attach the same image.
    std::vector<std::string> expected = {
        VBM + "showhdinfo " + path("vm_image.vdi"),
        VBM + "bandwidthctl \"7f3e-90ab\" remove \"7f3e-90ab_net\"",
        VBM + "storagectl \"7f3e-90ab\" --name \"Hard Disk Controller\" --remove",
        VBM + "storagectl \"7f3e-90ab\" --name \"Floppy Controller\" --remove",
        VBM + "unregistervm \"7f3e-90ab\" --delete",
        VBM + "closemedium disk " + path("vm_image.vdi"),
        VBM + "closemedium floppy " + path("vm_floppy_4.img"),
    };
    EXPECT_EQ(fake.commands, expected) << joined(fake.commands);
    // The clean-up ran once, under the UUID, with the active snapshot included.
    EXPECT_EQ(vm.snapshot_cleanups, std::vector<std::string>{"7f3e-90ab all"});
    EXPECT_NE(log.find("Deregistering VM. (7f3e-90ab, slot#4)\n"), std::string::npos);
}

TEST_F(RegisterVmTest, StaleVmCleanupBranches) {
    // Without an "In use by VMs" line there is no UUID to remove, so vm_name stays as it was.
    const char* unused = "UUID:           1b2c\nLocation:       vm_image.vdi\n";
    const char* in_use = "In use by VMs:  kovra_old (UUID: 7f3e-90ab)\n";
    struct CASE {
        const char* name;
        bool iso, cache, floppy;
        std::string disk_answer, cache_answer;
        int result;
        std::vector<std::string> commands;  // after the disk query
        const char* vm_name;
    };
    const std::vector<CASE> cases = {
        {"disk known, used by no VM: only closed", false, false, true, unused, "", 0,
         {VBM + "closemedium disk " + path("vm_image.vdi"),
          VBM + "closemedium floppy " + path("vm_floppy_4.img")},
         VM},
        {"disk query fails", false, false, false, E_FAIL_OUTPUT, "", int(0x80004005u), {}, VM},
        {"ISO and cache: the VM holding the cache disk goes", true, true, false, unused, in_use, 0,
         [&] {
             // With ISO and cache the holder of the cache disk is looked up and removed.
             // Afterwards the ISO and the cache disk are closed, and vm_image.vdi is left alone.
             std::vector<std::string> c = {VBM + "showhdinfo " + path("vm_cache.vdi"),
                                           VBM + "bandwidthctl \"7f3e-90ab\" remove \"7f3e-90ab_net\"",
                                           VBM + "storagectl \"7f3e-90ab\" --name \"Hard Disk Controller\" --remove",
                                           VBM + "unregistervm \"7f3e-90ab\" --delete",
                                           VBM + "closemedium dvd " + path("vm_isocontext.iso"),
                                           VBM + "closemedium disk " + path("vm_cache.vdi")};
             return c;
         }(),
         "7f3e-90ab"},
        {"ISO and cache: cache disk unused", true, true, false, unused, unused, 0,
         {VBM + "showhdinfo " + path("vm_cache.vdi")}, VM},
        {"ISO and cache: cache query fails", true, true, false, unused, E_FAIL_OUTPUT,
         int(0x80004005u), std::vector<std::string>(6, VBM + "showhdinfo " + path("vm_cache.vdi")),
         VM},
        // No cache disk to ask about: the known disk image is closed.
        {"ISO without cache", true, false, false, unused, "", 0,
         {VBM + "closemedium disk " + path("vm_image.vdi")}, VM},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        fake = FAKE_VBOXMANAGE_RUNNER();
        // An earlier row may have left the stale UUID here, which would make the check of vm_name
        // below meaningless.
        vm.vm_name = VM;
        vm.job.enable_isocontextualization = c.iso;
        vm.job.enable_cache_disk = c.cache;
        vm.job.enable_floppyio = c.floppy;
        vm.iso_image_name = c.iso ? "vm_isocontext.iso" : "";
        vm.cache_disk_name = c.cache ? "vm_cache.vdi" : "";
        vm.floppy_image_name = c.floppy ? "vm_floppy_4.img" : "";
        // The patterns include the full quoted path, so the disk and the cache query are answered
        // apart.
        fake.on("showhdinfo " + path("vm_image.vdi"), c.disk_answer);
        fake.on("showhdinfo " + path("vm_cache.vdi"), c.cache_answer);
        testing::internal::CaptureStderr();
        EXPECT_EQ(vm.deregister_stale_vm(), c.result);
        testing::internal::GetCapturedStderr();

        // A failing query is sent six times in all. If the row fails without a cache disk, it was
        // the disk query that failed, so it is expected six times. In the row whose cache query
        // fails, the disk query succeeded at once and the six repeats are in the row's own list.
        std::vector<std::string> expected(c.result && !c.cache ? 6 : 1,
                                          VBM + "showhdinfo " + path("vm_image.vdi"));
        for (const std::string& cmd : c.commands) expected.push_back(cmd);
        EXPECT_EQ(fake.commands, expected) << joined(fake.commands);
        EXPECT_EQ(vm.vm_name, c.vm_name);
        // Only unregistervm may carry --delete. One unregistervm gives 1 - 1 = 0, while a
        // closemedium with --delete would give 1.
        EXPECT_EQ(fake.count("--delete") - fake.count("unregistervm"), 0) << "an image was deleted";
    }
}

// The result has to be 0 even if each command fails, because removing a VM that is already gone is
// no error.
TEST_F(RegisterVmTest, DeregistrationRemovesEverythingAndNeverFails) {
    struct CASE {
        const char* name;
        bool all_media;
        bool delete_media;
        const char* version;
        bool everything_fails;
        bool authors = false;  // a standalone run: the media given are the author's
    };
    // The rows vary which media are on, whether they may be deleted, the VirtualBox version and
    // whose media they are. In the "no longer exists" row the full command list is still expected:
    // a failed step doesn't stop the ones after it.
    const CASE cases[] = {
        {"all media, deleted", true, true, "5.2.8r121009", false},
        {"all media, kept", true, false, "5.2.8r121009", false},
        {"disk only, deleted", false, true, "5.2.8r121009", false},
        {"disk only, old VirtualBox", false, true, "4.2.0", false},
        {"a VM that no longer exists", true, true, "5.2.8r121009", true},
        {"the author's disk, closed only", false, true, "5.2.8r121009", false, true},
        {"the author's media, the floppy deleted", true, true, "5.2.8r121009", false, true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        fake = FAKE_VBOXMANAGE_RUNNER();
        vm.snapshot_cleanups.clear();
        // Only the switches are cleared. The file names from an earlier row stay set, so the
        // disk-only rows also show that a name without its switch causes no command.
        vm.job.enable_isocontextualization = vm.job.enable_cache_disk = vm.job.enable_floppyio = false;
        if (c.all_media) enable_all_media();
        vm.virtualbox = capabilities_from_version_answer(c.version);
        // The empty pattern is found in each command line, so all of them fail.
        if (c.everything_fails) fake.on("", NOT_FOUND);
        vm.media_are_authors = c.authors;
        testing::internal::CaptureStderr();
        EXPECT_EQ(vm.deregister_vm(c.delete_media), 0);
        std::string log = testing::internal::GetCapturedStderr();

        const std::string q = std::string("\"") + VM + "\" ";
        const char* del = c.delete_media ? " --delete" : "";
        // The author's own ISO and disks are closed without --delete. The floppy image keeps the
        // plain flag, so with delete_media it is deleted even in an author's run.
        const char* given_del = c.authors ? "" : del;
        std::vector<std::string> expected;
        // In 4.2.0 there is no bandwidth group to remove: the network limit is a modifyvm option
        // there, and bandwidthctl is used from 4.2.1 on.
        if (std::string(c.version) != "4.2.0") {
            expected.push_back(VBM + "bandwidthctl " + q + "remove \"" + VM + "_net\"");
        }
        expected.push_back(VBM + "storagectl " + q + "--name \"Hard Disk Controller\" --remove");
        if (c.all_media) {
            expected.push_back(VBM + "storagectl " + q + "--name \"Floppy Controller\" --remove");
        }
        expected.push_back(VBM + "unregistervm " + q + "--delete");
        // The ISO, the cache disk and the floppy are closed in this order; vm_image.vdi is closed
        // only if they are off.
        if (c.all_media) {
            expected.push_back(VBM + "closemedium dvd " + path("vm_isocontext.iso") + given_del);
            expected.push_back(VBM + "closemedium disk " + path("vm_cache.vdi") + given_del);
            expected.push_back(VBM + "closemedium floppy " + path("vm_floppy_4.img") + del);
        } else {
            expected.push_back(VBM + "closemedium disk " + path("vm_image.vdi") + given_del);
        }
        // The notice names the disk image, so it appears only if that image is the one being
        // closed and belongs to the author.
        EXPECT_EQ(log.find("Keeping vm_image.vdi: a run without a client closes the author's own "
                           "file but never deletes it.\n") != std::string::npos,
                  c.authors && !c.all_media)
            << log;
        EXPECT_EQ(fake.commands, expected) << joined(fake.commands);
        // Snapshots are cleaned up once per call, whatever the media.
        EXPECT_EQ(vm.snapshot_cleanups, std::vector<std::string>{std::string(VM) + " all"});
        // Failures are neither retried nor logged.
        EXPECT_TRUE(fake.sleeps.empty());
        EXPECT_EQ(log.find("Error in "), std::string::npos) << log;
        EXPECT_NE(log.find("Removing VM from VirtualBox.\n"), std::string::npos);
        // Each kind of medium has its own log line, and the disk one must be absent when the ISO
        // and the cache disk are handled instead.
        EXPECT_EQ(log.find("Removing virtual disk drive from VirtualBox.\n") != std::string::npos,
                  !c.all_media);
        EXPECT_EQ(log.find("Removing virtual ISO 9660 disk from VirtualBox.\n") != std::string::npos,
                  c.all_media);
    }
}

// Once VirtualBox stopped answering, each further step of the removal could
// hang a whole limit: only the removal itself is still tried (once more if
// it hangs too), and the rest is left for a later run with one line.
TEST_F(RegisterVmTest, DeregistrationAfterAHangTriesOnlyTheRemoval) {
    struct CASE {
        const char* name;
        const char* hangs;  // the commands that reach their time limit
        int result;
        std::vector<std::string> expected;
    };
    const std::string q = std::string("\"") + VM + "\" ";
    // If bandwidthctl hangs, storagectl and closemedium are skipped, but unregistervm is still
    // sent and answers, so the result is 0. If unregistervm itself hangs, the two steps before it
    // have already run, it is sent a second time, and the result is ERR_TIMEOUT.
    const CASE cases[] = {
        {"the first step hangs", "bandwidthctl", 0,
         {VBM + "bandwidthctl " + q + "remove \"" + VM + "_net\"", VBM + "unregistervm " + q + "--delete"}},
        {"the removal hangs twice", "unregistervm", ERR_TIMEOUT,
         {VBM + "bandwidthctl " + q + "remove \"" + VM + "_net\"",
          VBM + "storagectl " + q + "--name \"Hard Disk Controller\" --remove",
          VBM + "unregistervm " + q + "--delete", VBM + "unregistervm " + q + "--delete"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        fake = FAKE_VBOXMANAGE_RUNNER();
        // A new VM for each row, so nothing the previous row's hang left behind in a VM can
        // shorten this row's commands.
        RECORDING_VM hung{surroundings};
        hung.task = vm.task;
        hung.vm_base_name = hung.vm_name = VM;
        hung.disk_image_name = "vm_image.vdi";
        hung.virtualbox = vm.virtualbox;
        // The command is still recorded although it times out, so the lists above include the
        // hanging lines.
        fake.on_start_failure(c.hangs, RUN_TIMED_OUT);
        testing::internal::CaptureStderr();
        EXPECT_EQ(hung.deregister_vm(true), c.result);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(fake.commands, c.expected) << joined(fake.commands);
        const std::string left = "the remaining steps of removing the VM are left for a later run.";
        ASSERT_NE(log.find(left), std::string::npos) << log;
        // The first and the last match are at the same place, so the line was logged exactly once,
        // even when two commands hung.
        EXPECT_EQ(log.find(left), log.rfind(left)) << log;
    }
}

// The start sequence with a stale VM left behind: its VM goes under its UUID
// without deleting the disk, and the new VM attaches the same image again
// under the task's name.
TEST_F(RegisterVmTest, StartSequenceReplacesAStaleVm) {
    // Makes run() stop once the VM is registered: the test expects -108 and no startvm command.
    vm.register_only = true;
    // The VM is unknown under its own name, so the sequence goes on to ask whether something else
    // holds the disk.
    fake.on("showvminfo", NOT_FOUND);
    // This one answer serves two queries: the first learns that the disk is known, the second
    // reads the UUID of its holder.
    fake.on("showhdinfo", "In use by VMs:  kovra_old (UUID: 7f3e-90ab)\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.run(false, no_stop_requested), -108);
    testing::internal::GetCapturedStderr();

    const std::string disk = path("vm_image.vdi");
    // Gives the position of the first command that contains the piece, or -1, so that the order of
    // steps can be compared as numbers.
    auto at = [&](const std::string& piece) {
        for (size_t i = 0; i < fake.commands.size(); i++) {
            if (fake.commands[i].find(piece) != std::string::npos) return int(i);
        }
        return -1;
    };
    EXPECT_EQ(at("showvminfo"), 0);
    EXPECT_EQ(fake.commands[1], VBM + "showhdinfo " + disk);  // is the disk still known?
    EXPECT_EQ(fake.commands[2], VBM + "showhdinfo " + disk);  // which VM holds it?
    int unregister = at("unregistervm \"7f3e-90ab\" --delete");
    int close = at("closemedium disk " + disk);
    int create = at("createvm --name \"" + std::string(VM) + "\"");
    int attach = at("--type hdd --setuuid \"\" --medium " + disk);
    // The first three commands are queries, so the removal has to come later; a missing command
    // would give -1 and fail here.
    EXPECT_GT(unregister, 2);
    EXPECT_EQ(close, unregister + 1);
    // Compares the whole line, because at() would also accept one that goes on with --delete.
    EXPECT_EQ(fake.commands[close], VBM + "closemedium disk " + disk);  // kept
    // The new VM is created directly after the close, since VirtualBox has to let go of the old
    // image registration before the image is attached again.
    EXPECT_EQ(create, close + 1);
    EXPECT_GT(attach, create);
    // The clean-up had set vm_name to the UUID; creating the VM needs the base name back.
    EXPECT_EQ(vm.vm_name, VM);
    EXPECT_EQ(fake.count("startvm"), 0);
}

// A UUID or names that VirtualBox or the job hands over full of shell syntax
// stay single literal arguments of the composed lines.
TEST_F(RegisterVmTest, HostileNamesStayLiteralArguments) {
    // The quote would end a quoted argument, the semicolons would start new commands, and the last
    // backslash would escape a closing quote. There is no closing parenthesis in it, because the
    // answer below puts the UUID in parentheses.
    const std::string uuid = "7f3e\"; touch pwned_uuid; echo \"`touch pwned_uuid2`$(touch pwned_uuid3\\";
    vm.vm_base_name = "kovra_$(touch pwned_base)";
    vm.disk_image_name = "disk\\\"`touch pwned_disk`.vdi";
    enable_all_media();
    vm.floppy_image_name = "floppy$HOME\"$(touch pwned_floppy).img";
    fake.on("showhdinfo", "In use by VMs:  x (UUID: " + uuid + ")\n");
    testing::internal::CaptureStderr();
    // The order matters: the first calls work under the base name, and deregister_stale_vm() then
    // stores the UUID, so deregister_vm() runs under it. Calling register_vm() later would put the
    // base name back.
    vm.is_registered();
    vm.register_vm();
    vm.is_disk_image_registered();
    vm.deregister_stale_vm();
    vm.deregister_vm(true);
    testing::internal::GetCapturedStderr();
    // Stops here if the UUID was cut short or changed, since the arguments below are built on it.
    ASSERT_EQ(vm.vm_name, uuid);

    std::string args = runner_arguments(fake.arguments);
    // The base name, the UUID, the group name derived from it and the three paths built from such
    // names each have to arrive whole. The angle brackets and line end mark one argument, so text
    // split in two wouldn't match.
    for (const std::string& a :
         {vm.vm_base_name, uuid, uuid + "_net", slot_dir + "/" + vm.disk_image_name,
          slot_dir + "/" + vm.floppy_image_name,
          slot_dir + "/" + vm.vm_base_name + "/" + vm.vm_base_name + ".vbox"}) {
        EXPECT_NE(args.find("<" + a + ">\n"), std::string::npos) << a << "\n" << args;
    }
    // grep succeeds if find prints anything at all, so a nonzero status means no pwned file turned
    // up in the slot.
    std::string cmd = "find '" + slot_dir + "' -name 'pwned*' | grep -q .";
    EXPECT_NE(system(cmd.c_str()), 0) << "a command substitution ran";
}

}  // namespace
