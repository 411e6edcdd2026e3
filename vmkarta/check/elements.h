// The elements of the job description as a project author meets them: what
// each one takes, in which unit, with an example value. The job check words
// its findings from this table and finds the nearest known name for a
// misspelled one; the parse itself (job/description.cpp) decides what is read.
#ifndef VMKARTA_CHECK_ELEMENTS_H
#define VMKARTA_CHECK_ELEMENTS_H

#include <string>
#include <vector>

// What an element holds.
enum class JOB_VALUE {
    TEXT,         // a name passed to VirtualBox
    MEGABYTES,    // a number of megabytes
    SECONDS,      // a number of seconds
    PORT,         // a TCP port number
    COUNT,        // a whole number
    FLAG,         // empty element, or an integer (non-zero: on)
    SHARED_FILE,  // a file name inside "shared/"
    SLOT_FILE,    // a file name in the slot directory
    RULE,         // the "port_forward" element with its children
};

// One element the driver reads.
struct JOB_ELEMENT {
    const char* name;     // element name
    const char* within;   // "vbox_job", or "port_forward" for a rule's children
    JOB_VALUE value;      // what it holds
    const char* example;  // a sound value, for the fix in a finding
    bool repeatable;      // each occurrence adds an entry
};

// Every element the driver reads, in the order of the job description's fields.
const std::vector<JOB_ELEMENT>& job_elements();
// The element `name` inside `within`, or null when the driver does not read it.
const JOB_ELEMENT* find_job_element(const std::string& within, const std::string& name);
// The known element inside `within` nearest to `name` (case and a few typing
// slips apart), or null when none is near enough to be meant.
const JOB_ELEMENT* nearest_job_element(const std::string& within, const std::string& name);
// What an element of that kind takes, as a phrase: "the VM's memory in MB, a
// plain number", "a number of seconds", ...
std::string job_value_phrase(const JOB_ELEMENT& e);
// The element written with its example value: "<memory_size_mb>2048</memory_size_mb>",
// or "<enable_network/>" for a flag.
std::string job_element_example(const JOB_ELEMENT& e);
// Edit distance of `a` and `b` (insertions, deletions, substitutions and
// swaps of neighbours each count 1), letters compared without case.
int name_distance(const std::string& a, const std::string& b);

#endif
