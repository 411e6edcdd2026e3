// The volunteer's computer as the client describes it in the task file:
// processor, memory, disk, operating system, benchmark results, coprocessors
// and OpenCL CPU platforms.
#pragma once

#include <cstdio>
#include <string>

#include "coproc.h"
#include "miofile.h"
#include "parse.h"

struct HOST_INFO {
    int timezone;
    char domain_name[256];
    char spare_text[256];            // kept empty; never read or written
    char ip_addr[256];
    char host_cpid[64];
    int p_ncpus;
    char p_vendor[256];
    char p_model[256];
    char p_features[1024];           // lower case
    double p_fpops;
    double p_iops;
    double p_membw;
    double p_calculated;
    bool p_vm_extensions_disabled;
    double m_nbytes;
    double m_cache;
    double m_swap;
    double d_total;
    double d_free;
    char os_name[256];
    char os_version[256];
    char product_name[256];          // written, never read
    char mac_address[256];           // written, never read
    char virtualbox_version[256];
    COPROCS coprocs;
    OPENCL_CPU_PROP opencl_cpu_list[MAX_OPENCL_CPU_PLATFORMS];
    int opencl_cpu_count;            // entries of opencl_cpu_list in use

    // Only the CPU coprocessor, cleared OpenCL CPU records, clear_host_info().
    HOST_INFO();
    // Numbers 0, strings empty, no OpenCL CPU records; coprocessors untouched.
    void clear_host_info();
    // Reads the element whose start tag host_info was just read; with
    // only_benchmarks just the benchmark values. 0, or -112 at end of input.
    int parse(XML_PARSER& xp, bool only_benchmarks);
    // Writes a host_info element; the domain name and address only with_net,
    // the coprocessors only with_coprocs. 0.
    int write(MIOFILE& out, bool with_net, bool with_coprocs);
    // Reads a cpu_benchmarks element (as write_cpu_benchmarks writes it); 0 or -112.
    int parse_cpu_benchmarks(FILE* in);
    // Writes the benchmark values as a cpu_benchmarks element; 0.
    int write_cpu_benchmarks(FILE* out);
};

// The computer this runs on, as its operating system reports it.
// Processors online now; 0 if they cannot be counted.
int host_processor_count();
// Bytes of physical memory; 0 if unknown.
double host_memory_bytes();
// The operating system's name and release ("Linux" and "6.1.0-18-amd64";
// "Microsoft Windows" and "10.0.22631"); false, both left as they were, if
// unknown.
bool host_os_name_version(std::string& name, std::string& version);
