#include "job/description.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "error_numbers.h"
#include "filesys.h"
#include "job/log.h"
#include "kovra_api.h"
#include "miofile.h"
#include "parse.h"

// Highest TCP port; a port range is never expanded past it, so that a huge
// "nports" cannot make millions of rules or overflow the port numbers.
static const long long MAX_PORT = 65535;

VBOX_PORT_FORWARD::VBOX_PORT_FORWARD() { clear(); }

void VBOX_PORT_FORWARD::clear() {
    host_port = 0;
    guest_port = 0;
    is_remote = false;
    nports = 0;
}

VBOX_JOB_PARSE_LISTENER::~VBOX_JOB_PARSE_LISTENER() {}

void VBOX_JOB_PARSE_LISTENER::after_root(const char*, bool, MIOFILE&) {}

// The element name of the start tag in `current` ("name" or "name/").
static std::string element_name(const XML_PARSER& xp) {
    std::string name = xp.current;
    if (!name.empty() && name.back() == '/') name.pop_back();
    return name;
}

int VBOX_PORT_FORWARD::parse(XML_PARSER& xp) {
    return parse(xp, nullptr);
}

int VBOX_PORT_FORWARD::parse(XML_PARSER& xp, VBOX_JOB_PARSE_LISTENER* listener) {
    while (!xp.get_tag()) {
        if (!strcmp(xp.current, "/port_forward")) {
            const char* missing = !host_port ? "host_port" : !guest_port ? "guest_port" : nullptr;
            if (listener) listener->port_forward_read(*this, missing, *xp.stream);
            if (!host_port) {
                if (!listener) vboxlog_msg("VBOX_PORT_FORWARD::parse(): unspecified host port");
                return ERR_XML_PARSE;
            }
            if (!guest_port) {
                if (!listener) vboxlog_msg("VBOX_PORT_FORWARD::parse(): unspecified guest port");
                return ERR_XML_PARSE;
            }
            return 0;
        }
        if (xp.current_is_tag) {
            if (xp.parse_bool("is_remote", is_remote) || xp.parse_int("host_port", host_port) ||
                xp.parse_int("guest_port", guest_port) || xp.parse_int("nports", nports)) {
                if (listener) listener->taken(("port_forward/" + element_name(xp)).c_str(), *xp.stream);
                continue;
            }
        }
        if (listener) {
            listener->passed_over("port_forward", xp.current, xp.current_is_tag, *xp.stream);
        } else {
            vboxlog_msg("VBOX_PORT_FORWARD::parse(): unexpected text %s", xp.current);
        }
    }
    return ERR_XML_PARSE;
}

VBOX_INTERMEDIATE_UPLOAD::VBOX_INTERMEDIATE_UPLOAD() { clear(); }

void VBOX_INTERMEDIATE_UPLOAD::clear() {
    file.clear();
    requested = false;
    done = false;
}

bool is_slot_relative_name(const std::string& name) {
    if (!name.empty() && name[0] == '/') return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

size_t longest_name_part(const std::string& name) {
    size_t longest = 0;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        longest = std::max(longest, end - start);
        start = end + 1;
    }
    return longest;
}

VBOX_JOB::VBOX_JOB() { clear(); }

void VBOX_JOB::clear() {
    os_name.clear();
    vm_disk_controller_type = "ide";
    vm_disk_controller_model = "PIIX4";
    memory_size_mb = 0;
    memory_size_text.clear();
    enable_cern_dataformat = false;
    enable_isocontextualization = false;
    enable_cache_disk = false;
    enable_network = false;
    network_bridged_mode = false;
    enable_shared_directory = false;
    enable_floppyio = false;
    enable_remotedesktop = false;
    enable_zolt = false;
    enable_graphics_support = false;
    enable_vm_savestate_usage = false;
    disable_automatic_checkpoints = false;
    job_duration = 0;
    fraction_done_filename.clear();
    pf_guest_port = 0;
    pf_host_port = 0;
    port_forwards.clear();
    minimum_checkpoint_interval = 600;
    intermediate_upload_files.clear();
    completion_trigger_file.clear();
    temporary_exit_trigger_file.clear();
    refusal.clear();
    overlong_name_element.clear();
}

// Adds the rule as one entry, or as `nports` consecutive single-port entries;
// a range cut at the highest port is logged unless `quiet` (the listener has
// the rule as read and judges it itself).
static void add_port_forward(std::vector<VBOX_PORT_FORWARD>& list, const VBOX_PORT_FORWARD& pf,
                             bool quiet) {
    if (pf.nports == 0) {
        list.push_back(pf);
        return;
    }
    for (long long i = 0; i < pf.nports; i++) {
        long long host = pf.host_port + i;
        long long guest = pf.guest_port + i;
        if (host > MAX_PORT || guest > MAX_PORT) {
            if (!quiet) {
                vboxlog_msg("VBOX_JOB::parse(): port range from host port %d to guest port %d "
                            "cut at port %lld after %lld of %d ports",
                            pf.host_port, pf.guest_port, MAX_PORT, i, pf.nports);
            }
            return;
        }
        VBOX_PORT_FORWARD one = pf;
        one.host_port = static_cast<int>(host);
        one.guest_port = static_cast<int>(guest);
        one.nports = 0;
        list.push_back(one);
    }
}

// Reads the string element `name` into `value` when `current` is that
// element; true when the element was taken. A value longer than the parser
// takes is refused with its length, so that a job never runs with a field
// silently emptied: `too_long` is then set.
static bool parse_job_string(XML_PARSER& xp, const char* name, std::string& value, bool& too_long) {
    size_t length = 0;
    if (parse_string_or_length(xp, name, value, length)) return true;
    if (!length) return false;
    vboxlog_msg("ERROR: VBOX_JOB::parse(): the value of %s is %zu bytes long; at most %d bytes "
                "are accepted",
                name, length, XML_PARSER_STRING_MAX);
    too_long = true;
    return true;
}

// Reads the string element `name` into `value` when `current` is that
// element; true when the element was taken. A name that would leave the slot
// directory is logged (or told to the listener) and dropped: these names are
// joined to "shared/" and then read, copied into the guest, uploaded or deleted.
// An over-long one sets `too_long` instead, and so does a name with a part
// longer than a file system allows (no guest can make that file, so the task
// could never finish): `overlong_element` then names the element.
static bool parse_file_name(XML_PARSER& xp, const char* name, std::string& value, bool& accepted,
                            VBOX_JOB_PARSE_LISTENER* listener, bool& too_long,
                            std::string& overlong_element) {
    std::string s;
    accepted = false;
    if (!parse_job_string(xp, name, s, too_long)) return false;
    if (too_long) return true;
    size_t part = longest_name_part(s);
    if (part > MAX_NAME_PART_BYTES) {
        if (listener) {
            listener->name_too_long(name, s, part, *xp.stream);
        } else {
            vboxlog_msg("ERROR: VBOX_JOB::parse(): the file name of %s has a part of %zu bytes; "
                        "file systems allow at most %zu",
                        name, part, MAX_NAME_PART_BYTES);
        }
        overlong_element = name;
        too_long = true;
        return true;
    }
    accepted = is_slot_relative_name(s);
    if (accepted) {
        value = s;
        if (listener) listener->taken(name, *xp.stream);
    } else if (listener) {
        listener->name_refused(name, s, *xp.stream);
    } else {
        vboxlog_msg("VBOX_JOB::parse(): ignoring %s '%s': not a file inside the slot directory",
                    name, s.c_str());
    }
    return true;
}

// One of the job's single-valued settings that are not file names, when
// `current` is its element; true when it was read and stored, or refused as
// over-long (`too_long` then set).
static bool parse_setting(XML_PARSER& xp, VBOX_JOB& job, bool& too_long) {
    return parse_job_string(xp, "os_name", job.os_name, too_long) ||
           parse_job_string(xp, "vm_disk_controller_type", job.vm_disk_controller_type, too_long) ||
           parse_job_string(xp, "vm_disk_controller_model", job.vm_disk_controller_model, too_long) ||
           xp.parse_bool("enable_cern_dataformat", job.enable_cern_dataformat) ||
           xp.parse_bool("enable_isocontextualization", job.enable_isocontextualization) ||
           xp.parse_bool("enable_cache_disk", job.enable_cache_disk) ||
           xp.parse_bool("enable_network", job.enable_network) ||
           xp.parse_bool("network_bridged_mode", job.network_bridged_mode) ||
           xp.parse_bool("enable_shared_directory", job.enable_shared_directory) ||
           xp.parse_bool("enable_floppyio", job.enable_floppyio) ||
           xp.parse_bool("enable_remotedesktop", job.enable_remotedesktop) ||
           xp.parse_bool("enable_zolt", job.enable_zolt) ||
           xp.parse_bool("enable_graphics_support", job.enable_graphics_support) ||
           xp.parse_bool("enable_vm_savestate_usage", job.enable_vm_savestate_usage) ||
           xp.parse_bool("disable_automatic_checkpoints", job.disable_automatic_checkpoints) ||
           xp.parse_double("job_duration", job.job_duration) ||
           xp.parse_int("pf_guest_port", job.pf_guest_port) ||
           xp.parse_int("pf_host_port", job.pf_host_port) ||
           xp.parse_double("minimum_checkpoint_interval", job.minimum_checkpoint_interval);
}

// The memory as a number; 0 when the text is not wholly one (a unit, a word).
static double memory_size_number(const std::string& text) {
    if (text.empty()) return 0;
    char* end = nullptr;
    errno = 0;
    double v = strtod(text.c_str(), &end);
    if (*end || errno) return 0;
    return v;
}

// What follows the root element is no part of the job: the first item of it
// is told to the listener, or logged, and the rest is not read.
static void pass_over_after_root(XML_PARSER& xp, VBOX_JOB_PARSE_LISTENER* listener) {
    while (!xp.get_tag()) {
        // Declarations and processing instructions carry no settings.
        if (xp.current_is_tag && (xp.current[0] == '?' || xp.current[0] == '!')) continue;
        if (listener) {
            listener->after_root(xp.current, xp.current_is_tag, *xp.stream);
        } else {
            vboxlog_msg("NOTE: VBOX_JOB::parse(): ignoring everything after </vbox_job>, from %s%s%s",
                        xp.current_is_tag ? "<" : "\"", xp.current, xp.current_is_tag ? ">" : "\"");
        }
        return;
    }
}

std::string memory_size_problem(const VBOX_JOB& job) {
    const char* give = "give the VM's memory as a whole number of MB, e.g. "
                       "<memory_size_mb>2048</memory_size_mb>";
    const std::string& text = job.memory_size_text;
    if (text.empty()) return std::string("no <memory_size_mb> gives the VM's memory: ") + give;
    double mb = memory_size_number(text);
    char* end = nullptr;
    strtod(text.c_str(), &end);
    bool is_number = *end == 0;
    if (!is_number || mb != floor(mb)) {
        return "<memory_size_mb> \"" + text + "\" is not a whole number of MB: " + give;
    }
    if (mb <= 0) {
        return "<memory_size_mb> " + text + " is " + (mb < 0 ? "negative" : "zero") + ": " + give;
    }
    return "";
}

std::string job_encoding_problem(const std::string& head, size_t& mark_length) {
    mark_length = 0;
    auto starts = [&](const char* bytes, size_t n) { return head.size() >= n && !head.compare(0, n, bytes, n); };
    const char* encoding = nullptr;
    if (starts("\xEF\xBB\xBF", 3)) {
        mark_length = 3;
    } else if (starts("\xFF\xFE", 2)) {
        encoding = "UTF-16 (little-endian, with a byte-order mark)";
    } else if (starts("\xFE\xFF", 2)) {
        encoding = "UTF-16 (big-endian, with a byte-order mark)";
    } else if (head.size() >= 2 && head[0] != 0 && head[1] == 0) {
        encoding = "UTF-16 (little-endian)";
    } else if (head.size() >= 2 && head[0] == 0 && head[1] != 0) {
        encoding = "UTF-16 (big-endian)";
    }
    if (!encoding) return "";
    return std::string("the file is written in ") + encoding +
           ", which vmkarta does not read: save it as UTF-8";
}

int VBOX_JOB::parse(MIOFILE& in) {
    return parse(in, nullptr);
}

int VBOX_JOB::parse(MIOFILE& in, VBOX_JOB_PARSE_LISTENER* listener) {
    XML_PARSER xp(&in);
    if (!xp.parse_start("vbox_job")) {
        if (listener) listener->not_a_job(in);
        return ERR_XML_PARSE;
    }
    while (!xp.get_tag()) {
        if (!xp.current_is_tag) {
            if (listener) {
                listener->passed_over("vbox_job", xp.current, false, in);
            } else {
                vboxlog_msg("VBOX_JOB::parse(): unexpected text %s", xp.current);
            }
            continue;
        }
        if (!strcmp(xp.current, "/vbox_job")) {
            pass_over_after_root(xp, listener);
            return 0;
        }

        // An over-long value refuses the whole job description.
        bool too_long = false;
        // The memory is kept as written too, so that a value that is no
        // number of MB is refused in its own words, not run as 0 MB.
        if (parse_job_string(xp, "memory_size_mb", memory_size_text, too_long)) {
            if (too_long) return ERR_XML_PARSE;
            memory_size_mb = memory_size_number(memory_size_text);
            if (listener) listener->taken("memory_size_mb", in);
            continue;
        }
        if (parse_setting(xp, *this, too_long)) {
            if (too_long) return ERR_XML_PARSE;
            if (listener) listener->taken(element_name(xp).c_str(), in);
            continue;
        }

        bool accepted = false;
        if (parse_file_name(xp, "fraction_done_filename", fraction_done_filename, accepted, listener,
                            too_long, overlong_name_element) ||
            parse_file_name(xp, "completion_trigger_file", completion_trigger_file, accepted, listener,
                            too_long, overlong_name_element) ||
            parse_file_name(xp, "temporary_exit_trigger_file", temporary_exit_trigger_file, accepted,
                            listener, too_long, overlong_name_element)) {
            if (too_long) return ERR_XML_PARSE;
            continue;
        }
        std::string name;
        if (parse_file_name(xp, "copy_to_shared", name, accepted, listener, too_long,
                            overlong_name_element)) {
            if (too_long) return ERR_XML_PARSE;
            if (accepted) copy_to_shared.push_back(name);
            continue;
        }
        if (parse_file_name(xp, "trickle_trigger_file", name, accepted, listener, too_long,
                            overlong_name_element)) {
            if (too_long) return ERR_XML_PARSE;
            if (accepted) trickle_trigger_files.push_back(name);
            continue;
        }
        if (parse_file_name(xp, "intermediate_upload_file", name, accepted, listener, too_long,
                            overlong_name_element)) {
            if (too_long) return ERR_XML_PARSE;
            if (accepted) {
                VBOX_INTERMEDIATE_UPLOAD upload;
                upload.file = name;
                intermediate_upload_files.push_back(upload);
            }
            continue;
        }
        if (!strcmp(xp.current, "port_forward")) {
            // The rule is added whatever its parse says; a missing port has
            // already been logged, and a cut-off file ends the loop next.
            VBOX_PORT_FORWARD pf;
            pf.parse(xp, listener);
            add_port_forward(port_forwards, pf, listener != nullptr);
            continue;
        }
        if (listener) {
            listener->passed_over("vbox_job", xp.current, true, in);
        } else {
            vboxlog_msg("VBOX_JOB::parse(): unexpected text %s", xp.current);
        }
    }
    if (listener) listener->cut_off(in);
    return ERR_XML_PARSE;
}

int VBOX_JOB::parse() {
    char path[1024];
    kovra_resolve_filename("vbox_job.xml", path, sizeof(path));
    bool not_regular = false;
    FILE* f = kovra_fopen_regular(path, &not_regular);
    if (!f) {
        if (not_regular) {
            vboxlog_msg("ERROR: VBOX_JOB::parse(): the job file %s is not a regular file; it is "
                        "not read",
                        path);
            return ERR_FOPEN;
        }
        vboxlog_msg("VBOX_JOB::parse(): can't open job file %s", path);
        return ERR_FOPEN;
    }
    // The file's first bytes tell its encoding; a UTF-8 mark is passed over.
    char head[4];
    size_t n = fread(head, 1, sizeof head, f);
    size_t mark_length = 0;
    std::string problem = job_encoding_problem(std::string(head, n), mark_length);
    if (!problem.empty()) {
        fclose(f);
        vboxlog_msg("ERROR: %s.", problem.c_str());
        refusal = problem;
        return ERR_XML_PARSE;
    }
    fseek(f, long(mark_length), SEEK_SET);
    MIOFILE in;
    in.init_file(f);
    int retval = parse(in);
    fclose(f);
    if (retval && !overlong_name_element.empty()) {
        refusal = "the file name in <" + overlong_name_element + "> has a part longer than " +
                  std::to_string(MAX_NAME_PART_BYTES) + " bytes, which no file system allows";
    }
    return retval;
}
