// VirtualBox's reason for a failed command, from what VBoxManage printed.
#include "vm/failure_words.h"

#include <gtest/gtest.h>

namespace {

// Each case goes in as one complete output and comes out as one phrase. A recognised error is
// rephrased around the name it quotes: 'Linux99' in single quotes returns in double quotes. An
// unrecognised one keeps its wording and loses the "VBoxManage: error: " prefix and the final
// period.
TEST(FailureWords, FromVirtualBoxsErrorLines) {
    const struct {
        const char* name;
        const char* output;
        // Compared as a whole, so punctuation counts. In the second case the path stands on the
        // second error line, and stopping at the first would give "Failed to open the disk image".
        const char* words;
    } cases[] = {
        {"missing disk image, named from the line that names it",
         "VBoxManage: error: Could not find file for the medium '/slot/vm_image.vdi' (VERR_FILE_NOT_FOUND)\n"
         "VBoxManage: error: Details: code VBOX_E_FILE_ERROR (0x80bb0004), component MediumWrap, "
         "interface IMedium, callee nsISupports\n"
         "VBoxManage: error: Context: \"OpenMedium(...)\" at line 178 of file VBoxManageDisk.cpp\n",
         "the file /slot/vm_image.vdi is missing (VERR_FILE_NOT_FOUND)"},
        {"the missing file below a first line",
         "VBoxManage: error: Failed to open the disk image\n"
         "VBoxManage: error: Could not open the medium '/slot/x.vdi' (VERR_FILE_NOT_FOUND)\n",
         "the file /slot/x.vdi is missing (VERR_FILE_NOT_FOUND)"},
        {"unknown OS type",
         "VBoxManage: error: Guest OS type 'Linux99' is invalid\n"
         "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001), component "
         "VirtualBoxWrap, interface IVirtualBox, callee nsISupports\n",
         "VirtualBox does not know the OS type \"Linux99\""},
        {"no OS type at all", "VBoxManage: error: Guest OS type '' is invalid\n",
         "VirtualBox was given no OS type (the job names none)"},
        {"refused port",
         "VBoxManage: error: Invalid port in NAT rule 'kovra,tcp,127.0.0.1,70000,,80'\n"
         "VBoxManage: error: Details: code E_INVALIDARG (0x80070057)\n",
         "VirtualBox refused a port of the forwarding rule \"kovra,tcp,127.0.0.1,70000,,80\""},
        {"any other reason in VirtualBox's own words, without its period",
         "Waiting for VM \"kovra_x\" to power on...\r\n"
         "VBoxManage: error: The virtual machine 'kovra_x' has terminated unexpectedly during startup.\r\n"
         "VBoxManage: error: Details: code E_FAIL (0x80004005)\n",
         "The virtual machine 'kovra_x' has terminated unexpectedly during startup"},
        {"no error line", "(0x80004005)\n", ""},
        {"only details", "VBoxManage: error: Details: code E_FAIL (0x80004005)\n", ""},
    };
    // In the startup case the "Waiting for VM" line has to be skipped, and the carriage return has
    // to go before the period can be cut, because the raw line ends in ".\r\n".
    for (const auto& c : cases) {
        EXPECT_EQ(virtualbox_failure_words(c.output), c.words) << c.name;
    }
}

}  // namespace
