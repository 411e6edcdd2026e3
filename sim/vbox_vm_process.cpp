#include "vbox_vm_process.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "vbox_errors.h"
#include "vbox_faults.h"
#include "vbox_fs.h"
#include "vbox_guest.h"
#include "vbox_host.h"
#include "vbox_proc.h"
#include "vbox_profile.h"
#include "vbox_registry.h"
#include "vbox_text.h"
#include "vbox_vmlog.h"

namespace vboxsim {

namespace {

// The medium the VM boots: the first executable image of the boot order's
// devices (a disk, DVD or floppy image that is a program); empty for an idle guest.
std::string boot_program(const Machine& m, const Registry& reg) {
    // Walks boot1 to boot4 in order; a value other than disk, dvd or floppy is passed over. With
    // boot1 "dvd" and boot2 "disk", an executable DVD image wins over an executable disk image.
    for (int b = 1; b <= 4; ++b) {
        std::string dev = m.setting(strprintf("boot%d", b));
        std::string type = dev == "disk" ? "hdd" : dev == "dvd" ? "dvddrive" : dev == "floppy" ? "fdd" : "";
        if (type.empty()) continue;
        // Controllers form the outer loop, so their order counts before the order of the
        // attachments.
        for (const auto& c : m.hw.controllers)
            for (const auto& a : m.hw.attachments) {
                if (a.controller != c.name || a.type != type || a.medium.empty()) continue;
                for (const auto& md : reg.media)
                    if (md.uuid == a.medium && is_executable_file(md.location)) return md.location;
            }
    }
    return "";
}

// A device of the type whose medium is not registered is passed over, and the search goes on with
// the next one.
std::string first_medium(const Machine& m, const Registry& reg, const std::string& type) {
    for (const auto& a : m.hw.attachments)
        if (a.type == type)
            for (const auto& md : reg.media)
                if (md.uuid == a.medium) return md.location;
    return "";
}

// Prefers the folder named "shared", then the first one listed; empty when the VM has none.
std::string shared_dir(const Machine& m) {
    for (const auto& f : m.hw.shared_folders)
        if (f.name == "shared") return f.host_path;
    return m.hw.shared_folders.empty() ? "" : m.hw.shared_folders[0].host_path;
}

// True when the guest program names the shared folder's variable in its
// first megabyte or in its steps: a script that writes "$VBOX_SIM_SHARED_DIR/done.txt"
// would, without a shared folder, write "/done.txt" on the host.
bool guest_expects_shared_folder(const std::string& program) {
    std::string text = read_head(program, 1 << 20);
    if (text.find("VBOX_SIM_SHARED_DIR") != std::string::npos) return true;
    // A guest without a shell (VBoxSimGuest) carries its steps at its end.
    if (file_size_of(program) > (64 << 20) || !read_file(program, text)) return false;
    size_t steps = text.rfind("\n#VBOX_SIM_GUEST_STEPS\n");
    return steps != std::string::npos && text.find("VBOX_SIM_SHARED_DIR", steps) != std::string::npos;
}

// The first VERR_ or VINF_ word of a failure text.
std::string status_word(const std::string& text) {
    // A VERR_ word wins even if a VINF_ word stands earlier. From "... (VERR_PATH_NOT_FOUND)" the
    // scan stops at the bracket; a text with neither prefix gives VINF_SUCCESS.
    for (const char* prefix : {"VERR_", "VINF_"}) {
        size_t p = text.find(prefix);
        if (p == std::string::npos) continue;
        size_t e = p;
        while (e < text.size() && (std::isalnum(static_cast<unsigned char>(text[e])) || text[e] == '_')) ++e;
        return text.substr(p, e - p);
    }
    return "VINF_SUCCESS";
}

class VmProcess {
public:
    // faults_ is loaded from the member home_, since the parameter has been moved from by then;
    // this relies on home_ being declared before faults_.
    VmProcess(std::string home, std::string uuid, int notify_fd)
        : home_(std::move(home)), uuid_(std::move(uuid)), notify_fd_(notify_fd), faults_(Faults::load(home_)) {}

    int run() {
        if (!claim()) return 1;
        if (dies_) return die_during_startup();
        write_logs();
        if (!powerup_fail_ && !guest_path_.empty() && shared_dir(m_).empty() &&
            guest_expects_shared_folder(guest_path_)) {
            powerup_fail_ = true;
            powerup_text_ = "The guest program '" + guest_path_ +
                            "' uses VBOX_SIM_SHARED_DIR, but the VM has no shared folder, so the guest is "
                            "not started (a vmkarta job gets the folder with <enable_shared_directory/>) "
                            "(VERR_PATH_NOT_FOUND)";
        }
        if (powerup_fail_) {
            fail_power_up();
            return 1;
        }
        prepare_guest_files();
        if (!guest_path_.empty() && !spawn_guest()) {
            vm_log(m_, "VMSetError: Could not start the guest program '" + guest_path_ + "' (VERR_FILE_NOT_FOUND)");
            fail_power_up();
            return 1;
        }
        if (!mark_running()) {
            guest_.kill_and_reap();
            report("ERR The machine was unregistered while starting");
            return 1;
        }
        vm_log_state(m_, resumed_ ? "LOADING" : "POWERING_ON", "RUNNING");
        report("OK");
        return loop();
    }

private:
    // Takes the VM over from the starting "startvm": records this process.
    bool claim() {
        Store store(home_);
        Machine* m = store.find_machine(uuid_);
        if (!m || m->state != "starting") {
            report("ERR The machine is not being started");
            return false;
        }
        m->rt.vm_pid = static_cast<int>(getpid());
        m->rt.vm_pid_start = process_start_ticks(getpid());
        m->rt.started_at = now_seconds();
        resumed_ = m->rt.prior_state == "saved";
        if (resumed_) Store::set_state(*m, "restoring");
        store.save();
        std::vector<std::string> args = {"startvm", m->name};
        no_process_id_ = faults_.take(store, "no_process_id", args) != nullptr;
        for (const FaultRule* r : faults_.take_all(store, "vmlog", args)) extra_lines_.push_back(r->rest);
        if (const FaultRule* r = faults_.take(store, "powerup_fail", args)) {
            powerup_fail_ = true;
            powerup_text_ = r->rest;
        }
        if (const FaultRule* r = faults_.take(store, "startup_death", args)) {
            dies_ = true;
            death_text_ = r->rest;
        } else if (const FaultRule* w = faults_.setting("driver_warning")) {
            // No VM starts without the driver the warning is about.
            dies_ = !driver_warning_text(w->rest).empty();
            death_text_ = "VERR_VM_DRIVER_NOT_INSTALLED (-1908) - The support driver is not installed. On linux, "
                          "open returned ENOENT.";
        }
        extpack_ = !(faults_.setting("extpacks") && faults_.setting("extpacks")->rest == "none");
        m_ = *m;
        guest_path_ = boot_program(m_, store.reg);
        floppy_ = first_medium(m_, store.reg, "fdd");
        dvd_ = first_medium(m_, store.reg, "dvddrive");
        return true;
    }

    void write_logs() {
        std::string folder = m_.log_folder();
        make_dirs(folder);
        rotate_log(folder, "VBox.log");
        rotate_log(folder, "VBoxStartup.log");
        std::string exe = program_file(executable_dir(), "VBoxHeadless");
        append_file(vm_startup_log_path(m_),
                    strprintf("%s VBoxHeadless startup log opened %s\n"
                              "%s Executable: %s\n"
                              "%s Arguments: --comment %s --startvm %s --vrde config\n"
                              "%s Supervisor checks passed; handing over to the VM process\n",
                              elapsed_stamp(0).c_str(), iso_time(m_.rt.started_at).c_str(), elapsed_stamp(0).c_str(),
                              exe.c_str(), elapsed_stamp(0).c_str(), m_.name.c_str(), m_.uuid.c_str(),
                              elapsed_stamp(0).c_str()));
        HostFacts host = host_facts();
        unsigned long long ram = host.total_mb;
        Profile p = profile_of(faults_);
        std::string h = strprintf("VirtualBox VM %s r%s linux.amd64 release log\n", p.version().c_str(),
                                  p.revision.c_str());
        h += "Log opened " + iso_time(m_.rt.started_at) + "\n";
        h += "Build Type: release\nOS Product: Linux\n";
        h += strprintf("OS Release: %s\nOS Version: %s\n", host.os_release.c_str(), host.os_version.c_str());
        h += strprintf("Host RAM: %lluMB total\n", ram);
        h += "Executable: " + exe + "\n";
        if (!no_process_id_) h += strprintf("Process ID: %d\n", static_cast<int>(getpid()));
        h += "Package type: LINUX_64BITS_GENERIC\nInstalled Extension Packs:\n";
        h += extpack_ ? strprintf("  %s (Version: %s r%s; VRDE Module: %s)\n", p.extpack_name().c_str(),
                                  p.version().c_str(), p.revision.c_str(), p.vrde_module().c_str())
                      : "  None installed!\n";
        h += "Session type: headless\n";
        h += "VM: name '" + m_.name + "' uuid {" + m_.uuid + "}\n";
        h += "Guest OS type: '" + m_.ostype + "'\n";
        h += "RAM size: " + m_.setting("memory") + "MB; CPU count: " + m_.setting("cpus") +
             "; CPU execution cap: " + m_.setting("cpuexecutioncap") + "%\n";
        h += "HM: hardware virtualization " + std::string(m_.setting("hwvirtex") == "on" ? "enabled" : "disabled") + "\n";
        h += "NIC 1: attachment " + m_.setting("nic1") + ", cable connected " + m_.setting("cableconnected1") + "\n";
        for (const auto& f : m_.hw.shared_folders) {
            h += "Shared folder '" + f.name + "' -> '" + f.host_path + "'\n";
            if (!is_directory(f.host_path))
                h += "Shared folder '" + f.name + "' host path '" + f.host_path + "' does not exist\n";
        }
        h += "Changing the VM state from 'CREATING' to 'CREATED'";
        vm_log(m_, h);
        for (const auto& l : extra_lines_) vm_log(m_, l);
        vm_log_state(m_, "CREATED", resumed_ ? "LOADING" : "POWERING_ON");
    }

    // The VM process ends with status 1 before it reports to "startvm",
    // which then says it terminated unexpectedly; its log holds only the
    // death's text (none when it has none).
    int die_during_startup() {
        std::string folder = m_.log_folder();
        make_dirs(folder);
        rotate_log(folder, "VBox.log");
        if (!death_text_.empty()) vm_log(m_, death_text_);
        finish("", "Machine '" + m_.name + "' {" + m_.uuid + "} terminated during startup");
        return 1;
    }

    // Serves both an injected or detected failure, whose text is logged here, and a guest that
    // could not be forked, which run() has logged already.
    void fail_power_up() {
        if (powerup_fail_) {
            vm_log(m_, "VMSetError: " + powerup_text_);
            vm_log(m_, "Power up failed (vrc=" + status_word(powerup_text_) + ", rc=" +
                           profile_of(faults_).power_up_failure_name() + " (0X80004005))");
        }
        vm_log_state(m_, resumed_ ? "LOADING" : "POWERING_ON", "POWERING_OFF");
        vm_log_state(m_, "POWERING_OFF", "OFF");
        // The empty state puts back the one before the start. A saved VM stays saved with its
        // file, which is not deleted before mark_running(). The report follows, so the starter
        // sees the restored state.
        finish("", "Power up of VM '" + m_.name + "' failed");
        report("ERR " + (powerup_fail_ ? powerup_text_ : "Could not start the guest program '" + guest_path_ + "'"));
    }

    void prepare_guest_files() {
        std::string dir = runtime_dir(home_, uuid_);
        make_dirs(dir);
        // Both counters begin empty at each start, including a resumed one.
        write_file_atomic(net_counter_path(home_, uuid_, "tx"), "");
        write_file_atomic(net_counter_path(home_, uuid_, "rx"), "");
        std::string state = guest_state_path(home_, uuid_);
        // Without a resume, or if the copy fails, a state file left by an earlier run is removed
        // so that the guest does not pick it up.
        if (!(resumed_ && !m_.state_file.empty() && copy_file(m_.state_file, state))) unlink(state.c_str());
    }

    bool spawn_guest() {
        std::map<std::string, std::string> env = environment();
        env["VBOX_SIM_VM_NAME"] = m_.name;
        env["VBOX_SIM_VM_UUID"] = m_.uuid;
        env["VBOX_SIM_VM_LOG"] = vm_log_path(m_);
        env["VBOX_SIM_VM_START"] = strprintf("%.6f", m_.rt.started_at);
        env["VBOX_SIM_RESUMED"] = resumed_ ? "1" : "0";
        env["VBOX_SIM_GUEST_STATE"] = guest_state_path(home_, uuid_);
        env["VBOX_SIM_NET_TX"] = net_counter_path(home_, uuid_, "tx");
        env["VBOX_SIM_NET_RX"] = net_counter_path(home_, uuid_, "rx");
        env["VBOX_SIM_CPUS"] = m_.setting("cpus");
        env["VBOX_SIM_MEMORY_MB"] = m_.setting("memory");
        for (const char* k : {"VBOX_SIM_SHARED_DIR", "VBOX_SIM_FLOPPY", "VBOX_SIM_DVD"}) env.erase(k);
        if (!shared_dir(m_).empty()) env["VBOX_SIM_SHARED_DIR"] = shared_dir(m_);
        if (!floppy_.empty()) env["VBOX_SIM_FLOPPY"] = floppy_;
        if (!dvd_.empty()) env["VBOX_SIM_DVD"] = dvd_;
        if (!guest_.start(guest_path_, env, runtime_dir(home_, uuid_))) return false;
        vm_log(m_, "Booting from '" + guest_path_ + "'" + (resumed_ ? " (restoring the saved state)" : ""));
        return true;
    }

    bool mark_running() {
        Store store(home_);
        Machine* m = store.find_machine(uuid_);
        if (!m || m->rt.vm_pid != getpid()) return false;
        Store::set_state(*m, "running");
        m->rt.guest_pgid = guest_.group();
        m->rt.guest_start = guest_.start_ticks();
        if (resumed_ && !m->state_file.empty()) {
            // The saved state is loaded: it is spent.
            unlink(m->state_file.c_str());
            m->state_file.clear();
        }
        store.touch(*m);
        store.save();
        store.svc_log(strprintf("Machine '%s' {%s} is running (pid %d)", m->name.c_str(), m->uuid.c_str(),
                                static_cast<int>(getpid())));
        return true;
    }

    void report(const std::string& line) {
        if (notify_fd_ < 0) return;
        send_report(notify_fd_, line + "\n");
        notify_fd_ = -1;
    }

    // Copies what the guest printed into the VM log as "Guest Log:" lines. A
    // line may end with CR LF, as a Windows program's text output does.
    void relay(bool flush) {
        guest_.read_output(pending_);
        size_t nl;
        while ((nl = pending_.find('\n')) != std::string::npos) {
            size_t end = nl > 0 && pending_[nl - 1] == '\r' ? nl - 1 : nl;
            vm_log(m_, "Guest Log: " + pending_.substr(0, end));
            pending_.erase(0, nl + 1);
        }
        if (flush && !pending_.empty()) {
            vm_log(m_, "Guest Log: " + pending_);
            pending_.clear();
        }
    }

    void stop_guest() {
        guest_.kill_and_reap();
        relay(true);
    }

    // Records the VM's end in the registry (state "" restores the state it
    // had before the start), if the VM is still this process's.
    void finish(const std::string& state, const std::string& note, const std::string& state_file = "") {
        // Does nothing if another process has taken the machine over or removed it, so a late end
        // cannot overwrite a newer state.
        Store store(home_);
        Machine* m = store.find_machine(uuid_);
        if (!m || m->rt.vm_pid != getpid()) return;
        // With an empty state, a prior state of "saved" gives "saved", and no prior state gives
        // "poweroff". It must be read before the Runtime is reset below.
        std::string final_state = state.empty() ? (m->rt.prior_state.empty() ? "poweroff" : m->rt.prior_state) : state;
        Store::set_state(*m, final_state);
        if (!state_file.empty()) m->state_file = state_file;
        m->rt = Runtime();
        store.touch(*m);
        store.save();
        store.svc_log(note);
    }

    // The guest is stopped before the registry says poweroff, so nobody who reads that state
    // should still meet its processes. The argument is the state named as the starting point in
    // the log.
    void power_off(const char* from) {
        vm_log_state(m_, from, "POWERING_OFF");
        stop_guest();
        vm_log_state(m_, "POWERING_OFF", "OFF");
        vm_log(m_, "Console: Machine state changed to 'PoweredOff'");
        finish("poweroff", "Machine '" + m_.name + "' {" + m_.uuid + "} powered off");
    }

    void save_state() {
        vm_log_state(m_, "RUNNING", "SAVING");
        guest_.freeze();
        make_dirs(m_.snapshot_folder());
        std::string file = m_.snapshot_folder() + "/" + iso_time_for_file(now_seconds()) + ".sav";
        std::string data;
        read_file(guest_state_path(home_, uuid_), data);
        write_file_atomic(file, data);
        stop_guest();
        vm_log_state(m_, "SAVING", "SUSPENDED");
        vm_log_state(m_, "SUSPENDED", "TERMINATED");
        vm_log(m_, "Console: Machine state changed to 'Saved'");
        finish("saved", "Machine '" + m_.name + "' {" + m_.uuid + "} saved its state to '" + file + "'", file);
    }

    void guest_ended(const GuestEnd& end) {
        relay(true);
        if (end.signaled) {
            vm_log(m_, strprintf("!!! Guru Meditation: the guest was terminated by signal %d", end.number));
            vm_log_state(m_, "RUNNING", "GURU_MEDITATION");
            guest_.kill_and_reap();
            Store store(home_);
            Machine* m = store.find_machine(uuid_);
            if (m && m->rt.vm_pid == getpid()) {
                Store::set_state(*m, "gurumeditation");
                store.save();
                store.svc_log("Machine '" + m_.name + "' {" + m_.uuid + "} is in guru meditation");
            }
            return;
        }
        exit_code_ = end.number;
        vm_log(m_, strprintf("Guest powered off the machine (guest exit status %d)", exit_code_));
        power_off("RUNNING");
        done_ = true;
    }

    int loop() {
        double next_check = now_seconds() + 1;
        while (!done_) {
            // A VM whose registry went away (its test directory was removed)
            // has nobody left to stop it: it ends itself.
            if (now_seconds() > next_check) {
                next_check = now_seconds() + 1;
                if (!path_exists(registry_path(home_))) {
                    stop_guest();
                    break;
                }
            }
            std::vector<int> sigs = guest_.wait(200);
            relay(false);
            for (size_t i = 0; i < sigs.size() && !done_; ++i) {
                if (sigs[i] == SIGTERM) {
                    power_off("RUNNING");
                    done_ = true;
                } else if (sigs[i] == SIGUSR1) {
                    save_state();
                    done_ = true;
                } else if (sigs[i] == SIGUSR2) {
                    vm_log(m_, "ACPI: power button pressed");
                    if (guest_.running()) guest_.ask_to_end();
                    else {
                        power_off("RUNNING");
                        done_ = true;
                    }
                }
            }
            GuestEnd end;
            if (!done_ && guest_.reap(end)) guest_ended(end);
        }
        return exit_code_;
    }

    std::string home_, uuid_;
    int notify_fd_;
    Faults faults_;
    Machine m_;
    bool resumed_ = false, no_process_id_ = false, powerup_fail_ = false, extpack_ = true, done_ = false;
    bool dies_ = false;
    std::string death_text_;
    std::string powerup_text_, guest_path_, floppy_, dvd_;
    std::vector<std::string> extra_lines_;
    Guest guest_;
    // Guest output that has not yet reached a newline.
    std::string pending_;
    int exit_code_ = 0;
};

}  // namespace

int vm_process_main(int argc, char** argv) {
    std::string uuid;
    std::string notify;
    for (int i = 1; i + 1 < argc; ++i) {
        std::string a = argv[i];
        if (a == "--startvm") uuid = argv[++i];
        else if (a == "--sim-notify-fd") notify = argv[++i];
        else if (a == "--comment" || a == "--vrde") ++i;
    }
    if (uuid.empty()) {
        fprintf(stderr, "VBoxHeadless: error: --startvm <uuid> is required\n");
        return 2;
    }
    int notify_fd = open_report_channel(notify);
    if (!listen_for_requests()) return 1;
    try {
        std::string home = user_home();
        take_output(runtime_dir(home, normalize_uuid(uuid)) + "/VBoxHeadless.out");
        VmProcess vm(home, normalize_uuid(uuid), notify_fd);
        return vm.run();
    } catch (const ComError& e) {
        send_report(notify_fd, "ERR " + e.message + "\n");
        fprintf(stderr, "%s", format_com_error(e).c_str());
        return 1;
    }
}

}  // namespace vboxsim
