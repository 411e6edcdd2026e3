// What the VirtualBox on this host can do, read once at start-up: its version
// ("VBoxManage --version") decides the option spellings, the bandwidth
// groups, where the remote-desktop server lives, the extension pack's name
// and whether this release is known not to work; "list systemproperties"
// gives the limits on a guest's processors and memory. Every check of
// VirtualBox's abilities reads this value; nothing parses the version again.
#ifndef VMKARTA_VM_CAPABILITIES_H
#define VMKARTA_VM_CAPABILITIES_H

#include <string>
#include <vector>

#include "vm/guest_limits.h"
#include "vm/version_compare.h"

// The extension pack that carries the remote-desktop server, under its name
// before VirtualBox 7.1 and under its name since.
extern const char* const EXTPACK_NAME_BEFORE_7_1;
extern const char* const EXTPACK_NAME_SINCE_7_1;

// What this VirtualBox can do. The defaults are those of a VirtualBox whose
// version is unknown: the oldest behaviour, and either name of the pack.
struct VBOX_CAPABILITIES {
    std::string display;                 // "VirtualBox VboxManage Interface (Version: <v>)"; empty until read
    bool version_read = false;           // `version` holds the numbers <v> starts with
    VERSION version;                     // major.minor.release of <v>; 0.0.0 when not read
    bool built_in_remote_desktop = false;  // from 7.2.6 the remote-desktop server is part of VirtualBox
    bool bandwidth_groups = false;       // after 4.2.0: the network limit is a bandwidth group, else the NIC speed
    std::string sata_port_count_option = "--sataportcount";  // "--portcount" after 4.3.0
    std::vector<std::string> extension_pack_names = {EXTPACK_NAME_BEFORE_7_1, EXTPACK_NAME_SINCE_7_1};
                                         // the pack names that count as installed
    bool known_not_to_work = false;      // exactly 4.2.6, 4.2.18 or 4.3.0 (any suffix after the numbers)
    VBOX_GUEST_LIMITS guest_limits;      // from "list systemproperties" at start-up
};

// The version that "VBoxManage --version" printed in `answer`. A host whose
// kernel driver is missing has VirtualBox's warning paragraph printed before
// it: then the version is the last line. Otherwise the whole answer, line
// breaks removed.
std::string version_from_answer(const std::string& answer);

// The capabilities of the VirtualBox that answered `answer` to "--version"
// (guest limits not yet read). The numbers are read from the start of the
// version ("5.2.44r139111" is 5.2.44); a version that does not start with
// three dot-separated numbers is not read, and gives the defaults.
VBOX_CAPABILITIES capabilities_from_version_answer(const std::string& answer);

#endif
