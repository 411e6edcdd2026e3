// The per-user registry of VMs and media: one XML file in VirtualBox's
// per-user directory, read and written under an exclusive file lock so that
// concurrent invocations serialise, and replaced by rename so that a killed
// invocation leaves the old or the new registry, never a torn one.
#pragma once

#include <set>
#include <string>

#include "vbox_model.h"

namespace vboxsim {

// VirtualBox's per-user directory: VBOX_USER_HOME, else $HOME/.VirtualBox;
// created when missing.
std::string user_home();
// Path of the registry file in home.
std::string registry_path(const std::string& home);
// Directory of the run-time files of one VM (guest state, counters) in home.
std::string runtime_dir(const std::string& home, const std::string& uuid);
// The guest's memory image while the VM runs: the file a scripted guest keeps
// its state in, saved with "savestate" and snapshots and given back on resume.
std::string guest_state_path(const std::string& home, const std::string& uuid);
// A network counter file ("tx" or "rx") that the guest appends byte counts to.
std::string net_counter_path(const std::string& home, const std::string& uuid, const std::string& direction);
// Appends one line to home's "VBoxSVC.log", stamped with the time since the
// service log was begun (started_at, seconds since the epoch).
void svc_log_line(const std::string& home, double started_at, const std::string& text);

// A locked, loaded registry. The lock is held from construction until
// unlock() or destruction; changes reach the disk only through save().
class Store {
public:
    // Locks home's registry and reads it; VMs whose process has gone become
    // "aborted" (and a start that never got its process goes back to its
    // former state). Throws ComError when the registry cannot be read.
    explicit Store(const std::string& home);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The VM registered under that name or UUID (braces allowed), or null.
    Machine* find_machine(const std::string& name_or_uuid);
    // The medium of that kind ("" for any) with that UUID or absolute location, or null.
    Medium* find_medium(const std::string& uuid_or_location, const std::string& kind);
    // The medium with that UUID, or null.
    Medium* medium_by_uuid(const std::string& uuid);
    // Marks m's settings file for rewriting at the next save().
    void touch(const Machine& m);
    // Writes the touched settings files, then the registry. Throws ComError
    // (VBOX_E_FILE_ERROR) when a file cannot be written.
    void save();
    // Releases the lock; the object must not be used afterwards except for destruction.
    void unlock();
    // Appends a line to VBoxSVC.log.
    void svc_log(const std::string& text);
    // Sets m's state and its time of change.
    static void set_state(Machine& m, const std::string& state);

    const std::string home;
    Registry reg;

private:
    void reconcile();
    int fd_ = -1;
    std::set<std::string> touched_;
};

}  // namespace vboxsim
