// Choosing and applying the locale of the VBoxManage children.
#include "vm/child_locale.h"

#include <locale.h>

#include <cstdlib>
#include <cstring>

namespace {

const char* const UTF8_C_LOCALE = "C.UTF-8";
const char* const C_LOCALE = "C";

}  // namespace

const char* choose_vboxmanage_locale(bool (*available)(const char* name)) {
    return available(UTF8_C_LOCALE) ? UTF8_C_LOCALE : C_LOCALE;
}

bool locale_available(const char* name) {
    locale_t loc = newlocale(LC_ALL_MASK, name, (locale_t)0);
    if (loc == (locale_t)0) return false;
    freelocale(loc);
    return true;
}

const char* vboxmanage_locale() {
    static const char* const chosen = choose_vboxmanage_locale(locale_available);
    return chosen;
}

std::vector<std::string> vboxmanage_environment(char* const* env) {
    std::vector<std::string> out;
    for (char* const* e = env; e && *e; e++) {
        if (strncmp(*e, "LC_ALL=", 7) == 0 || strncmp(*e, "LANGUAGE=", 9) == 0) continue;
        out.push_back(*e);
    }
    out.push_back(std::string("LC_ALL=") + vboxmanage_locale());
    return out;
}
