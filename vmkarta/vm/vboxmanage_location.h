// Where VBoxManage is. On Linux and macOS it is on the PATH. VirtualBox's
// Windows installer puts it in VirtualBox's own folder and seldom on the
// PATH; it names that folder in the environment (VBOX_MSI_INSTALL_PATH,
// older installers VBOX_INSTALL_PATH) and in the registry (the value
// "InstallDir" under HKEY_LOCAL_MACHINE\SOFTWARE\Oracle\VirtualBox). Every
// command still says "VBoxManage" (the log, the trace and the tests show it
// so); only the runner starts the program found here.
#ifndef VMKARTA_VM_VBOXMANAGE_LOCATION_H
#define VMKARTA_VM_VBOXMANAGE_LOCATION_H

#include <string>

// The folders that may hold VirtualBox's VBoxManage.exe on Windows, in the
// order they are tried; an empty one is not set.
struct VBOXMANAGE_PLACES {
    std::string msi_install_path;      // VBOX_MSI_INSTALL_PATH
    std::string install_path;          // VBOX_INSTALL_PATH
    std::string registry_install_dir;  // InstallDir under HKLM\SOFTWARE\Oracle\VirtualBox
};

// The path of "VBoxManage.exe" in the first of `places` where `exists` says
// it is; "" when it is in none of them.
std::string vboxmanage_in_places(const VBOXMANAGE_PLACES& places,
                                 bool (*exists)(const std::string& path));

// What the runner starts for a command's "VBoxManage": on Windows the
// VBoxManage.exe of this machine's places, else "VBoxManage" (found on the
// PATH, as everywhere else).
std::string vboxmanage_program();

// True when VBoxManage can be found: on the PATH, or on Windows in one of
// this machine's places or on the PATH.
bool vboxmanage_installed();

#endif
