// The host's coprocessors (GPUs and the like) as the client describes them in
// the task file: the set COPROCS, one coprocessor type COPROC, the vendor
// forms with their peak-speed estimates, and the OpenCL device descriptions.
#pragma once

#include "miofile.h"
#include "parse.h"

#define MAX_COPROC_INSTANCES 64
#define MAX_RSC 8
#define MAX_OPENCL_CPU_PLATFORMS 4

// COPROCS::add: another coprocessor entry already has this type.
#define ERR_DUP_COPROC_TYPE -220

// Processor types by number.
#define PROC_TYPE_CPU        0
#define PROC_TYPE_NVIDIA_GPU 1
#define PROC_TYPE_AMD_GPU    2
#define PROC_TYPE_INTEL_GPU  3
#define PROC_TYPE_MINER_ASIC 4

// Readable name of a processor type number ("NVIDIA GPU"); "unknown" otherwise.
const char* proc_type_name(int type);
// The type's name as it appears in XML ("NVIDIA"); "unknown" otherwise.
const char* proc_type_name_xml(int type);
// Type number of an XML type name ("CUDA" and "NVIDIA" are 1); -1 if unknown.
int coproc_type_name_to_num(const char* name);

// Where a device sits on the PCI bus.
struct PCI_INFO {
    bool present;
    int bus_id;
    int device_id;
    int domain_id;

    // All zero, not present.
    void clear();
    // Reads the element whose start tag pci_info was just read; 0 or -112.
    int parse(XML_PARSER& xp);
    // Writes a pci_info element.
    void write(MIOFILE& out);
};

// One OpenCL device as the client probed it.
struct OPENCL_DEVICE_PROP {
    void* device_id;                   // the probe's device handle; not in XML
    char name[256];
    char vendor[256];
    unsigned int vendor_id;
    bool available;
    unsigned long long half_fp_config;
    unsigned long long single_fp_config;
    unsigned long long double_fp_config;
    bool endian_little;
    unsigned long long execution_capabilities;
    char extensions[1024];
    unsigned long long global_mem_size;
    unsigned long long local_mem_size;
    int max_clock_frequency;           // MHz
    int max_compute_units;
    char opencl_platform_version[64];
    char opencl_device_version[64];
    int device_version_number;         // derived: major * 100 + minor
    int driver_revision;               // derived from the device version text
    char opencl_driver_version[32];
    int device_num;
    double peak_flops;
    int usage_state;                   // 0 ignored by configuration, 1 not used, 2 used
    double opencl_available_ram;
    int opencl_device_index;
    bool warn_bad_cuda;

    // Everything zero or empty.
    OPENCL_DEVICE_PROP();
    // Everything zero or empty.
    void clear();
    // Reads elements up to the tag end_tag (e.g. "/coproc_opencl"), then derives
    // the version numbers; 0 or -112.
    int parse(XML_PARSER& xp, const char* end_tag);
    // Writes the description as element `tag`; the bookkeeping fields from
    // device_num on only with_extras.
    void write_xml(MIOFILE& out, const char* tag, bool with_extras);
    // device_version_number from "OpenCL M.N"; 0, or -161 (unchanged) if it does not match.
    int get_device_version_int();
    // driver_revision from the number after the last "(" of the device version; 0.
    int get_opencl_driver_revision();
    // One-line description for the log, by usage_state, for a device of `type`.
    void description(char* buf, int len, const char* type);
};

// An OpenCL platform that runs on the CPU.
struct OPENCL_CPU_PROP {
    char platform_vendor[256];
    OPENCL_DEVICE_PROP opencl;

    // Empty vendor, cleared device.
    OPENCL_CPU_PROP();
    // Empty vendor, cleared device.
    void clear();
    // Reads the element whose start tag opencl_cpu_prop was just read; 0, or
    // -112 at end of input or if no platform vendor was given.
    int parse(XML_PARSER& xp);
    // Writes an opencl_cpu_prop element.
    void write_xml(MIOFILE& out);
    // One-line description for the log.
    void description(char* buf, int len);
};

// A coprocessor request (type and number of instances).
struct COPROC_REQ {
    char type[256];
    double count;

    // Reads the element whose start tag coproc was just read; 0, or -112 at
    // end of input or if no type was given.
    int parse(XML_PARSER& xp);
};

// One coprocessor type with its instances.
struct COPROC {
    char type[256];
    int count;
    bool non_gpu;
    double peak_flops;
    bool have_cuda;
    bool have_cal;
    bool have_opencl;
    double available_ram;
    double req_secs;
    double req_instances;
    double estimated_delay;
    int device_nums[MAX_COPROC_INSTANCES];
    PCI_INFO pci_list[MAX_COPROC_INSTANCES];
    int pci_count;                     // entries of pci_list in use
    OPENCL_DEVICE_PROP opencl;

    // Per-instance bookkeeping of the scheduler; never in XML.
    double usage[MAX_COPROC_INSTANCES];
    double pending_usage[MAX_COPROC_INSTANCES];
    bool running_graphics_app[MAX_COPROC_INSTANCES];

    // A cleared record.
    COPROC();
    // Everything zero or empty, running_graphics_app all true.
    void clear();
    // Reads the element whose start tag coproc was just read; 0, or -112 at
    // end of input or if no type was given.
    int parse(XML_PARSER& xp);
    // Writes a generic coproc element; the request values only with_request.
    void write_xml(MIOFILE& out, bool with_request);
    // Writes req_secs, req_instances and estimated_delay.
    void write_request(MIOFILE& out);

protected:
    // Reads the elements all vendor forms share; true if `current` was one.
    bool parse_common(XML_PARSER& xp);
    // Writes the elements all vendor forms share.
    void write_common(MIOFILE& out, bool with_request);
};

// An NVIDIA GPU with its CUDA properties.
struct COPROC_NVIDIA : public COPROC {
    int cudaVersion;
    int drvVersion;
    char name[256];
    double totalGlobalMem;
    double sharedMemPerBlock;
    int regsPerBlock;
    int warpSize;
    double memPitch;
    int maxThreadsPerBlock;
    int maxThreadsDim[3];
    int maxGridSize[3];
    int clockRate;                     // kHz
    double totalConstMem;
    int major;                         // compute capability
    int minor;
    double textureAlignment;
    int deviceOverlap;
    int multiProcessorCount;

    // A cleared record.
    COPROC_NVIDIA();
    // Type "NVIDIA", everything else zero except estimated_delay -1.
    void clear();
    // Reads the element whose start tag coproc_cuda was just read, then fills
    // in peak_flops and available_ram if absent; 0, -112 or the OpenCL part's code.
    int parse(XML_PARSER& xp);
    // Writes a coproc_cuda element.
    void write_xml(MIOFILE& out, bool with_request);
    // Estimates peak_flops from the compute capability, or from OpenCL.
    void set_peak_flops();
    // Fills the record with fixed test values.
    void fake(int driver_version, double ram, double avail_ram, int n);
    // One-line description for the log.
    void description(char* buf, int len);
};

// An AMD/ATI GPU with its CAL attributes.
struct COPROC_ATI : public COPROC {
    char name[256];
    char CALVersion[50];
    int cal_version_number;            // derived from CALVersion "a.b.c"
    bool atirt_detected;
    bool amdrt_detected;
    int target;
    int localRAM;                      // MB
    int uncachedRemoteRAM;
    int cachedRemoteRAM;
    int engineClock;                   // MHz
    int memoryClock;
    int wavefrontSize;
    int numberOfSIMD;
    bool doublePrecision;
    int pitch_alignment;
    int surface_alignment;
    int maxResource1DWidth;
    int maxResource2DWidth;
    int maxResource2DHeight;

    // A cleared record.
    COPROC_ATI();
    // Type "ATI", everything else zero except estimated_delay -1.
    void clear();
    // Reads the element whose start tag coproc_ati was just read, then derives
    // the CAL version number, peak_flops and available_ram; 0, -112 or the OpenCL part's code.
    int parse(XML_PARSER& xp);
    // Writes a coproc_ati element.
    void write_xml(MIOFILE& out, bool with_request);
    // Estimates peak_flops from the SIMD engines, or from OpenCL.
    void set_peak_flops();
    // Fills the record with fixed test values.
    void fake(double ram, double avail_ram, int n);
    // One-line description for the log.
    void description(char* buf, int len);
};

// An Intel GPU, described through OpenCL.
struct COPROC_INTEL : public COPROC {
    char name[256];
    char version[50];

    // A cleared record.
    COPROC_INTEL();
    // Type "intel_gpu", everything else zero except estimated_delay -1.
    void clear();
    // Reads the element whose start tag coproc_intel_gpu was just read, then
    // fills in peak_flops and available_ram; 0, -112 or the OpenCL part's code.
    int parse(XML_PARSER& xp);
    // Writes a coproc_intel_gpu element.
    void write_xml(MIOFILE& out, bool with_request);
    // Estimates peak_flops from OpenCL.
    void set_peak_flops();
    // Fills the record with fixed test values.
    void fake(double ram, double avail_ram, int n);
};

// The host's coprocessors; entry 0 is always the CPU.
struct COPROCS {
    int count;
    COPROC entries[MAX_RSC];
    COPROC_NVIDIA nvidia;
    COPROC_ATI ati;
    COPROC_INTEL intel_gpu;

    // Only the CPU entry, vendor records cleared.
    COPROCS();
    // Back to only the CPU entry, vendor records cleared.
    void clear();
    // Appends c; -118 if full, ERR_DUP_COPROC_TYPE if a non-CPU entry has its type.
    int add(COPROC& c);
    // Reads the element whose start tag coprocs was just read; 0 or -112.
    // Vendor and generic entries that fail to parse are dropped.
    int parse(XML_PARSER& xp);
    // Writes the entries after the CPU inside a coprocs element.
    void write_xml(MIOFILE& out, bool with_request);
    // The vendor summaries, e.g. "[CUDA|name|1|4096MB|...]", cut to len - 1.
    void summary_string(char* buf, int len);
};
