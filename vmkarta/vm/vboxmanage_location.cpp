/*
 * Tries the folders in a fixed order and returns the first path the caller's `exists` accepts, so
 * the search itself touches neither disk nor registry.
 */
#include "vm/vboxmanage_location.h"

std::string vboxmanage_in_places(const VBOXMANAGE_PLACES& places,
                                 bool (*exists)(const std::string& path)) {
    for (const std::string* dir :
         {&places.msi_install_path, &places.install_path, &places.registry_install_dir}) {
        // back() below needs a non-empty string.
        if (dir->empty()) continue;
        // The installer writes the folder with a closing backslash.
        char last = dir->back();
        std::string path = *dir + (last == '\\' || last == '/' ? "" : "\\") + "VBoxManage.exe";
        if (exists(path)) return path;
    }
    return "";
}
