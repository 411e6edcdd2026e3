#include "client_slot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "client_exit.h"
#include "client_files.h"
#include "client_platform.h"
#include "filesys.h"
#include "str_util.h"

namespace clientsim {

namespace {

// Returns false so that a caller can record the error and leave in a single return statement.
bool fail(SLOT_ERROR& err, int status, const std::string& message) {
    err.exit_status = status;
    err.message = message;
    return false;
}

// Reads errno, so it must be called before another library call can change it.
std::string why() {
    return strerror(errno);
}

// Cuts a value that is too long and still ends it with a zero byte: a field of 4 bytes given
// "abcdef" holds "abc".
void copy_field(char* dst, size_t size, const std::string& src) {
    snprintf(dst, size, "%s", src.c_str());
}

// The value of the first "key : value" line of /proc/cpuinfo with this key.
std::string cpuinfo_value(const char* key) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    size_t n = strlen(key);
    while (std::getline(in, line)) {
        // The key is matched as a prefix, since padding follows it before the colon. The first
        // match wins, so on a machine with many processors the first one is described. A line
        // "model name : X" gives "X".
        if (line.compare(0, n, key) != 0) continue;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        size_t start = line.find_first_not_of(" \t", colon + 1);
        return start == std::string::npos ? "" : line.substr(start);
    }
    return "";
}

// First line of a file, without its line break.
bool read_first_line(const std::string& path, std::string& out) {
    // An empty file is a success with an empty result; only a file that cannot be opened gives
    // false. The file is read in binary mode, so the carriage return of a CRLF line has to be
    // dropped by hand.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::getline(in, out);
    if (!out.empty() && out.back() == '\r') out.pop_back();
    return true;
}

// Result files a finished run leaves; a new run must not be judged by them.
bool is_stale_result(const std::string& name) {
    // Both prefixes are 10 characters long, which is the count given to compare; a change to a
    // prefix must change its count too.
    return name == "kovra_finish_called" || name == "kovra_temporary_exit" ||
           name == "trickle_up.xml" || name.compare(0, 10, "kovra_ufr_") == 0 ||
           name.compare(0, 10, "kovra_ufs_") == 0;
}

}  // namespace

// Only looks and creates nothing, so bad input is found before a slot exists. Scenario files are
// included because they are otherwise not needed until their step comes due, well into the run.
bool check_slot_inputs(const CLIENT_OPTIONS& o, SLOT_ERROR& err) {
    for (const SLOT_FILE& f : o.files) {
        std::string problem;
        if (!readable_file(f.source, problem)) {
            return fail(err, EXIT_NO_INPUT,
                        "cannot read the " + f.what + " '" + f.source + "': " + problem);
        }
    }
    std::string problem;
    for (const SCENARIO_STEP& step : o.scenario) {
        if (step.action == ACTION::TRICKLE_DOWN && !readable_file(step.argument, problem)) {
            return fail(err, EXIT_NO_INPUT, "cannot read the trickle-down file '" + step.argument +
                                                "' of the scenario: " + problem);
        }
    }
    if (!o.authenticator_file.empty() && !readable_file(o.authenticator_file, problem)) {
        return fail(err, EXIT_NO_INPUT,
                    "cannot read the authenticator file '" + o.authenticator_file + "': " + problem);
    }
    if (!o.project_prefs_file.empty() && !readable_file(o.project_prefs_file, problem)) {
        return fail(err, EXIT_NO_INPUT, "cannot read the project preferences '" +
                                            o.project_prefs_file + "': " + problem);
    }
    return true;
}

bool make_slot_dir(const std::string& wanted, std::string& dir, SLOT_ERROR& err) {
    std::string path = wanted;
    if (path.empty()) {
        if (!make_temp_dir("kovra_slot_", path)) {
            return fail(err, EXIT_CANT_CREATE,
                        "cannot create a slot directory in the current directory: " + why());
        }
    } else if (!make_dirs(path)) {
        return fail(err, EXIT_CANT_CREATE, "cannot create the slot directory '" + path + "': " + why());
    }
    if (!resolve_path(path, dir)) {
        return fail(err, EXIT_CANT_CREATE, "cannot resolve the slot directory '" + path + "': " + why());
    }
    if (!writable_dir(dir)) {
        return fail(err, EXIT_CANT_CREATE, "cannot write to the slot directory '" + dir + "': " + why());
    }
    DirScanner scan(dir);
    std::string name;
    std::vector<std::string> stale;
    while (scan.scan(name)) {
        if (is_stale_result(name)) stale.push_back(name);
    }
    for (const std::string& s : stale) {
        if (kovra_delete_file((dir + "/" + s).c_str()) != 0) {
            return fail(err, EXIT_CANT_CREATE,
                        "cannot remove the earlier run's '" + s + "' from the slot '" + dir + "'");
        }
    }
    return true;
}

bool place_slot_files(const CLIENT_OPTIONS& o, const std::string& dir, SLOT_ERROR& err) {
    for (const SLOT_FILE& f : o.files) {
        std::string dst = dir + "/" + f.name;
        if (same_file(f.source, dst)) {
            // Already in place: the user named the slot's own file, or our
            // link from an earlier run. Only a link that must become a copy goes.
            if (!is_link(dst) || o.link_files) continue;
        }
        // Whatever is there goes first, so a link left by an earlier run is
        // replaced rather than written through.
        if (unlink(dst.c_str()) != 0 && errno != ENOENT) {
            return fail(err, EXIT_CANT_CREATE, "cannot replace '" + dst + "': " + why());
        }
        if (o.link_files) {
            std::string resolved;
            if (!resolve_path(f.source, resolved)) {
                return fail(err, EXIT_NO_INPUT, "cannot resolve the " + f.what + " '" + f.source + "': " + why());
            }
            if (!make_link(resolved, dst)) {
                return fail(err, EXIT_CANT_CREATE, "cannot link '" + dst + "': " + why());
            }
            continue;
        }
        int rc = kovra_copy(f.source.c_str(), dst.c_str());
        if (rc != 0) {
            return fail(err, EXIT_CANT_CREATE, "cannot copy the " + f.what + " '" + f.source +
                                                   "' to '" + dst + "' (" + std::to_string(rc) + ")");
        }
    }
    return true;
}

bool build_init_data(const CLIENT_OPTIONS& o, const std::string& dir, APP_INIT_DATA& aid,
                     SLOT_ERROR& err) {
    free(aid.project_preferences);
    aid.project_preferences = nullptr;
    aid.clear();
    aid.fraction_done_start = 0;
    aid.fraction_done_end = 1;
    aid.major_version = o.client_major;
    aid.minor_version = o.client_minor;
    aid.release = o.client_release;
    copy_field(aid.app_name, sizeof aid.app_name, o.app_name);
    copy_field(aid.user_name, sizeof aid.user_name, o.user_name);
    copy_field(aid.team_name, sizeof aid.team_name, o.team_name);
    copy_field(aid.project_dir, sizeof aid.project_dir, o.project_dir);
    copy_field(aid.wu_name, sizeof aid.wu_name, o.wu_name);
    copy_field(aid.result_name, sizeof aid.result_name, o.result_name);
    if (!o.authenticator_file.empty()) {
        std::string secret;
        if (!read_first_line(o.authenticator_file, secret)) {
            return fail(err, EXIT_NO_INPUT, "cannot read the authenticator file '" +
                                                o.authenticator_file + "': " + why());
        }
        copy_field(aid.authenticator, sizeof aid.authenticator, secret);
    }
    if (!o.project_prefs_file.empty()) {
        std::string prefs;
        if (!read_whole_file(o.project_prefs_file, prefs)) {
            return fail(err, EXIT_NO_INPUT, "cannot read the project preferences '" +
                                                o.project_prefs_file + "': " + why());
        }
        if (!prefs.empty() && prefs.back() != '\n') prefs += '\n';
        aid.project_preferences = strdup(prefs.c_str());
    }
    aid.slot = o.slot_number;
    aid.client_pid = o.give_client_pid ? static_cast<int>(getpid()) : 0;
    aid.shm_key = -1;
    aid.checkpoint_period = o.checkpoint_period;
    aid.ncpus = o.ncpus;
    aid.vbox_window = o.vbox_window;
    aid.using_sandbox = o.sandbox;
    aid.vm_extensions_disabled = o.vm_extensions_disabled;
    aid.wu_cpu_time = o.wu_cpu_time;
    aid.starting_elapsed_time = o.starting_elapsed_time;
    aid.computation_deadline = dtime() + 7 * 86400;

    HOST_INFO& h = aid.host_info;
    h.p_ncpus = host_cpu_count();
    copy_field(h.p_vendor, sizeof h.p_vendor, cpuinfo_value("vendor_id"));
    copy_field(h.p_model, sizeof h.p_model, cpuinfo_value("model name"));
    std::string features = o.features_given ? o.features : cpuinfo_value("flags");
    for (char& c : features) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    copy_field(h.p_features, sizeof h.p_features, features);
    if (host_memory_bytes() > 0) h.m_nbytes = host_memory_bytes();
    std::string os_name, os_release;
    if (host_system(os_name, os_release)) {
        copy_field(h.os_name, sizeof h.os_name, os_name);
        copy_field(h.os_version, sizeof h.os_version, os_release);
    }
    double total = 0, free_bytes = 0;
    if (get_filesystem_info(total, free_bytes, const_cast<char*>(dir.c_str())) == 0) {
        h.d_total = total;
        h.d_free = free_bytes;
    }

    GLOBAL_PREFS& p = aid.global_preferences;
    if (o.cpu_limit >= 0) p.cpu_usage_limit = o.cpu_limit;
    if (o.max_bytes_up >= 0) p.max_bytes_sec_up = o.max_bytes_up;
    if (o.max_bytes_down >= 0) p.max_bytes_sec_down = o.max_bytes_down;
    if (o.daily_xfer_mb >= 0) p.daily_xfer_limit_mb = o.daily_xfer_mb;
    if (o.daily_xfer_days >= 0) p.daily_xfer_period_days = o.daily_xfer_days;
    return true;
}

bool write_task_file(const std::string& dir, APP_INIT_DATA& aid, SLOT_ERROR& err) {
    std::string path = dir + "/init_data.xml";
    // A fresh file, so that neither an old mode nor a link left in the slot
    // decides who can read the authenticator.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        return fail(err, EXIT_CANT_CREATE, "cannot replace '" + path + "': " + why());
    }
    std::string step;
    FILE* f = create_private_file(path, step);
    if (!f) return fail(err, EXIT_CANT_CREATE, "cannot " + step + " '" + path + "': " + why());
    write_init_data_file(f, aid);
    bool ok = !ferror(f);
    if (fclose(f) != 0) ok = false;
    if (!ok) return fail(err, EXIT_CANT_CREATE, "cannot write '" + path + "': " + why());
    return true;
}

bool create_block(const std::string& dir, SHM_CHANNELS*& block, SLOT_ERROR& err) {
    std::string path = dir + "/kovra_mmap_file";
    // A fresh file: an old one may still be mapped by a task of an earlier
    // run, and whatever else stands under the name is not ours to zero.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        return fail(err, EXIT_CANT_CREATE, "cannot replace '" + path + "': " + why());
    }
    void* p = nullptr;
    // Succeeds only with a zero result and a usable address. `block` is not touched on failure.
    if (create_shmem_mmap(path.c_str(), SHM_CHANNELS_SIZE, &p) != 0 || !p) {
        return fail(err, EXIT_CANT_CREATE, "cannot create the shared block '" + path + "': " + why());
    }
    block = static_cast<SHM_CHANNELS*>(p);
    // This wrapper is used just to reset the messages, so that the channels start out empty before
    // a task maps the file.
    APP_CLIENT_SHM shm;
    shm.block = block;
    shm.reset_msgs();
    return true;
}

}  // namespace clientsim
