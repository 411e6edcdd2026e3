/*
 * Appends time-stamped lines to a VM's log and shifts older logs up by one number. State changes
 * go through vm_log like other text.
 */
#include "vbox_vmlog.h"

#include <cstdio>

#include "vbox_fs.h"
#include "vbox_text.h"

namespace vboxsim {

std::string vm_log_path(const Machine& m) { return m.log_folder() + "/VBox.log"; }

std::string vm_startup_log_path(const Machine& m) { return m.log_folder() + "/VBoxStartup.log"; }

void vm_log(const Machine& m, const std::string& text) {
    std::string stamp = elapsed_stamp(now_seconds() - m.rt.started_at);
    std::string out;
    for (const auto& line : split(text, '\n')) out += stamp + " " + line + "\n";
    append_file(vm_log_path(m), out);
}

void vm_log_state(const Machine& m, const char* from, const char* to) {
    vm_log(m, strprintf("Changing the VM state from '%s' to '%s'", from, to));
}

void rotate_log(const std::string& folder, const std::string& name) {
    std::string base = folder + "/" + name;
    // Counts down so that name.2 has moved on before name.1 takes its place. A missing file just
    // makes its rename fail, which is ignored.
    for (int n = 2; n >= 1; --n)
        rename(strprintf("%s.%d", base.c_str(), n).c_str(), strprintf("%s.%d", base.c_str(), n + 1).c_str());
    rename(base.c_str(), (base + ".1").c_str());
}

}  // namespace vboxsim
