// The locale every VBoxManage runs in. From VirtualBox 7.0 the tool
// translates what it prints to the user's locale, and the readers expect
// VirtualBox's own English texts. A plain C locale is no safe answer either:
// VirtualBox 7.0.8 printed nothing at all under "C" while "C.UTF-8" worked.
// So the children get LC_ALL set to a UTF-8 C locale where the system has
// one, else "C", and no LANGUAGE (which would choose a translation again).
#ifndef VMKARTA_VM_CHILD_LOCALE_H
#define VMKARTA_VM_CHILD_LOCALE_H

#include <string>
#include <vector>

// "C.UTF-8" when `available("C.UTF-8")` is true, else "C".
const char* choose_vboxmanage_locale(bool (*available)(const char* name));

// True when the system can load the locale `name` (on Windows: the C
// runtime can).
bool locale_available(const char* name);

// The locale chosen for this system, looked up once.
const char* vboxmanage_locale();

// The environment a VBoxManage gets: `env` (NAME=value entries, null
// ended) with LC_ALL set to vboxmanage_locale() and without LANGUAGE. The
// task's own environment is left as it is.
std::vector<std::string> vboxmanage_environment(char* const* env);

// vboxmanage_environment of this process's environment (on Windows read in
// UTF-16 and given in UTF-8).
std::vector<std::string> this_process_vboxmanage_environment();

#endif
