// What a VirtualBox can do, from its answer to "--version": the version read
// once into numbers, and each ability and the known-bad releases decided from
// them.
#include "vm/capabilities.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The paragraph VirtualBox's start script prints before every answer when
// the vboxdrv kernel module is not loaded.
const char* const VBOXDRV_WARNING =
    "WARNING: The vboxdrv kernel module is not loaded. Either there is no module\n"
    "         available for the current kernel (3.2.0-4-amd64) or it failed to\n"
    "         load. Please recompile the kernel module and install it by\n"
    "\n"
    "           sudo /etc/init.d/vboxdrv setup\n"
    "\n"
    "         You will not be able to start VMs until this problem is fixed.\n";

const std::vector<std::string> OLD_PACK = {EXTPACK_NAME_BEFORE_7_1};
const std::vector<std::string> NEW_PACK = {EXTPACK_NAME_SINCE_7_1};
const std::vector<std::string> EITHER_PACK = {EXTPACK_NAME_BEFORE_7_1, EXTPACK_NAME_SINCE_7_1};

const char* const OLD_SATA = "--sataportcount";
const char* const NEW_SATA = "--portcount";

TEST(VboxCapabilities, FromEachVersionAnswer) {
    struct CASE {
        std::string answer;
        const char* shown;  // the version as the "Detected:" line shows it
        bool read;
        int major, minor, release;
        bool bandwidth_groups;
        const char* sata_option;
        bool built_in_remote_desktop;
        std::vector<std::string> packs;
        bool known_not_to_work;
    };
    const CASE cases[] = {
        {"4.1.18r78361\n", "4.1.18r78361", true, 4, 1, 18, false, OLD_SATA, false, OLD_PACK, false},
        {std::string(VBOXDRV_WARNING) + "4.1.18_Debianr78361\n", "4.1.18_Debianr78361", true, 4, 1, 18,
         false, OLD_SATA, false, OLD_PACK, false},
        {"4.2.0\n", "4.2.0", true, 4, 2, 0, false, OLD_SATA, false, OLD_PACK, false},
        {"4.2.1\n", "4.2.1", true, 4, 2, 1, true, OLD_SATA, false, OLD_PACK, false},
        {"4.2.6r82870\n", "4.2.6r82870", true, 4, 2, 6, true, OLD_SATA, false, OLD_PACK, true},
        {"4.2.16\n", "4.2.16", true, 4, 2, 16, true, OLD_SATA, false, OLD_PACK, false},
        {"4.2.18\n", "4.2.18", true, 4, 2, 18, true, OLD_SATA, false, OLD_PACK, true},
        // Holds "4.2.6" as text, but is another release.
        {"4.2.60\n", "4.2.60", true, 4, 2, 60, true, OLD_SATA, false, OLD_PACK, false},
        {"4.3.0\n", "4.3.0", true, 4, 3, 0, true, OLD_SATA, false, OLD_PACK, true},
        {"4.3.0_OSE\n", "4.3.0_OSE", true, 4, 3, 0, true, OLD_SATA, false, OLD_PACK, true},
        {"4.3.04\n", "4.3.04", true, 4, 3, 4, true, NEW_SATA, false, OLD_PACK, false},
        {"14.3.0\n", "14.3.0", true, 14, 3, 0, true, NEW_SATA, true, NEW_PACK, false},
        {"4.3.1\n", "4.3.1", true, 4, 3, 1, true, NEW_SATA, false, OLD_PACK, false},
        {"4.10.0\n", "4.10.0", true, 4, 10, 0, true, NEW_SATA, false, OLD_PACK, false},
        {"7.0.20r163906\n", "7.0.20r163906", true, 7, 0, 20, true, NEW_SATA, false, OLD_PACK, false},
        {"7.1.0\n", "7.1.0", true, 7, 1, 0, true, NEW_SATA, false, NEW_PACK, false},
        {"7.2.5r170000\r\n", "7.2.5r170000", true, 7, 2, 5, true, NEW_SATA, false, NEW_PACK, false},
        {"7.2.6r172322\n", "7.2.6r172322", true, 7, 2, 6, true, NEW_SATA, true, NEW_PACK, false},
        // Unreadable answers: shown as they are, and the oldest behaviour.
        {"6.0\n", "6.0", false, 0, 0, 0, false, OLD_SATA, false, EITHER_PACK, false},
        {"beta\n", "beta", false, 0, 0, 0, false, OLD_SATA, false, EITHER_PACK, false},
        {"", "", false, 0, 0, 0, false, OLD_SATA, false, EITHER_PACK, false},
        {"99999999999.0.0\n", "99999999999.0.0", false, 0, 0, 0, false, OLD_SATA, false, EITHER_PACK,
         false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.answer);
        VBOX_CAPABILITIES v = capabilities_from_version_answer(c.answer);
        EXPECT_EQ(v.display, std::string("VirtualBox VboxManage Interface (Version: ") + c.shown + ")");
        EXPECT_EQ(v.version_read, c.read);
        EXPECT_EQ(v.version.major, c.major);
        EXPECT_EQ(v.version.minor, c.minor);
        EXPECT_EQ(v.version.release, c.release);
        EXPECT_EQ(v.bandwidth_groups, c.bandwidth_groups);
        EXPECT_EQ(v.sata_port_count_option, c.sata_option);
        EXPECT_EQ(v.built_in_remote_desktop, c.built_in_remote_desktop);
        EXPECT_EQ(v.extension_pack_names, c.packs);
        EXPECT_EQ(v.known_not_to_work, c.known_not_to_work);
        EXPECT_EQ(v.guest_limits.max_cpus, 0);  // read from another query
    }
}

// A VirtualBox not yet asked is one whose version could not be read.
TEST(VboxCapabilities, NotYetReadIsAnUnreadableVersion) {
    VBOX_CAPABILITIES fresh;
    VBOX_CAPABILITIES unreadable = capabilities_from_version_answer("unknown\n");
    EXPECT_EQ(fresh.display, "");
    EXPECT_EQ(fresh.version_read, unreadable.version_read);
    EXPECT_EQ(fresh.bandwidth_groups, unreadable.bandwidth_groups);
    EXPECT_EQ(fresh.sata_port_count_option, unreadable.sata_port_count_option);
    EXPECT_EQ(fresh.built_in_remote_desktop, unreadable.built_in_remote_desktop);
    EXPECT_EQ(fresh.extension_pack_names, unreadable.extension_pack_names);
    EXPECT_EQ(fresh.known_not_to_work, unreadable.known_not_to_work);
}

// Only a warning paragraph before the version is dropped; any other
// several-line answer is the version with its line breaks removed.
TEST(VboxCapabilities, VersionFromTheAnswer) {
    EXPECT_EQ(version_from_answer(std::string(VBOXDRV_WARNING) + "\n6.0.4r128413\n\n"), "6.0.4r128413");
    EXPECT_EQ(version_from_answer("\r\n6.1\r.50\nbeta\n"), "6.1.50beta");
    EXPECT_EQ(version_from_answer("WARNING: alone\n"), "WARNING: alone");
}

}  // namespace
