/*
 * Keeps one record of a computer's hardware and system data and moves it to and from XML. A full
 * host_info element goes through the parser and output objects the caller supplies, while a short
 * cpu_benchmarks element goes through plain FILE streams. The readers overwrite just the fields
 * whose tags they meet, so a caller who wants no leftovers runs clear_host_info first.
 * Coprocessors and OpenCL records are parsed and written by their own methods from inside the
 * host_info element. A reader that runs out of input returns ERR_XML_PARSE but keeps the fields it
 * had already stored.
 */
#include "hostinfo.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "error_numbers.h"
#include "xml_field.h"

HOST_INFO::HOST_INFO() {
    // clear_host_info resets just the count of these records, so their contents are cleared here,
    // at construction.
    for (OPENCL_CPU_PROP& p : opencl_cpu_list) p.clear();
    clear_host_info();
}

// Strings are emptied by ending them at their first byte; the bytes behind it stay in the buffer.
void HOST_INFO::clear_host_info() {
    timezone = 0;
    domain_name[0] = 0;
    spare_text[0] = 0;
    ip_addr[0] = 0;
    host_cpid[0] = 0;
    p_ncpus = 0;
    p_vendor[0] = 0;
    p_model[0] = 0;
    p_features[0] = 0;
    p_fpops = p_iops = p_membw = p_calculated = 0;
    p_vm_extensions_disabled = false;
    m_nbytes = m_cache = m_swap = 0;
    d_total = d_free = 0;
    os_name[0] = 0;
    os_version[0] = 0;
    product_name[0] = 0;
    mac_address[0] = 0;
    virtualbox_version[0] = 0;
    // Marks the list as empty without touching the records, so the next parse fills it again from
    // index 0.
    opencl_cpu_count = 0;
}

// OpenCL records are appended behind those already counted, so a second parse without
// clear_host_info in between adds to the list instead of replacing it.
int HOST_INFO::parse(XML_PARSER& xp, bool only_benchmarks) {
    double d;
    while (!xp.get_tag()) {
        if (!xp.current_is_tag) continue;
        if (!strcmp(xp.current, "/host_info")) return 0;
        // Benchmarks measured as negative are kept by their size.
        if (xp.parse_double("p_fpops", d)) {
            p_fpops = fabs(d);
            continue;
        }
        if (xp.parse_double("p_iops", d)) {
            p_iops = fabs(d);
            continue;
        }
        if (xp.parse_double("p_membw", d)) {
            p_membw = fabs(d);
            continue;
        }
        if (xp.parse_double("p_calculated", p_calculated)) continue;
        if (xp.parse_bool("p_vm_extensions_disabled", p_vm_extensions_disabled)) continue;
        if (parse_str_field(xp, "host_cpid", host_cpid, sizeof host_cpid)) continue;
        // The tags tested above are read in both modes, host_cpid and p_vm_extensions_disabled
        // among them, so a new tag needed in both belongs above this line. With only_benchmarks
        // the loop steps through the coprocessor and OpenCL elements tag by tag and never calls
        // their parsers.
        if (only_benchmarks) continue;

        if (xp.parse_int("timezone", timezone)) continue;
        if (parse_str_field(xp, "domain_name", domain_name, sizeof domain_name)) continue;
        if (parse_str_field(xp, "ip_addr", ip_addr, sizeof ip_addr)) continue;
        if (xp.parse_int("p_ncpus", p_ncpus)) continue;
        if (parse_str_field(xp, "p_vendor", p_vendor, sizeof p_vendor)) continue;
        if (parse_str_field(xp, "p_model", p_model, sizeof p_model)) continue;
        if (parse_str_field(xp, "p_features", p_features, sizeof p_features)) {
            // The cast to unsigned char is needed because tolower is undefined for negative values
            // other than EOF, and a plain char above 127 can be negative.
            for (char* p = p_features; *p; p++) {
                *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
            }
            continue;
        }
        if (xp.parse_double("m_nbytes", m_nbytes)) continue;
        if (xp.parse_double("m_cache", m_cache)) continue;
        if (xp.parse_double("m_swap", m_swap)) continue;
        if (xp.parse_double("d_total", d_total)) continue;
        if (xp.parse_double("d_free", d_free)) continue;
        if (parse_str_field(xp, "os_name", os_name, sizeof os_name)) continue;
        if (parse_str_field(xp, "os_version", os_version, sizeof os_version)) continue;
        if (parse_str_field(xp, "virtualbox_version", virtualbox_version,
                            sizeof virtualbox_version)) {
            continue;
        }
        if (!strcmp(xp.current, "coprocs")) {
            coprocs.parse(xp);
            continue;
        }
        if (!strcmp(xp.current, "opencl_cpu_prop")) {
            if (opencl_cpu_count < MAX_OPENCL_CPU_PLATFORMS) {
                // The count grows only after a successful parse, so a record that fails leaves its
                // slot to the next one.
                if (!opencl_cpu_list[opencl_cpu_count].parse(xp)) opencl_cpu_count++;
            } else {
                // With the list full, the record is still parsed, into a throwaway object, so that
                // its inner tags are not left for this loop to match against host fields.
                OPENCL_CPU_PROP dropped;
                dropped.parse(xp);
            }
            continue;
        }
    }
    return ERR_XML_PARSE;
}

int HOST_INFO::write(MIOFILE& out, bool with_net, bool with_coprocs) {
    const char* in = "    ";
    out.printf("<host_info>\n    <timezone>%d</timezone>\n", timezone);
    if (with_net) {
        write_str_field(out, in, "domain_name", domain_name);
        write_str_field(out, in, "ip_addr", ip_addr);
    }
    write_str_field(out, in, "host_cpid", host_cpid);
    out.printf("    <p_ncpus>%d</p_ncpus>\n", p_ncpus);
    write_str_field(out, in, "p_vendor", p_vendor);
    write_str_field(out, in, "p_model", p_model);
    write_str_field(out, in, "p_features", p_features);
    out.printf(
        "    <p_fpops>%f</p_fpops>\n"
        "    <p_iops>%f</p_iops>\n"
        "    <p_membw>%f</p_membw>\n"
        "    <p_calculated>%f</p_calculated>\n"
        "    <p_vm_extensions_disabled>%d</p_vm_extensions_disabled>\n"
        "    <m_nbytes>%f</m_nbytes>\n"
        "    <m_cache>%f</m_cache>\n"
        "    <m_swap>%f</m_swap>\n"
        "    <d_total>%f</d_total>\n"
        "    <d_free>%f</d_free>\n",
        p_fpops, p_iops, p_membw, p_calculated, p_vm_extensions_disabled ? 1 : 0, m_nbytes,
        m_cache, m_swap, d_total, d_free);
    write_str_field(out, in, "os_name", os_name);
    write_str_field(out, in, "os_version", os_version);
    if (product_name[0]) write_str_field(out, in, "product_name", product_name);
    if (mac_address[0]) write_str_field(out, in, "mac_address", mac_address);
    if (virtualbox_version[0]) write_str_field(out, in, "virtualbox_version", virtualbox_version);
    if (with_coprocs) coprocs.write_xml(out, false);
    // The second bound keeps the loop inside the array even if the public count was set too high
    // elsewhere.
    for (int i = 0; i < opencl_cpu_count && i < MAX_OPENCL_CPU_PLATFORMS; i++) {
        opencl_cpu_list[i].write_xml(out);
    }
    out.printf("</host_info>\n");
    return 0;
}

// Tags not listed here are skipped, and a field whose tag is absent keeps its value.
int HOST_INFO::parse_cpu_benchmarks(FILE* in) {
    MIOFILE mf;
    mf.init_file(in);
    XML_PARSER xp(&mf);
    if (!xp.parse_start("cpu_benchmarks")) return ERR_XML_PARSE;
    while (!xp.get_tag()) {
        if (!xp.current_is_tag) continue;
        if (!strcmp(xp.current, "/cpu_benchmarks")) return 0;
        if (xp.parse_double("p_fpops", p_fpops)) continue;
        if (xp.parse_double("p_iops", p_iops)) continue;
        if (xp.parse_double("p_membw", p_membw)) continue;
        if (xp.parse_double("p_calculated", p_calculated)) continue;
        if (xp.parse_double("m_cache", m_cache)) continue;
    }
    return ERR_XML_PARSE;
}

int HOST_INFO::write_cpu_benchmarks(FILE* out) {
    fprintf(out,
            "<cpu_benchmarks>\n"
            "    <p_fpops>%f</p_fpops>\n"
            "    <p_iops>%f</p_iops>\n"
            "    <p_membw>%f</p_membw>\n"
            "    <p_calculated>%f</p_calculated>\n"
            "    <m_cache>%f</m_cache>\n"
            "</cpu_benchmarks>\n",
            p_fpops, p_iops, p_membw, p_calculated, m_cache);
    return 0;
}
