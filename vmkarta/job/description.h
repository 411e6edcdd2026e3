// The job description "vbox_job.xml": how to build the VM, which features the
// driver enables, how the guest signals progress and results, and which host
// ports are forwarded into the guest. Read once at start-up.
#ifndef VMKARTA_JOB_DESCRIPTION_H
#define VMKARTA_JOB_DESCRIPTION_H

#include <string>
#include <vector>

class XML_PARSER;
class MIOFILE;
class VBOX_PORT_FORWARD;

// What the job parse meets on its way, for a reader that tells a project
// author more than the log lines do (the job check). A parse given a
// listener tells it each event instead of writing its log line; everything
// else, the values stored and the result, is the same as without one. Each
// event comes right after the parse read the item it is about, so the
// stream's read position tells where in the file it stands.
class VBOX_JOB_PARSE_LISTENER {
public:
    virtual ~VBOX_JOB_PARSE_LISTENER();
    // The input does not start with the root element "vbox_job".
    virtual void not_a_job(MIOFILE& in) = 0;
    // The element `name` was read and its value stored; inside a port rule
    // the name is "port_forward/" and the child's name.
    virtual void taken(const char* name, MIOFILE& in) = 0;
    // An item no reader took: a tag as the parser holds it ("name", "/name",
    // "name/") or a text run, met inside `within` ("vbox_job" or "port_forward").
    virtual void passed_over(const char* within, const char* item, bool is_tag, MIOFILE& in) = 0;
    // The file name `value` of the element `name` would leave the slot
    // directory and was dropped.
    virtual void name_refused(const char* name, const std::string& value, MIOFILE& in) = 0;
    // The file name `value` of the element `name` has a part of `part_length`
    // bytes, more than a file system allows (MAX_NAME_PART_BYTES); the parse
    // then refuses the job description.
    virtual void name_too_long(const char* name, const std::string& value, size_t part_length,
                               MIOFILE& in) = 0;
    // A port rule was read whole, before its range is expanded; `missing` is
    // "host_port" or "guest_port" when that port was not given, else null.
    virtual void port_forward_read(const VBOX_PORT_FORWARD& rule, const char* missing,
                                   MIOFILE& in) = 0;
    // The input ended before the root element's closing tag.
    virtual void cut_off(MIOFILE& in) = 0;
    // The first item after the root element's closing tag (a tag as in
    // passed_over, or a text run); the parse ignores it and all after it.
    virtual void after_root(const char* item, bool is_tag, MIOFILE& in);
};

// One forwarded port, or a range of them before the job parse expands it.
class VBOX_PORT_FORWARD {
public:
    int host_port;    // port on the host side
    int guest_port;   // port inside the guest
    bool is_remote;   // host side listens on all interfaces, else loopback only
    int nports;       // number of consecutive ports (0: just this one)

    // All four fields zero.
    VBOX_PORT_FORWARD();
    // All four fields zero.
    void clear();
    // Reads the body of one "port_forward" element, up to and including its
    // closing tag; 0, or -112 when a port is missing or the input ends.
    int parse(XML_PARSER& xp);
    // As parse(xp), telling `listener` (when not null) instead of logging.
    int parse(XML_PARSER& xp, VBOX_JOB_PARSE_LISTENER* listener);
};

// A file in "shared/" that is uploaded as soon as it appears.
class VBOX_INTERMEDIATE_UPLOAD {
public:
    std::string file;  // the file's name inside "shared/"
    bool requested;    // the upload has been asked for
    bool done;         // the upload finished or was given up

    // Empty name, both flags false.
    VBOX_INTERMEDIATE_UPLOAD();
    // Empty name, both flags false.
    void clear();
};

// The job description; the VM control object derives from it.
class VBOX_JOB {
public:
    std::string os_name;
    std::string vm_disk_controller_type;
    std::string vm_disk_controller_model;
    double memory_size_mb;
    std::string memory_size_text;  // "<memory_size_mb>" as written, trimmed; "" when not given
    bool enable_cern_dataformat;
    bool enable_isocontextualization;
    bool enable_cache_disk;
    bool enable_network;
    bool network_bridged_mode;
    bool enable_shared_directory;
    bool enable_floppyio;
    bool enable_remotedesktop;
    bool enable_zolt;
    bool enable_graphics_support;
    bool enable_vm_savestate_usage;
    bool disable_automatic_checkpoints;
    double job_duration;
    std::string fraction_done_filename;
    int pf_guest_port;
    int pf_host_port;
    std::vector<VBOX_PORT_FORWARD> port_forwards;
    double minimum_checkpoint_interval;
    std::vector<std::string> copy_to_shared;
    std::vector<std::string> trickle_trigger_files;
    std::vector<VBOX_INTERMEDIATE_UPLOAD> intermediate_upload_files;
    std::string completion_trigger_file;
    std::string temporary_exit_trigger_file;
    std::string refusal;  // why the last parse refused the file, in words; "" when it has none
    std::string overlong_name_element;  // the element whose file name has a part longer than a file system allows; "" when none

    // Constructs the object with the defaults of clear().
    VBOX_JOB();
    // Scalar fields to their defaults, port_forwards and
    // intermediate_upload_files emptied; the two name lists keep their entries.
    void clear();
    // Reads "vbox_job.xml" (after logical-name resolution) from the slot
    // directory; 0, -108 when it cannot be opened or is not a regular file
    // (said in a line, never waited on), -112 when malformed (also when a
    // file name has a part longer than MAX_NAME_PART_BYTES, whose element
    // `overlong_name_element` then names). A UTF-8 mark at its start is
    // passed over; a file in another encoding is refused with -112 and
    // `refusal` set.
    int parse();
    // Reads a job description from `in`, starting at the root element; 0 or -112.
    int parse(MIOFILE& in);
    // As parse(in), telling `listener` (when not null) instead of logging.
    int parse(MIOFILE& in, VBOX_JOB_PARSE_LISTENER* listener);
};

// Why the job's memory cannot build a VM, in words naming <memory_size_mb>
// and the value: not given, not a whole number of MB, zero or negative; ""
// when it can. The run refuses such a job as malformed and the check says
// the same words.
std::string memory_size_problem(const VBOX_JOB& job);

// The encoding of a job file that starts with `head` (its first bytes):
// "" for UTF-8 or ASCII, with `mark_length` the length of a UTF-8 mark to
// pass over (0 or 3); else why the file cannot be read, naming the encoding
// and saying to save it as UTF-8.
std::string job_encoding_problem(const std::string& head, size_t& mark_length);
// Bytes one part of a file name may have on the file systems guests and
// hosts use (ext4, XFS, NTFS, FAT's long names).
constexpr size_t MAX_NAME_PART_BYTES = 255;
// The length of the longest "/"-separated part of `name`.
size_t longest_name_part(const std::string& name);

// True when `name` may be joined to "shared/" or the slot directory without
// leaving it: not an absolute path and no ".." component.
bool is_slot_relative_name(const std::string& name);

#endif
