// Choosing and applying the locale of the VBoxManage children.
#include "vm/child_locale.h"

#include <cstdlib>
#include <cstring>

namespace {

const char* const UTF8_C_LOCALE = "C.UTF-8";
const char* const C_LOCALE = "C";

// `entry` is the variable `name_eq` ("NAME="); Windows' names are the same in any case.
bool same_name(const char* entry, const char* name_eq) {
#ifdef _WIN32
    return _strnicmp(entry, name_eq, strlen(name_eq)) == 0;
#else
    return strncmp(entry, name_eq, strlen(name_eq)) == 0;
#endif
}

}  // namespace

const char* choose_vboxmanage_locale(bool (*available)(const char* name)) {
    return available(UTF8_C_LOCALE) ? UTF8_C_LOCALE : C_LOCALE;
}

const char* vboxmanage_locale() {
    static const char* const chosen = choose_vboxmanage_locale(locale_available);
    return chosen;
}

std::vector<std::string> vboxmanage_environment(char* const* env) {
    std::vector<std::string> out;
    for (char* const* e = env; e && *e; e++) {
        if (same_name(*e, "LC_ALL=") || same_name(*e, "LANGUAGE=")) continue;
        out.push_back(*e);
    }
    out.push_back(std::string("LC_ALL=") + vboxmanage_locale());
    return out;
}
