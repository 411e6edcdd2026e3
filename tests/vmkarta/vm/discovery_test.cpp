// Finding VirtualBox: the per-user directory and "VBOX_USER_HOME", the
// version text and its comparisons, readiness, and the optional pieces
// (extension pack, guest additions image, bridged interface), from canned
// VBoxManage outputs; and a few runs against the VBoxManage stand-in.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_paths.h"
#include "fake_vboxmanage_runner.h"
#include "runtime_state.h"
#include "test_files.h"
#include "windows_posix.h"
#include "vm/vboxmanage.h"

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Sets or unsets an environment variable for the life of the object.
class SCOPED_ENV {
public:
    // The old value is copied into a string before anything is set, because a pointer from getenv
    // may go stale once setenv or unsetenv runs. Passing nullopt removes the variable for the
    // scope.
    SCOPED_ENV(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = getenv(name)) old_ = std::string(old);
        set(value);
    }
    // Runs on a failed ASSERT as well, since that returns from the test body. Two objects for the
    // same name undo each other correctly because locals are destroyed in reverse order.
    ~SCOPED_ENV() { set(old_); }

private:
    // An absent value and an empty one differ here: nullopt takes the variable out of the
    // environment, while an empty string leaves it present with no text.
    void set(const std::optional<std::string>& v) {
        if (v) {
            setenv(name_, v->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    // The pointer is kept, not the text, so the name must outlive the object; string literals do.
    const char* name_;
    // Stays nullopt when the variable was not set at construction, which makes the destructor
    // unset it instead of leaving it empty.
    std::optional<std::string> old_;
};

#ifndef _WIN32
// What the POSIX-only cases below read.
std::optional<std::string> env(const char* name) {
    const char* v = getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

// The lines of a file, without their newlines.
std::vector<std::string> read_all_lines(const std::string& path) {
    std::vector<std::string> lines;
    FILE* f = fopen(path.c_str(), "r");
    // A file that cannot be opened reads as no lines, so a caller comparing the list sees a plain
    // mismatch.
    if (!f) return lines;
    // A line longer than 4095 characters would come back as several entries, as fgets fills the
    // buffer at most once per call.
    char buf[4096];
    while (fgets(buf, sizeof(buf), f)) {
        std::string line = buf;
        // The last line may lack its newline, so the character is checked before it is dropped.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
    }
    fclose(f);
    return lines;
}
#endif

// The display text is this prefix, the version as printed, and a closing parenthesis, which the
// expectations add themselves.
const char* VERSION_PREFIX = "VirtualBox VboxManage Interface (Version: ";

}  // namespace

// Gives each test a VM object wired to the base fixture's surroundings, so its commands go to the
// fake runner. The project directory is merely named in SetUp; a test that needs it on disk
// creates it.
class Discovery : public VboxSlotTest {
protected:
    vboxmanage::VBOX_VM vm{surroundings};

    void SetUp() override {
        VboxSlotTest::SetUp();
        vm.task.project_dir = slot_dir + "/projects/p";
    }
};

// The sandbox flag outranks both variables: with "/v/vbox" and "/h" set it still yields the
// directory beside the project. Without it VBOX_USER_HOME wins, then HOME plus "/.VirtualBox", and
// with neither the choice falls back to the directory beside the project. That fallback is the one
// the children must be told about.
TEST_F(Discovery, HomeDirectoryFromEnvironmentOrBesideTheProject) {
    const std::string project = slot_dir + "/projects/p";
    // Compared as text, so the ".." stays unresolved; on disk it is the same place as
    // "projects/virtualbox" in the slot.
    const std::string sandbox_home = project + "/../virtualbox";
    struct Case {
        const char* name;
        std::optional<std::string> vbox_user_home, home;
        bool sandbox;
        std::string expected;
        bool exported;  // the children are told VBOX_USER_HOME
    } cases[] = {
        {"explicit", std::string("/v/vbox"), std::string("/h"), false, "/v/vbox", false},
        {"from HOME", std::nullopt, std::string("/h"), false, "/h/.VirtualBox", false},
        {"sandbox", std::string("/v/vbox"), std::string("/h"), true, sandbox_home, true},
        {"no HOME", std::nullopt, std::nullopt, false, sandbox_home, true},
    };
    // Both levels must exist first: a path through "p/.." resolves on POSIX only if "p" is a real
    // directory.
    ASSERT_EQ(mkdir(in_slot("projects").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(project.c_str(), 0755), 0);
    for (const Case& c : cases) {
        // Clears what an earlier case created, so the stat below reports on this case alone. When
        // there is nothing to remove the call fails and that is fine.
        rmdir(in_slot("projects/virtualbox").c_str());
        // Starts as the opposite of the expected answer, so a call that never writes the flag
        // fails the check.
        bool exported = !c.exported;
        EXPECT_EQ(virtualbox_home_for(c.sandbox, project, c.vbox_user_home ? c.vbox_user_home->c_str() : nullptr,
                                      c.home ? c.home->c_str() : nullptr, exported),
                  c.expected)
            << c.name;
        EXPECT_EQ(exported, c.exported) << c.name;
        struct stat st;
        // The directory must appear exactly when the fallback is chosen; picking a home from a
        // variable must not leave one beside the project.
        EXPECT_EQ(stat(in_slot("projects/virtualbox").c_str(), &st) == 0 && S_ISDIR(st.st_mode),
                  c.expected == sandbox_home)
            << c.name;
    }

    // VM control takes the home it is handed, and reads no environment.
    SCOPED_ENV e("VBOX_USER_HOME", std::string("/elsewhere"));
    fake.on("--version", "6.1.50\n");
    EXPECT_EQ(vm.initialize(), 0);
    EXPECT_EQ(vm.virtualbox_home_directory, slot_dir);
}

#ifndef _WIN32
// The VBoxManage here is a shell script that prints its environment.
// A sandboxed task's VirtualBox home reaches every VBoxManage through the
// children's environment; the task's own environment is left as it was.
TEST_F(Discovery, HostSurroundingsTellTheChildrenTheHomeWithoutSetenv) {
    ASSERT_EQ(mkdir(in_slot("bin").c_str(), 0755), 0);
    // The shell form with "-unset" prints that word only if the variable is absent, so a child
    // that was told nothing is distinguishable from one given an empty value.
    write_all(in_slot("bin/VBoxManage"), "#!/bin/sh\necho \"${VBOX_USER_HOME-unset}\"\n");
    ASSERT_EQ(chmod(in_slot("bin/VBoxManage").c_str(), 0755), 0);
    // The script's directory goes in front, so it is found before an installed VBoxManage.
    SCOPED_ENV path("PATH", slot_dir + "/bin:" + env("PATH").value_or("/usr/bin:/bin"));
    SCOPED_ENV home("VBOX_USER_HOME", std::string("/the/volunteers/own"));
    ASSERT_EQ(mkdir(in_slot("project").c_str(), 0755), 0);
    struct Case {
        bool sandbox;
        std::string children_see;
    } cases[] = {{true, slot_dir + "/project/../virtualbox"}, {false, "/the/volunteers/own"}};
    for (const Case& c : cases) {
        HOST_VM_SURROUNDINGS host(c.sandbox, slot_dir + "/project", nullptr);
        const VM_SURROUNDINGS& made = host.surroundings();
        EXPECT_EQ(made.virtualbox_home, c.children_see) << c.sandbox;
        std::string output;
        int status = -1;
        ASSERT_EQ(made.runner->execute(query({"--version"}), made.limits.read, output, status, nullptr), 0);
        EXPECT_EQ(output, c.children_see + "\n") << c.sandbox;
        // Checked after the child has run: in the sandbox case the child printed the directory
        // beside the project while this process still holds its own value.
        EXPECT_EQ(env("VBOX_USER_HOME"), std::string("/the/volunteers/own"));
    }
}

#endif

TEST_F(Discovery, VersionIsReadOnceThenGuestAdditionsAreLookedUp) {
    SCOPED_ENV e("VBOX_USER_HOME", std::string(slot_dir));
    fake.on("--version", "5.0.40r115130\n");
    fake.on("list systemproperties",
            "Minimum guest RAM size:          4 Megabytes\n"
            "Maximum guest RAM size:          1048576 Megabytes\n"
            "Minimum guest CPU count:         1\n"
            "Maximum guest CPU count:         64\n");
    EXPECT_EQ(vm.initialize(), 0);
    // The same query gives the limits on the guest's processors and memory.
    EXPECT_EQ(vm.virtualbox.guest_limits.max_cpus, 64);
    EXPECT_EQ(vm.virtualbox.guest_limits.min_cpus, 1);
    EXPECT_EQ(vm.virtualbox.guest_limits.max_memory_mb, 1048576);
    EXPECT_EQ(vm.virtualbox.guest_limits.min_memory_mb, 4);
    EXPECT_EQ(vm.virtualbox.display, std::string(VERSION_PREFIX) + "5.0.40r115130)");
    // The exact list proves that the limits above and the guest additions lookup share one query,
    // and that the version is not asked for twice.
    EXPECT_THAT(fake.commands,
                ElementsAre("VBoxManage -q --version", "VBoxManage -q list systemproperties"));
    EXPECT_TRUE(vm.virtualbox.version_read);
    EXPECT_EQ(vm.virtualbox.sata_port_count_option, "--portcount");
    // The canned listing has no guest additions entry, so the path stays empty, yet initialize
    // still returned 0: the image is optional.
    EXPECT_EQ(vm.virtualbox_guest_additions, "");
}

TEST_F(Discovery, VersionTextLosesEveryLineBreak) {
    VBOX_CAPABILITIES vbox;
    // Breaks at the start, inside a number and between words all vanish without a space in their
    // place: "6.1", ".50" and "beta" join to "6.1.50beta", whose release still reads as 50.
    fake.on("--version", "\r\n6.1\r.50\nbeta\n");
    EXPECT_EQ(vm.get_version_information(vbox), 0);
    EXPECT_EQ(vbox.display, std::string(VERSION_PREFIX) + "6.1.50beta)");
    EXPECT_TRUE(vbox.version_read);
    EXPECT_EQ(vbox.version.release, 50);
}

// Without VBoxManage the shell prints its "not found" text; that must fail
// detection instead of being taken for a version.
TEST_F(Discovery, MissingVBoxManageFailsDetection) {
    SCOPED_ENV e("VBOX_USER_HOME", std::string(slot_dir));
    // 127 is the status a POSIX shell gives for a command it cannot find.
    fake.on("", "sh: 1: VBoxManage: not found\n", 127);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.initialize(), -148);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(vm.virtualbox.display, "");
    // A failed version check ends detection, so the later lookup must not be attempted.
    EXPECT_EQ(fake.count("list systemproperties"), 0);
    // The version is asked for six times before initialize gives up; the run through the real
    // runner below must count the same.
    EXPECT_EQ(fake.count("--version"), 6);
    EXPECT_THAT(log, HasSubstr("Error in version check for VM: -148\n"));

    // The same through the real runner, with a PATH that holds no VBoxManage.
    class EMPTY_PATH_RUNNER : public FAKE_VBOXMANAGE_RUNNER {
    public:
        std::string dir;
        // Records the command as the fake does, then hands it to the real runner. PATH is swapped
        // just around that call, and the result is held until PATH is back.
        int execute(const VBM_COMMAND& command, double limit, std::string& output, int& status,
                    CLIENT_STOP_SOURCE* stops) override {
            commands.push_back(command.display());
            // Copied into a string because the setenv below may invalidate what getenv returned.
            std::string old_path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
            setenv("PATH", dir.c_str(), 1);
            int r = SPAWN_VBOXMANAGE_RUNNER().execute(command, limit, output, status, stops);
            setenv("PATH", old_path.c_str(), 1);
            return r;
        }
    } shell;
    shell.dir = slot_dir;
    // A copy, so the fixture's own VM object keeps the fake runner. The runner is held by pointer
    // and must outlive the VM object built from this.
    VM_SURROUNDINGS with_shell = surroundings;
    with_shell.runner = &shell;
    vboxmanage::VBOX_VM other(with_shell);
    testing::internal::CaptureStderr();
    EXPECT_EQ(other.initialize(), -148);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(other.virtualbox.display, "");
    EXPECT_EQ(shell.commands.size(), 6u);
}

TEST(VersionComparison, ClientVersion) {
    struct Case {
        int major, minor, release;
        bool newer;
    } cases[] = {
        {7, 2, 16, false}, {7, 2, 17, true}, {7, 3, 0, true}, {8, 0, 0, true}, {7, 1, 99, false}, {6, 9, 99, false},
    };
    for (const Case& c : cases) {
        VERSION v;
        v.major = c.major;
        v.minor = c.minor;
        v.release = c.release;
        EXPECT_EQ(is_version_newer(v, 7, 2, 16), c.newer)
            << c.major << "." << c.minor << "." << c.release;
    }
}

// The message is written only when there is a reason to give. A failing exit status leaves it
// untouched and logs no warning, even though the output contains a processor count; a driver
// warning makes the host not ready although the count is there and the status is 0.
TEST_F(Discovery, ReadinessFromHostInfo) {
    const char* untouched = "untouched";
    struct Case {
        const char* name;
        std::string output;
        int exit_status;
        bool ready;
        std::string message;
        std::vector<std::string> warnings;
    } cases[] = {
        {"answers", "Host Information:\nProcessor count: 8\n", 0, true, untouched, {}},
        {"empty answer",
         "",
         0,
         false,
         "Communication with VM Hypervisor failed.",
         {"WARNING: Communication with VM Hypervisor failed. (Possibly Out of Memory).",
          "WARNING: Communication with VM Hypervisor failed."}},
        {"no processor count",
         "Host Information:\n",
         0,
         false,
         "Communication with VM Hypervisor failed.",
         {"WARNING: Communication with VM Hypervisor failed."}},
        {"kernel driver missing",
         "WARNING: The vboxdrv kernel module is not loaded.\nProcessor count: 8\n",
         0,
         false,
         "Please update/recompile VirtualBox kernel drivers.",
         {"WARNING: The vboxdrv kernel module is not loaded.",
          "WARNING: Please update/recompile VirtualBox kernel drivers."}},
        {"failure code", "Processor count: 8\n(0x80004005)\n", 1, false, untouched, {}},
    };
    for (const Case& c : cases) {
        fake.rules.clear();
        fake.commands.clear();
        fake.on("list hostinfo", c.output, c.exit_status);
        std::string message = untouched;
        testing::internal::CaptureStderr();
        EXPECT_EQ(vm.is_system_ready(message), c.ready) << c.name;
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(message, c.message) << c.name;
        // The leading "): " and the trailing newline pin the warning to the end of a log line.
        // Without the newline, the longer "failed. (Possibly Out of Memory)." line would also
        // satisfy the shorter warning.
        for (const std::string& w : c.warnings) EXPECT_THAT(log, HasSubstr("): " + w + "\n")) << c.name;
        if (c.warnings.empty()) {
            EXPECT_THAT(log, testing::Not(HasSubstr("WARNING"))) << c.name;
        }
        EXPECT_EQ(fake.commands.front(), "VBoxManage -q list hostinfo") << c.name;
    }
}

// The pack's name without the VBoxVRDP module is not enough. The last case has both names but also
// a failure code in the text, and the code decides.
TEST_F(Discovery, ExtensionPackNeedsBothNamesAndSuccess) {
    struct Case {
        std::string output;
        bool installed;
    } cases[] = {
        {"Pack no. 0:   Oracle VM VirtualBox Extension Pack\nVRDE Module:  VBoxVRDP\n", true},
        {"Pack no. 0:   Oracle VM VirtualBox Extension Pack\n", false},
        {"Extension Packs: 0\n", false},
        {"Oracle VM VirtualBox Extension Pack VBoxVRDP (0x80004005)", false},
    };
    for (const Case& c : cases) {
        fake.rules.clear();
        fake.commands.clear();
        // The exit status is 0 in every case, so a refusal has to come from the text.
        fake.on("list extpacks", c.output, 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(vm.is_extpack_installed(), c.installed) << c.output;
        // A missing pack is an ordinary answer, so nothing may be logged for it.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.output;
        EXPECT_THAT(fake.commands, ElementsAre("VBoxManage -q list extpacks")) << c.output;
    }
}

TEST_F(Discovery, GuestAdditionsOnlyWhenTheImageExists) {
    const std::string iso = slot_dir + "/VBoxGuestAdditions.iso";
    {
        // An empty file will do, as the lookup is expected to succeed on the image's presence
        // without valid content.
        FILE* f = fopen(iso.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
    }
    // The code is above the largest int, so it is converted to the negative value that the result
    // is compared with.
    const int E_FAIL = int(0x80004005u);
    struct Case {
        const char* name;
        std::string output;
        int result;
        std::string path;
    } cases[] = {
        {"found", "Default machine folder: /x\nDefault Guest Additions ISO:   " + iso + "  \nLog: y\n", 0, iso},
        {"found at the end", "Default Guest Additions ISO: " + iso, 0, iso},
        {"missing file", "Default Guest Additions ISO: " + slot_dir + "/gone.iso\n", -161, ""},
        {"no entry", "Default machine folder: /x\n", -161, "keep"},
        {"empty entry", "Default Guest Additions ISO:    \n", -161, ""},
        {"failed query still names it", "Default Guest Additions ISO: " + iso + "\n(0x80004005)\n", E_FAIL, iso},
    };
    for (const Case& c : cases) {
        fake.rules.clear();
        fake.on("list systemproperties", c.output);
        std::string path = "keep";
        testing::internal::CaptureStderr();
        // The path tells the outcomes apart: no entry leaves "keep" alone, an entry that is blank
        // or names a missing file clears it, and a failed query still delivers the image it named.
        // Padding around the value is trimmed.
        EXPECT_EQ(vm.get_guest_additions(path), c.result) << c.name;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(path, c.path) << c.name;
    }
}

// The value is everything after the label and its padding, so a name with its own colon, "en0:
// Wi-Fi (AirPort)", survives whole. The label must match from the start of a line, or
// "VBoxNetworkName:" would count as "Name:". A blank name clears the caller's string; no such line
// leaves it alone.
TEST_F(Discovery, DefaultInterfaceIsTheFirstListed) {
    struct Case {
        std::string output;
        int result;
        std::string iface;
    } cases[] = {
        {"Name:            en0: Wi-Fi (AirPort)\nGUID: 00\n\nName:            en1: Thunderbolt 1\n", 0,
         "en0: Wi-Fi (AirPort)"},
        {"", -161, "keep"},
        {"Name:   \nGUID: 00\n", -161, ""},
        // A label in a language not read: the network name is no interface name.
        {"Nom:             en0\nVBoxNetworkName: HostInterfaceNetworking-en0\n", -161, "keep"},
    };
    for (const Case& c : cases) {
        fake.rules.clear();
        fake.commands.clear();
        fake.on("list bridgedifs", c.output);
        std::string iface = "keep";
        EXPECT_EQ(vm.get_default_network_interface(iface), c.result) << c.output;
        EXPECT_EQ(iface, c.iface) << c.output;
        EXPECT_THAT(fake.commands, ElementsAre("VBoxManage -q list bridgedifs"));
    }
}

#ifndef _WIN32
// The stand-ins run here as POSIX programs; the Windows ones are shown by the
// Windows end-to-end set.
// --- Against the VBoxManage stand-in -----------------------------------------

TEST_F(Discovery, StandInIsDetectedAndReady) {
    std::string bin = simulator_bin_dir();
    if (access((bin + "/VBoxManage").c_str(), X_OK) != 0) GTEST_SKIP() << "no VBoxManage stand-in in " << bin;
    SCOPED_ENV path("PATH", bin + ":" + env("PATH").value_or("/usr/bin:/bin"));
    SCOPED_ENV home("VBOX_USER_HOME", slot_dir + "/vbox");
    SPAWN_VBOXMANAGE_RUNNER shell;
    // The fixture's surroundings are copied with just the runner replaced, and the local VM object
    // hides the fixture's member of the same name, so every call below starts real processes.
    VM_SURROUNDINGS s = surroundings;
    s.runner = &shell;
    vboxmanage::VBOX_VM vm(s);

    EXPECT_EQ(vm.initialize(), 0);
    EXPECT_THAT(vm.virtualbox.display, testing::StartsWith(VERSION_PREFIX));
    EXPECT_TRUE(vm.virtualbox.version_read) << vm.virtualbox.display;
    EXPECT_TRUE(is_version_newer(vm.virtualbox.version, 4, 3, 0)) << vm.virtualbox.display;
    EXPECT_NE(vm.virtualbox_guest_additions, "");
    EXPECT_EQ(access(vm.virtualbox_guest_additions.c_str(), R_OK), 0) << vm.virtualbox_guest_additions;
    std::string message;
    EXPECT_TRUE(vm.is_system_ready(message)) << message;
    // The replay file must hold the two queries of initialize followed by the one of
    // is_system_ready, in that order, with no retries or extras.
    EXPECT_THAT(read_all_lines(in_slot("vbox_replay.txt")),
                ElementsAre("VBoxManage -q --version", "VBoxManage -q list systemproperties",
                            "VBoxManage -q list hostinfo"));
}
#endif
