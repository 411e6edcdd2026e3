// The locale and environment of the VBoxManage children on Windows.
#include <locale.h>

#include "vm/child_locale.h"
#include "windows_process.h"

bool locale_available(const char* name) {
    _locale_t loc = _create_locale(LC_ALL, name);
    if (!loc) return false;
    _free_locale(loc);
    return true;
}

std::vector<std::string> this_process_vboxmanage_environment() {
    std::vector<std::string> entries = windows_process_environment();
    std::vector<char*> env;
    // The pointers borrow the strings' own buffers, so `entries` must stay alive and unchanged
    // until the call returns; the null pushed last is where vboxmanage_environment stops reading.
    for (std::string& e : entries) env.push_back(&e[0]);
    env.push_back(nullptr);
    return vboxmanage_environment(env.data());
}
