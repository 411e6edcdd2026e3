// The job description "vbox_job.xml": how to build the VM, which features the
// driver enables, how the guest signals progress and results, and which host
// ports are forwarded into the guest. Read once at start-up.
#ifndef VMKARTA_VBOXJOB_H
#define VMKARTA_VBOXJOB_H

#include <string>
#include <vector>

class XML_PARSER;
class MIOFILE;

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

    // Constructs the object with the defaults of clear().
    VBOX_JOB();
    // Scalar fields to their defaults, port_forwards and
    // intermediate_upload_files emptied; the two name lists keep their entries.
    void clear();
    // Reads "vbox_job.xml" (after logical-name resolution) from the slot
    // directory; 0, -108 when it cannot be opened, -112 when malformed.
    int parse();
    // Reads a job description from `in`, starting at the root element; 0 or -112.
    int parse(MIOFILE& in);
};

// True when `name` may be joined to "shared/" or the slot directory without
// leaving it: not an absolute path and no ".." component.
bool is_slot_relative_name(const std::string& name);

#endif
