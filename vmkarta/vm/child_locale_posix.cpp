// The locale and environment of the VBoxManage children on Linux and macOS.
#include <locale.h>

#include "vm/child_locale.h"

extern char** environ;

bool locale_available(const char* name) {
    locale_t loc = newlocale(LC_ALL_MASK, name, (locale_t)0);
    if (loc == (locale_t)0) return false;
    freelocale(loc);
    return true;
}

std::vector<std::string> this_process_vboxmanage_environment() {
    return vboxmanage_environment(environ);
}
