/*
 * Holds the task record that a client hands to an application, and moves it to and from an XML
 * stream. The writer emits scalar and string fields as one element each, then lets the host, proxy
 * and preference records write themselves. The parser resets a record, then loops over tags,
 * giving big or nested elements to their own readers and the rest to a chain of typed field
 * readers. Ownership centres on project_preferences, a heap string that copying, parsing and
 * destruction handle apart from the other fields. A new field therefore needs a place in the copy,
 * the reset, the writer and the field chain alike.
 */
#include "app_ipc.h"

#include <cstdlib>
#include <cstring>

#include "error_numbers.h"
#include "str_util.h"
#include "tag_helpers.h"
#include "xml_field.h"

// The pointer is set to null here because clear() doesn't touch it; without this the first parse
// or the destructor would free an indeterminate address.
APP_INIT_DATA::APP_INIT_DATA() : project_preferences(nullptr) { clear(); }

// Starts from null so that a source without preferences leaves a valid empty pointer. Otherwise
// the text is duplicated, since each record frees its own copy and a shared pointer would be freed
// twice.
APP_INIT_DATA::APP_INIT_DATA(const APP_INIT_DATA& a) : project_preferences(nullptr) {
    copy_fields(a);
    if (a.project_preferences) project_preferences = strdup(a.project_preferences);
}

APP_INIT_DATA& APP_INIT_DATA::operator=(const APP_INIT_DATA& a) {
    // Needed for correctness, not just speed: on self-assignment the free below would release the
    // very text that strdup is about to read.
    if (this == &a) return *this;
    copy_fields(a);
    free(project_preferences);
    project_preferences = a.project_preferences ? strdup(a.project_preferences) : nullptr;
    return *this;
}

// Uses free, so whatever is stored in project_preferences must come from the malloc family, as
// strdup's result does, and not from new. A null pointer is fine.
APP_INIT_DATA::~APP_INIT_DATA() { free(project_preferences); }

// Copies everything except project_preferences, which both callers handle themselves because only
// they know whether an old string has to be released first. A field left out here is silently
// lost: the assignment keeps the old value, and the copy constructor leaves a plain number
// uninitialised.
void APP_INIT_DATA::copy_fields(const APP_INIT_DATA& a) {
    major_version = a.major_version;
    minor_version = a.minor_version;
    release = a.release;
    app_version = a.app_version;
    copy_str_field(app_name, a.app_name, sizeof app_name);
    copy_str_field(symstore, a.symstore, sizeof symstore);
    copy_str_field(acct_mgr_url, a.acct_mgr_url, sizeof acct_mgr_url);
    userid = a.userid;
    teamid = a.teamid;
    hostid = a.hostid;
    copy_str_field(user_name, a.user_name, sizeof user_name);
    copy_str_field(team_name, a.team_name, sizeof team_name);
    copy_str_field(project_dir, a.project_dir, sizeof project_dir);
    copy_str_field(kovra_dir, a.kovra_dir, sizeof kovra_dir);
    copy_str_field(wu_name, a.wu_name, sizeof wu_name);
    copy_str_field(result_name, a.result_name, sizeof result_name);
    copy_str_field(authenticator, a.authenticator, sizeof authenticator);
    slot = a.slot;
    client_pid = a.client_pid;
    user_total_credit = a.user_total_credit;
    user_expavg_credit = a.user_expavg_credit;
    host_total_credit = a.host_total_credit;
    host_expavg_credit = a.host_expavg_credit;
    resource_share_fraction = a.resource_share_fraction;
    host_info = a.host_info;
    proxy_info = a.proxy_info;
    global_preferences = a.global_preferences;
    starting_elapsed_time = a.starting_elapsed_time;
    using_sandbox = a.using_sandbox;
    vm_extensions_disabled = a.vm_extensions_disabled;
    rsc_fpops_est = a.rsc_fpops_est;
    rsc_fpops_bound = a.rsc_fpops_bound;
    rsc_memory_bound = a.rsc_memory_bound;
    rsc_disk_bound = a.rsc_disk_bound;
    computation_deadline = a.computation_deadline;
    fraction_done_start = a.fraction_done_start;
    fraction_done_end = a.fraction_done_end;
    copy_str_field(gpu_type, a.gpu_type, sizeof gpu_type);
    gpu_device_num = a.gpu_device_num;
    gpu_opencl_dev_index = a.gpu_opencl_dev_index;
    gpu_usage = a.gpu_usage;
    ncpus = a.ncpus;
    vbox_window = a.vbox_window;
    checkpoint_period = a.checkpoint_period;
    shm_key = a.shm_key;
    wu_cpu_time = a.wu_cpu_time;
}

// Resets every field but project_preferences, which is neither freed nor nulled here. The
// constructor nulls it beforehand and the parser releases it beforehand; any other caller that
// wants it gone must do the same.
void APP_INIT_DATA::clear() {
    major_version = minor_version = release = 0;
    app_version = 0;
    app_name[0] = 0;
    symstore[0] = 0;
    acct_mgr_url[0] = 0;
    userid = teamid = hostid = 0;
    user_name[0] = 0;
    team_name[0] = 0;
    project_dir[0] = 0;
    kovra_dir[0] = 0;
    wu_name[0] = 0;
    result_name[0] = 0;
    authenticator[0] = 0;
    slot = 0;
    client_pid = 0;
    user_total_credit = user_expavg_credit = 0;
    host_total_credit = host_expavg_credit = 0;
    resource_share_fraction = 0;
    // A re-read file without a coprocs element must not keep the old GPUs.
    host_info.clear_host_info();
    host_info.coprocs.clear();
    proxy_info.clear();
    // Preferences fall back to their defaults rather than to zeros, so a file with no
    // global_preferences element leaves those defaults in force.
    global_preferences.defaults();
    starting_elapsed_time = 0;
    using_sandbox = false;
    vm_extensions_disabled = false;
    rsc_fpops_est = rsc_fpops_bound = 0;
    rsc_memory_bound = rsc_disk_bound = 0;
    computation_deadline = 0;
    fraction_done_start = 0;
    // Zero here is only the blank state; parse_init_data_file raises it to 1 before it reads any
    // element.
    fraction_done_end = 0;
    gpu_type[0] = 0;
    // Minus one means no device was given. Zero wouldn't do, because it is also the number of a
    // first device.
    gpu_device_num = -1;
    gpu_opencl_dev_index = -1;
    gpu_usage = 0;
    ncpus = 0;
    vbox_window = false;
    checkpoint_period = 0;
    shm_key = 0;
    wu_cpu_time = 0;
}

namespace {
// A non-empty string field as one element line, written as it is.
void write_raw_if_set(FILE* f, const char* tag, const char* value) {
    // Leaving out an empty field loses nothing, because the parser clears the record first and the
    // missing element reads back as an empty string.
    if (value[0]) fprintf(f, "<%s>%s</%s>\n", tag, value, tag);
}

// A non-empty string field as one element line, XML-escaped.
void write_escaped_if_set(FILE* f, const char* tag, const char* value) {
    if (!value[0]) return;
    char buf[2048];
    // Escaping keeps a name such as "A & B" well formed: it goes out as "A &amp; B" and the string
    // reader turns it back.
    xml_escape(value, buf, sizeof buf);
    fprintf(f, "<%s>%s</%s>\n", tag, buf, tag);
}
}  // namespace

// Writes the elements in a fixed order, but the parser finds them by name, so the order can change
// freely. The names can't: each must match the one tested in parse_field or parse_init_data_file,
// or the value is skipped on reading.
int write_init_data_file(FILE* f, APP_INIT_DATA& ai) {
    fprintf(f,
            "<app_init_data>\n"
            "<major_version>%d</major_version>\n"
            "<minor_version>%d</minor_version>\n"
            "<release>%d</release>\n"
            "<app_version>%d</app_version>\n"
            "<userid>%d</userid>\n"
            "<teamid>%d</teamid>\n"
            "<hostid>%d</hostid>\n",
            ai.major_version, ai.minor_version, ai.release, ai.app_version, ai.userid, ai.teamid,
            ai.hostid);
    write_raw_if_set(f, "app_name", ai.app_name);
    write_raw_if_set(f, "symstore", ai.symstore);
    write_raw_if_set(f, "acct_mgr_url", ai.acct_mgr_url);
    // The null test has to come first, as a record without preferences holds no string at all. The
    // text is itself XML, so it goes out verbatim; escaping it would turn its tags into plain
    // text.
    if (ai.project_preferences && ai.project_preferences[0]) {
        fprintf(f, "<project_preferences>\n%s</project_preferences>\n", ai.project_preferences);
    }
    write_escaped_if_set(f, "team_name", ai.team_name);
    write_escaped_if_set(f, "user_name", ai.user_name);
    write_raw_if_set(f, "project_dir", ai.project_dir);
    write_raw_if_set(f, "kovra_dir", ai.kovra_dir);
    write_raw_if_set(f, "authenticator", ai.authenticator);
    write_raw_if_set(f, "wu_name", ai.wu_name);
    write_raw_if_set(f, "result_name", ai.result_name);
    fprintf(f, "<shm_key>%d</shm_key>\n", ai.shm_key);
    // The arguments after the format must keep the exact order and types of its conversions, so
    // add a line and its argument at the same position. Doubles keep six decimals: a fraction of
    // 1/3 is written as 0.333333 and reads back as that. Booleans are written as 0 or 1. Unlike
    // the optional strings above, gpu_type is written even when empty.
    fprintf(f,
            "<slot>%d</slot>\n"
            "<client_pid>%d</client_pid>\n"
            "<wu_cpu_time>%f</wu_cpu_time>\n"
            "<starting_elapsed_time>%f</starting_elapsed_time>\n"
            "<using_sandbox>%d</using_sandbox>\n"
            "<vm_extensions_disabled>%d</vm_extensions_disabled>\n"
            "<user_total_credit>%f</user_total_credit>\n"
            "<user_expavg_credit>%f</user_expavg_credit>\n"
            "<host_total_credit>%f</host_total_credit>\n"
            "<host_expavg_credit>%f</host_expavg_credit>\n"
            "<resource_share_fraction>%f</resource_share_fraction>\n"
            "<checkpoint_period>%f</checkpoint_period>\n"
            "<fraction_done_start>%f</fraction_done_start>\n"
            "<fraction_done_end>%f</fraction_done_end>\n"
            "<gpu_type>%s</gpu_type>\n"
            "<gpu_device_num>%d</gpu_device_num>\n"
            "<gpu_opencl_dev_index>%d</gpu_opencl_dev_index>\n"
            "<gpu_usage>%f</gpu_usage>\n"
            "<ncpus>%f</ncpus>\n"
            "<rsc_fpops_est>%f</rsc_fpops_est>\n"
            "<rsc_fpops_bound>%f</rsc_fpops_bound>\n"
            "<rsc_memory_bound>%f</rsc_memory_bound>\n"
            "<rsc_disk_bound>%f</rsc_disk_bound>\n"
            "<computation_deadline>%f</computation_deadline>\n"
            "<vbox_window>%d</vbox_window>\n",
            ai.slot, ai.client_pid, ai.wu_cpu_time, ai.starting_elapsed_time,
            ai.using_sandbox ? 1 : 0, ai.vm_extensions_disabled ? 1 : 0, ai.user_total_credit,
            ai.user_expavg_credit, ai.host_total_credit, ai.host_expavg_credit,
            ai.resource_share_fraction, ai.checkpoint_period, ai.fraction_done_start,
            ai.fraction_done_end, ai.gpu_type, ai.gpu_device_num, ai.gpu_opencl_dev_index,
            ai.gpu_usage, ai.ncpus, ai.rsc_fpops_est, ai.rsc_fpops_bound, ai.rsc_memory_bound,
            ai.rsc_disk_bound, ai.computation_deadline, ai.vbox_window ? 1 : 0);
    // Wraps the same stream, so the nested records land after what fprintf has written so far and
    // before the closing tag.
    MIOFILE mf;
    mf.init_file(f);
    ai.host_info.write(mf, true, true);
    ai.proxy_info.write(mf);
    ai.global_preferences.write(mf);
    fprintf(f, "</app_init_data>\n");
    return 0;
}

namespace {
// One scalar or string field of the record by its tag; true if `current` was one.
bool parse_field(XML_PARSER& xp, APP_INIT_DATA& ai) {
    // Each reader compares the current tag with its name and declines without reading on when they
    // differ, so the chain can try one after another until one accepts.
    if (xp.parse_int("major_version", ai.major_version)) return true;
    if (xp.parse_int("minor_version", ai.minor_version)) return true;
    if (xp.parse_int("release", ai.release)) return true;
    if (xp.parse_int("app_version", ai.app_version)) return true;
    if (parse_str_field(xp, "app_name", ai.app_name, sizeof ai.app_name)) return true;
    if (parse_str_field(xp, "symstore", ai.symstore, sizeof ai.symstore)) return true;
    if (parse_str_field(xp, "acct_mgr_url", ai.acct_mgr_url, sizeof ai.acct_mgr_url)) return true;
    if (xp.parse_int("userid", ai.userid)) return true;
    if (xp.parse_int("teamid", ai.teamid)) return true;
    if (xp.parse_int("hostid", ai.hostid)) return true;
    // The string reader already decodes the entities the writer put in; a
    // second decoding would turn a literal "&lt;" in a name into "<".
    if (parse_str_field(xp, "user_name", ai.user_name, sizeof ai.user_name)) return true;
    if (parse_str_field(xp, "team_name", ai.team_name, sizeof ai.team_name)) return true;
    if (parse_str_field(xp, "project_dir", ai.project_dir, sizeof ai.project_dir)) return true;
    if (parse_str_field(xp, "kovra_dir", ai.kovra_dir, sizeof ai.kovra_dir)) return true;
    if (parse_str_field(xp, "wu_name", ai.wu_name, sizeof ai.wu_name)) return true;
    if (parse_str_field(xp, "result_name", ai.result_name, sizeof ai.result_name)) return true;
    if (parse_str_field(xp, "authenticator", ai.authenticator, sizeof ai.authenticator)) {
        return true;
    }
    if (xp.parse_int("slot", ai.slot)) return true;
    if (xp.parse_int("client_pid", ai.client_pid)) return true;
    if (xp.parse_double("user_total_credit", ai.user_total_credit)) return true;
    if (xp.parse_double("user_expavg_credit", ai.user_expavg_credit)) return true;
    if (xp.parse_double("host_total_credit", ai.host_total_credit)) return true;
    if (xp.parse_double("host_expavg_credit", ai.host_expavg_credit)) return true;
    if (xp.parse_double("resource_share_fraction", ai.resource_share_fraction)) return true;
    if (xp.parse_double("starting_elapsed_time", ai.starting_elapsed_time)) return true;
    if (xp.parse_bool("using_sandbox", ai.using_sandbox)) return true;
    if (xp.parse_bool("vm_extensions_disabled", ai.vm_extensions_disabled)) return true;
    if (xp.parse_double("rsc_fpops_est", ai.rsc_fpops_est)) return true;
    if (xp.parse_double("rsc_fpops_bound", ai.rsc_fpops_bound)) return true;
    if (xp.parse_double("rsc_memory_bound", ai.rsc_memory_bound)) return true;
    if (xp.parse_double("rsc_disk_bound", ai.rsc_disk_bound)) return true;
    if (xp.parse_double("computation_deadline", ai.computation_deadline)) return true;
    if (xp.parse_double("fraction_done_start", ai.fraction_done_start)) return true;
    if (xp.parse_double("fraction_done_end", ai.fraction_done_end)) return true;
    if (parse_str_field(xp, "gpu_type", ai.gpu_type, sizeof ai.gpu_type)) return true;
    if (xp.parse_int("gpu_device_num", ai.gpu_device_num)) return true;
    if (xp.parse_int("gpu_opencl_dev_index", ai.gpu_opencl_dev_index)) return true;
    if (xp.parse_double("gpu_usage", ai.gpu_usage)) return true;
    if (xp.parse_double("ncpus", ai.ncpus)) return true;
    if (xp.parse_bool("vbox_window", ai.vbox_window)) return true;
    if (xp.parse_double("checkpoint_period", ai.checkpoint_period)) return true;
    if (xp.parse_int("shm_key", ai.shm_key)) return true;
    if (xp.parse_double("wu_cpu_time", ai.wu_cpu_time)) return true;
    // No reader took the tag, which tells the caller to skip the whole element.
    return false;
}
}  // namespace

// Returns 0 only once the closing tag is reached. A failure after the start tag leaves the record
// partly filled with what was read up to then, so callers must check the result before using it.
int parse_init_data_file(FILE* f, APP_INIT_DATA& ai) {
    MIOFILE mf;
    mf.init_file(f);
    XML_PARSER xp(&mf);
    // Tag names in current hold at most 246 characters, so 256 bytes fit any of them with its
    // terminator.
    char tag[256];

    // Checked before anything is reset, so input without the start tag leaves the caller's record
    // as it was.
    if (!xp.parse_start("app_init_data")) {
        fprintf(stderr, "%s: no start tag in app init data\n", time_to_string(dtime()));
        return ERR_XML_PARSE;
    }
    // clear() doesn't handle this pointer, so the old text is released here; otherwise a record
    // parsed twice would leak it, or keep the old preferences when the new file has none.
    free(ai.project_preferences);
    ai.project_preferences = nullptr;
    ai.clear();
    ai.fraction_done_start = 0;
    // Overrides the zero from clear(), so a file that gives no range stands for the whole task,
    // from 0 to 1.
    ai.fraction_done_end = 1;

    while (!xp.get_tag()) {
        // Stray text between elements is reported and passed over; it doesn't fail the parse.
        if (!xp.current_is_tag) {
            fprintf(stderr, "%s: unexpected text in init_data.xml: %s\n", time_to_string(dtime()),
                    xp.current);
            continue;
        }
        if (!strcmp(xp.current, "/app_init_data")) return 0;
        if (!strcmp(xp.current, "project_preferences")) {
            // A later element replaces an earlier one.
            free(ai.project_preferences);
            // Nulled before the read so that, if dup_element fails without storing a result, the
            // destructor doesn't free the old text a second time.
            ai.project_preferences = nullptr;
            // Takes the stream, not the parser, and so carries on from the stream's position just
            // behind the opening tag. This works only while the parser reads no further ahead than
            // the tag it returns.
            int retval = dup_element(f, "project_preferences", &ai.project_preferences);
            if (retval) return retval;
            continue;
        }
        if (!strcmp(xp.current, "global_preferences")) {
            // The preferences reader needs both of these as outputs, but nothing here uses them
            // afterwards.
            bool found_venue;
            GLOBAL_PREFS_MASK mask;
            int retval = ai.global_preferences.parse(xp, "", found_venue, mask);
            if (retval) return retval;
            continue;
        }
        // As with the other nested records, the opening tag is already consumed when the record's
        // own reader takes over, and the loop resumes with whatever follows.
        if (!strcmp(xp.current, "host_info")) {
            ai.host_info.parse(xp, false);
            continue;
        }
        if (!strcmp(xp.current, "proxy_info")) {
            ai.proxy_info.parse(xp);
            continue;
        }
        if (parse_field(xp, ai)) continue;
        // The name is copied because current is the parser's own buffer and changes as it reads on
        // through the element being skipped.
        copy_str_field(tag, xp.current, sizeof tag);
        xp.skip_unexpected(tag, false, "parse_init_data_file");
    }
    // Reached when get_tag finds no more items, as with a file cut off before its closing tag.
    // Even if every field was read, the result is an error, because a truncated file can't be told
    // from a complete one otherwise.
    fprintf(stderr, "%s: parse_init_data_file: no end tag\n", time_to_string(dtime()));
    return ERR_XML_PARSE;
}
