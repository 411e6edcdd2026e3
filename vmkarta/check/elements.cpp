/*
 * Keeps one table of the elements a job description may hold and answers questions about it, for
 * telling a user what was mistyped and what to write instead. An element is looked up by its
 * enclosing element and its name, first exactly and, failing that, by the smallest edit distance.
 * Both lookups return a pointer into the table, or null. The entry found can then be turned into a
 * phrase about its value or into a sample element.
 */
#include "check/elements.h"

#include <algorithm>
#include <cctype>

// The table is built on the first call and never changes afterwards, so pointers to its entries
// stay valid until the program ends. FLAG and RULE rows can leave the example empty, because
// job_element_example does not read it for them.
const std::vector<JOB_ELEMENT>& job_elements() {
    static const std::vector<JOB_ELEMENT> elements = {
        {"os_name", "vbox_job", JOB_VALUE::TEXT, "Linux26_64", false},
        {"vm_disk_controller_type", "vbox_job", JOB_VALUE::TEXT, "sata", false},
        {"vm_disk_controller_model", "vbox_job", JOB_VALUE::TEXT, "IntelAHCI", false},
        {"memory_size_mb", "vbox_job", JOB_VALUE::MEGABYTES, "2048", false},
        {"enable_cern_dataformat", "vbox_job", JOB_VALUE::FLAG, "", false},
        {"enable_isocontextualization", "vbox_job", JOB_VALUE::FLAG, "", false},
        {"enable_cache_disk", "vbox_job", JOB_VALUE::FLAG, "", false},
        {"enable_network", "vbox_job", JOB_VALUE::FLAG, "", false},
        {"network_bridged_mode", "vbox_job", JOB_VALUE::FLAG, "", false},
        {"enable_shared_directory", "vbox_job", JOB_VALUE::FLAG, "", false},
        {"enable_floppyio", "vbox_job", JOB_VALUE::FLAG, "", false},
        {"enable_remotedesktop", "vbox_job", JOB_VALUE::FLAG, "", false},
        {"enable_zolt", "vbox_job", JOB_VALUE::FLAG, "", false},
        {"enable_graphics_support", "vbox_job", JOB_VALUE::FLAG, "", false},
        {"enable_vm_savestate_usage", "vbox_job", JOB_VALUE::FLAG, "", false},
        {"disable_automatic_checkpoints", "vbox_job", JOB_VALUE::FLAG, "", false},
        {"job_duration", "vbox_job", JOB_VALUE::SECONDS, "86400", false},
        {"fraction_done_filename", "vbox_job", JOB_VALUE::SHARED_FILE, "progress.txt", false},
        {"pf_guest_port", "vbox_job", JOB_VALUE::PORT, "80", false},
        {"pf_host_port", "vbox_job", JOB_VALUE::PORT, "8080", false},
        {"port_forward", "vbox_job", JOB_VALUE::RULE, "", true},
        {"minimum_checkpoint_interval", "vbox_job", JOB_VALUE::SECONDS, "600", false},
        {"copy_to_shared", "vbox_job", JOB_VALUE::SLOT_FILE, "input.dat", true},
        {"trickle_trigger_file", "vbox_job", JOB_VALUE::SHARED_FILE, "trickle.xml", true},
        {"intermediate_upload_file", "vbox_job", JOB_VALUE::SHARED_FILE, "partial.dat", true},
        {"completion_trigger_file", "vbox_job", JOB_VALUE::SHARED_FILE, "done.txt", false},
        {"temporary_exit_trigger_file", "vbox_job", JOB_VALUE::SHARED_FILE, "later.txt", false},
        {"host_port", "port_forward", JOB_VALUE::PORT, "8080", false},
        {"guest_port", "port_forward", JOB_VALUE::PORT, "80", false},
        {"is_remote", "port_forward", JOB_VALUE::FLAG, "", false},
        {"nports", "port_forward", JOB_VALUE::COUNT, "3", false},
    };
    return elements;
}

// Case counts, and both names must match: host_port is found within port_forward, but gives null
// within vbox_job.
const JOB_ELEMENT* find_job_element(const std::string& within, const std::string& name) {
    for (const JOB_ELEMENT& e : job_elements()) {
        if (within == e.within && name == e.name) return &e;
    }
    return nullptr;
}

// Counts the single-letter insertions, deletions, replacements and swaps of neighbours that turn
// one name into the other, ignoring case. For example, memroy and memory are 1 apart, where
// replacements alone would make it 2.
int name_distance(const std::string& a, const std::string& b) {
    // The cast matters: tolower is undefined for negative values, which a plain char can hold for
    // bytes outside ASCII.
    auto low = [](char c) { return char(tolower(static_cast<unsigned char>(c))); };
    size_t n = a.size(), m = b.size();
    // Three rows are enough for the distance with swaps of neighbours.
    std::vector<int> before(m + 1), previous(m + 1), current(m + 1);
    // Row zero: reaching the first j letters of b from nothing takes j insertions.
    for (size_t j = 0; j <= m; j++) previous[j] = int(j);
    for (size_t i = 1; i <= n; i++) {
        current[0] = int(i);
        for (size_t j = 1; j <= m; j++) {
            int cost = low(a[i - 1]) == low(b[j - 1]) ? 0 : 1;
            int d = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            // A swap continues from two rows up and two columns left, so it needs two letters on
            // both sides; the checks on i and j also keep the indexes from going below zero.
            if (i > 1 && j > 1 && low(a[i - 1]) == low(b[j - 2]) && low(a[i - 2]) == low(b[j - 1])) {
                d = std::min(d, before[j - 2] + 1);
            }
            current[j] = d;
        }
        // Rotates the rows without copying: the finished row ends up in previous, the one above it
        // in before, and the oldest becomes current, to be overwritten.
        before.swap(previous);
        previous.swap(current);
    }
    // The last row was swapped into previous. With an empty a the loop never runs and this is m.
    return previous[m];
}

const JOB_ELEMENT* nearest_job_element(const std::string& within, const std::string& name) {
    const JOB_ELEMENT* best = nullptr;
    int best_distance = 0;
    for (const JOB_ELEMENT& e : job_elements()) {
        if (within != e.within) continue;
        int d = name_distance(name, e.name);
        // The strict comparison keeps the earlier table row on a tie, so the order of the rows can
        // decide the suggestion.
        if (!best || d < best_distance) {
            best = &e;
            best_distance = d;
        }
    }
    // A third of the name may be mistyped, at least two letters: further
    // apart, a suggestion would be a guess.
    int allowed = std::max<int>(2, int(name.size()) / 3);
    // The limit follows the length of the name as typed: 14 letters allow 4 edits, while 3 letters
    // still allow 2. So os gets no suggestion, being 5 away from os_name. Null also results when
    // no element belongs to within.
    return best && best_distance <= allowed ? best : nullptr;
}

std::string job_value_phrase(const JOB_ELEMENT& e) {
    switch (e.value) {
    case JOB_VALUE::TEXT:
        return "a VirtualBox name";
    case JOB_VALUE::MEGABYTES:
        return "the VM's memory in MB, as a plain number";
    case JOB_VALUE::SECONDS:
        return "a number of seconds";
    case JOB_VALUE::PORT:
        return "a TCP port number from 1 to 65535";
    case JOB_VALUE::COUNT:
        return "a whole number";
    case JOB_VALUE::FLAG:
        return "no value (an empty element switches it on), or 1 for on and 0 for off";
    case JOB_VALUE::SHARED_FILE:
        return "a file name inside shared/";
    case JOB_VALUE::SLOT_FILE:
        return "the name of a file in the slot directory";
    case JOB_VALUE::RULE:
        return "<host_port>, <guest_port> and optionally <is_remote/> and <nports>";
    }
    // Reached only by a value that none of the cases names; a new kind needs its own case, or its
    // phrase is empty.
    return "";
}

std::string job_element_example(const JOB_ELEMENT& e) {
    std::string name = e.name;
    if (e.value == JOB_VALUE::FLAG) return "<" + name + "/>";
    if (e.value == JOB_VALUE::RULE) {
        return "<port_forward><host_port>8080</host_port><guest_port>80</guest_port></port_forward>";
    }
    // The example goes in unescaped, so the table's examples must be free of characters special to
    // XML.
    return "<" + name + ">" + e.example + "</" + name + ">";
}
