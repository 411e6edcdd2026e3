#include "vbox_registry.h"

#include <unistd.h>

#include <cstdlib>

#include "vbox_errors.h"
#include "vbox_faults.h"
#include "vbox_fs.h"
#include "vbox_host.h"
#include "vbox_model_xml.h"
#include "vbox_proc.h"
#include "vbox_profile.h"
#include "vbox_text.h"

namespace vboxsim {

std::string user_home() {
    std::string home;
    const char* env = getenv("VBOX_USER_HOME");
    if (env && *env) {
        home = env;
    } else {
        home = user_profile_dir() + "/.VirtualBox";
    }
    home = absolute_path(home);
    make_dirs(home);
    return home;
}

std::string registry_path(const std::string& home) { return home + "/VirtualBox.xml"; }

std::string runtime_dir(const std::string& home, const std::string& uuid) { return home + "/sim/" + uuid; }

std::string guest_state_path(const std::string& home, const std::string& uuid) {
    return runtime_dir(home, uuid) + "/guest-state";
}

std::string net_counter_path(const std::string& home, const std::string& uuid, const std::string& direction) {
    return runtime_dir(home, uuid) + "/net-" + direction;
}

// Stamps each line of a multi-line text separately and hands them over in one append. With
// started_at 1000, a line written at 1065.5 is stamped 00:01:05.500000.
void svc_log_line(const std::string& home, double started_at, const std::string& text) {
    std::string out;
    for (const auto& line : split(text, '\n'))
        out += elapsed_stamp(now_seconds() - started_at) + " main     " + line + "\n";
    append_file(home + "/VBoxSVC.log", out);
}

Store::Store(const std::string& home_dir) : home(home_dir) {
    std::string lock_path = home + "/.VirtualBox.xml.lck";
    fd_ = lock_file(lock_path);
    if (fd_ < 0)
        throw ComError{VBOX_E_FILE_ERROR, "Could not lock the VirtualBox registry in '" + home + "'",
                       "VirtualBoxWrap", "IVirtualBox"};
    std::string text;
    if (read_file(registry_path(home), text)) {
        std::string error;
        if (!registry_from_xml(text, reg, error)) {
            unlock();
            throw ComError{VBOX_E_XML_ERROR,
                           "Error in " + registry_path(home) + ": " + error + " (VERR_FILE_IO_ERROR)",
                           "VirtualBoxWrap", "IVirtualBox"};
        }
    }
    if (reg.svc_started == 0) {
        reg.svc_started = now_seconds();
        Profile p = profile_of(Faults::load(home));
        std::string header = strprintf(
            "VirtualBox XPCOM Server %s r%s linux.amd64 release log\nLog opened %s\nBuild Type: release\n"
            "Process ID: %d\nHome directory: %s",
            p.version().c_str(), p.revision.c_str(),
            iso_time(reg.svc_started).c_str(), static_cast<int>(getpid()), home.c_str());
        svc_log(header);
        save();
    }
    reconcile();
}

Store::~Store() { unlock(); }

void Store::unlock() {
    if (fd_ >= 0) close(fd_);  // closing the descriptor drops the lock
    fd_ = -1;
}

void Store::svc_log(const std::string& text) { svc_log_line(home, reg.svc_started, text); }

void Store::set_state(Machine& m, const std::string& state) {
    m.state = state;
    m.last_state_change = now_seconds();
}

// A starting machine is left alone while either its session process or its VM process lives; other
// states with a process depend on the VM process.
void Store::reconcile() {
    bool changed = false;
    for (auto& m : reg.machines) {
        if (!state_has_process(m.state)) continue;
        if (m.state == "starting" && process_alive(m.rt.session_pid, 0)) continue;
        if (m.rt.vm_pid != 0 && process_alive(m.rt.vm_pid, m.rt.vm_pid_start)) continue;
        // Must come before the Runtime is reset below, which forgets the guest's process group.
        kill_guest_group(m.rt.guest_pgid, m.rt.guest_start);
        if (m.state == "starting" && m.rt.vm_pid == 0) {
            set_state(m, m.rt.prior_state.empty() ? "poweroff" : m.rt.prior_state);
            svc_log("Start of VM '" + m.name + "' {" + m.uuid + "} was abandoned");
        } else {
            set_state(m, "aborted");
            svc_log(strprintf("Session of VM '%s' {%s} (pid %d) terminated unexpectedly; machine aborted",
                              m.name.c_str(), m.uuid.c_str(), m.rt.vm_pid));
        }
        m.rt = Runtime();
        touch(m);
        changed = true;
    }
    if (changed) save();
}

// Names match exactly, including case. The pointer refers into reg, so it must not outlive this
// Store.
Machine* Store::find_machine(const std::string& name_or_uuid) {
    std::string uuid = normalize_uuid(name_or_uuid);
    for (auto& m : reg.machines)
        if ((!uuid.empty() && m.uuid == uuid) || m.name == name_or_uuid) return &m;
    return nullptr;
}

Medium* Store::find_medium(const std::string& uuid_or_location, const std::string& kind) {
    std::string uuid = normalize_uuid(uuid_or_location);
    std::string location = absolute_path(uuid_or_location);
    for (auto& md : reg.media) {
        if (!kind.empty() && md.kind != kind) continue;
        if ((!uuid.empty() && md.uuid == uuid) || md.location == location) return &md;
    }
    return nullptr;
}

Medium* Store::medium_by_uuid(const std::string& uuid) {
    for (auto& md : reg.media)
        if (md.uuid == uuid) return &md;
    return nullptr;
}

// Keeps the UUID, not the pointer: repeated touches cause one write, and a machine removed before
// save() is skipped there.
void Store::touch(const Machine& m) { touched_.insert(m.uuid); }

// A failure while writing a settings file throws before the registry is written and leaves
// touched_ filled.
void Store::save() {
    for (const auto& uuid : touched_) {
        Machine* m = find_machine(uuid);
        if (!m) continue;
        make_dirs(m->folder());
        if (!write_file_atomic(m->settings_file, machine_to_settings_xml(*m, reg)))
            throw ComError{VBOX_E_FILE_ERROR,
                           "Could not create the settings file '" + m->settings_file + "' (VERR_ACCESS_DENIED)"};
    }
    touched_.clear();
    if (!write_file_atomic(registry_path(home), registry_to_xml(reg)))
        throw ComError{VBOX_E_FILE_ERROR, "Could not write the VirtualBox registry '" + registry_path(home) + "'",
                       "VirtualBoxWrap", "IVirtualBox"};
}

}  // namespace vboxsim
