// VBoxManage on Windows: in VirtualBox's folder as the environment or the
// registry names it, else on the PATH.
#include "vm/vboxmanage_location.h"

#include <windows.h>

#include "windows_process.h"
#include "windows_text.h"

namespace {

bool is_file(const std::string& path) {
    DWORD attributes = GetFileAttributesW(utf8_to_wide(path).c_str());
    // A folder that happens to bear the name does not count as the program.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The registry's InstallDir of VirtualBox; "" when it has none.
std::string registry_install_dir() {
    DWORD size = 0;
    const wchar_t* key = L"SOFTWARE\\Oracle\\VirtualBox";
    // With no buffer this call only reports the size in bytes, which the allocation below needs.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, L"InstallDir", RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
            ERROR_SUCCESS ||
        size == 0) {
        return "";
    }
    // Bytes become characters plus one spare: "C:\VB" with its NUL is 12 bytes, so 7 characters,
    // and 14 bytes are offered to the second call.
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    size = DWORD(value.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, L"InstallDir", RRF_RT_REG_SZ, nullptr, &value[0], &size) !=
        ERROR_SUCCESS) {
        return "";
    }
    // Cuts the NULs left in the buffer (7 characters back to 5), which would otherwise end up
    // inside the path.
    value.resize(wcslen(value.c_str()));
    return wide_to_utf8(value);
}

VBOXMANAGE_PLACES this_machines_places() {
    VBOXMANAGE_PLACES places;
    windows_getenv("VBOX_MSI_INSTALL_PATH", places.msi_install_path);
    windows_getenv("VBOX_INSTALL_PATH", places.install_path);
    places.registry_install_dir = registry_install_dir();
    return places;
}

}  // namespace

std::string vboxmanage_program() {
    std::string found = vboxmanage_in_places(this_machines_places(), is_file);
    return found.empty() ? "VBoxManage" : found;
}

bool vboxmanage_installed() {
    // The bare name comes back only when no folder matched, since a match ends in
    // "\VBoxManage.exe".
    if (vboxmanage_program() != "VBoxManage") return true;
    wchar_t found[MAX_PATH];
    // Zero means not found; a path too long for the buffer returns the needed length, which still
    // counts as found.
    return SearchPathW(nullptr, L"VBoxManage.exe", nullptr, MAX_PATH, found, nullptr) > 0;
}
