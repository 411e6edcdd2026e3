/*
 * Holds the description of a host's processors and moves it between XML and memory, with short
 * text forms for people. COPROCS drives the reading: on an opening tag it hands the parser to the
 * matching device record, which consumes everything up to its own end tag, derives missing values
 * such as the peak speed and returns 0 or an error code. A device read successfully is also copied
 * into the entries array, where index 0 is the CPU, while vendor-specific fields stay in the
 * nvidia, ati and intel_gpu members. Writing walks the array for the order and takes the GPU
 * details from those members.
 */
#include "coproc.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "error_numbers.h"
#include "xml_field.h"

namespace {
// Bytes in a megabyte as counted here. It is used both ways: to divide bytes for display, and to
// multiply the ATI localRAM, which is held in megabytes.
const double MEGA = 1048576.0;

// A double as an int for a summary or a derived number; values beyond the
// int range (or not a number) must not reach a plain cast.
int clamp_to_int(double x) {
    // Not-a-number has to be caught first: both comparisons below are false for it, so it would
    // fall through to the cast, which is undefined for such a value. A number such as 3e9 ends as
    // INT_MAX.
    if (std::isnan(x)) return 0;
    if (x >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (x <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(x);
}

// Reads up to `n` blank-separated integers from a text element into `v`.
bool parse_int_list(XML_PARSER& xp, const char* name, int* v, int n) {
    char buf[4096];
    if (!xp.parse_str(name, buf, sizeof buf)) return false;
    char* save = nullptr;
    int i = 0;
    // Surplus numbers are dropped and slots without a number keep what they had, so callers set
    // defaults first. With n = 3, "16 4 9 7" fills 16, 4 and 9. The result is true even for a
    // short list, because the element has been consumed.
    for (char* p = strtok_r(buf, " ", &save); p && i < n; p = strtok_r(nullptr, " ", &save)) {
        v[i++] = atoi(p);
    }
    return true;
}

// Counterpart of parse_int_list. The blank goes before every number but the first, so 0, 1, 2
// comes out as "0 1 2", and n = 0 gives an empty element.
void write_int_list(MIOFILE& out, const char* indent, const char* tag, const int* v, int n) {
    out.printf("%s<%s>", indent, tag);
    for (int i = 0; i < n; i++) out.printf(i ? " %d" : "%d", v[i]);
    out.printf("</%s>\n", tag);
}
}  // namespace

// ---- type names

const char* proc_type_name(int type) {
    // Text for people to read. The GPU and ASIC names here are not accepted by
    // coproc_type_name_to_num; the spellings for XML come from proc_type_name_xml.
    switch (type) {
    case PROC_TYPE_CPU: return "CPU";
    case PROC_TYPE_NVIDIA_GPU: return "NVIDIA GPU";
    case PROC_TYPE_AMD_GPU: return "AMD/ATI GPU";
    case PROC_TYPE_INTEL_GPU: return "Intel GPU";
    case PROC_TYPE_MINER_ASIC: return "Miner ASIC";
    }
    return "unknown";
}

// The coprocessor strings must stay equal to what coproc_type_name_to_num accepts, and the three
// GPU ones also to the type set in each record's clear(), since devices are told apart by
// comparing this text. "CPU" has no way back: the reverse lookup gives -1.
const char* proc_type_name_xml(int type) {
    switch (type) {
    case PROC_TYPE_CPU: return "CPU";
    case PROC_TYPE_NVIDIA_GPU: return "NVIDIA";
    case PROC_TYPE_AMD_GPU: return "ATI";
    case PROC_TYPE_INTEL_GPU: return "intel_gpu";
    case PROC_TYPE_MINER_ASIC: return "miner_asic";
    }
    return "unknown";
}

// "CUDA" is a second spelling of the NVIDIA type. The comparison is case-sensitive, so "nvidia"
// gives -1 like an unknown name. The name must not be null.
int coproc_type_name_to_num(const char* name) {
    if (!strcmp(name, "CUDA") || !strcmp(name, "NVIDIA")) return PROC_TYPE_NVIDIA_GPU;
    if (!strcmp(name, "ATI")) return PROC_TYPE_AMD_GPU;
    if (!strcmp(name, "intel_gpu")) return PROC_TYPE_INTEL_GPU;
    if (!strcmp(name, "miner_asic")) return PROC_TYPE_MINER_ASIC;
    return -1;
}

// ---- PCI_INFO

void PCI_INFO::clear() {
    present = false;
    bus_id = device_id = domain_id = 0;
}

// Called once the opening tag has been read. It starts from zeros, so an absent field reads as 0,
// and tags it does not know are passed over. Only running out of input before the end tag is an
// error.
int PCI_INFO::parse(XML_PARSER& xp) {
    clear();
    while (!xp.get_tag()) {
        if (!xp.current_is_tag) continue;
        if (!strcmp(xp.current, "/pci_info")) return 0;
        if (xp.parse_int("bus_id", bus_id)) continue;
        if (xp.parse_int("device_id", device_id)) continue;
        if (xp.parse_int("domain_id", domain_id)) continue;
    }
    return ERR_XML_PARSE;
}

void PCI_INFO::write(MIOFILE& out) {
    out.printf(
        "   <pci_info>\n"
        "      <bus_id>%d</bus_id>\n"
        "      <device_id>%d</device_id>\n"
        "      <domain_id>%d</domain_id>\n"
        "   </pci_info>\n",
        bus_id, device_id, domain_id);
}

// ---- OPENCL_DEVICE_PROP

OPENCL_DEVICE_PROP::OPENCL_DEVICE_PROP() { clear(); }

// Puts every field in a defined state. parse() relies on this, because it stores only what the XML
// contains.
void OPENCL_DEVICE_PROP::clear() {
    device_id = nullptr;
    name[0] = 0;
    vendor[0] = 0;
    vendor_id = 0;
    available = false;
    half_fp_config = single_fp_config = double_fp_config = 0;
    endian_little = false;
    execution_capabilities = 0;
    extensions[0] = 0;
    global_mem_size = local_mem_size = 0;
    max_clock_frequency = 0;
    max_compute_units = 0;
    opencl_platform_version[0] = 0;
    opencl_device_version[0] = 0;
    device_version_number = 0;
    driver_revision = 0;
    opencl_driver_version[0] = 0;
    device_num = 0;
    peak_flops = 0;
    usage_state = 0;
    opencl_available_ram = 0;
    opencl_device_index = 0;
    warn_bad_cuda = false;
}

// The end tag, with its slash, comes from the caller because the same fields are nested under
// coproc_opencl in a GPU record and under opencl_cpu_info in a CPU record. Nothing is cleared
// here: the callers clear the record beforehand, otherwise values of an earlier parse would
// survive for tags that are absent.
int OPENCL_DEVICE_PROP::parse(XML_PARSER& xp, const char* end_tag) {
    unsigned long long ull;
    int n;
    while (!xp.get_tag()) {
        if (!xp.current_is_tag) continue;
        if (!strcmp(xp.current, end_tag)) {
            // Both numbers are derived from opencl_device_version, so this waits until all the
            // fields have been read. The return values are ignored: a version text that cannot be
            // read does not fail the parse and leaves the numbers at 0 in a cleared record.
            get_device_version_int();
            get_opencl_driver_revision();
            return 0;
        }
        if (parse_str_field(xp, "name", name, sizeof name)) continue;
        if (parse_str_field(xp, "vendor", vendor, sizeof vendor)) continue;
        if (xp.parse_ulonglong("vendor_id", ull)) {
            // The value is read as 64 bits and cut to the field's width; with a 32-bit unsigned
            // int only the low 32 bits remain.
            vendor_id = static_cast<unsigned int>(ull);
            continue;
        }
        if (xp.parse_int("available", n)) {
            available = n != 0;
            continue;
        }
        if (xp.parse_ulonglong("half_fp_config", half_fp_config)) continue;
        if (xp.parse_ulonglong("single_fp_config", single_fp_config)) continue;
        if (xp.parse_ulonglong("double_fp_config", double_fp_config)) continue;
        if (xp.parse_int("endian_little", n)) {
            endian_little = n != 0;
            continue;
        }
        if (xp.parse_ulonglong("execution_capabilities", execution_capabilities)) continue;
        if (parse_str_field(xp, "extensions", extensions, sizeof extensions)) continue;
        if (xp.parse_ulonglong("global_mem_size", global_mem_size)) continue;
        if (xp.parse_ulonglong("local_mem_size", local_mem_size)) continue;
        if (xp.parse_int("max_clock_frequency", max_clock_frequency)) continue;
        if (xp.parse_int("max_compute_units", max_compute_units)) continue;
        if (parse_str_field(xp, "opencl_platform_version", opencl_platform_version,
                            sizeof opencl_platform_version)) {
            continue;
        }
        if (parse_str_field(xp, "opencl_device_version", opencl_device_version,
                            sizeof opencl_device_version)) {
            continue;
        }
        if (parse_str_field(xp, "opencl_driver_version", opencl_driver_version,
                            sizeof opencl_driver_version)) {
            continue;
        }
        if (xp.parse_int("device_num", device_num)) continue;
        if (xp.parse_double("peak_flops", peak_flops)) continue;
        if (xp.parse_double("opencl_available_ram", opencl_available_ram)) continue;
        if (xp.parse_int("opencl_device_index", opencl_device_index)) continue;
        if (xp.parse_bool("warn_bad_cuda", warn_bad_cuda)) continue;
    }
    return ERR_XML_PARSE;
}

// Mirror of parse(), with the tag given without a slash. The derived version numbers are not
// written, since parse() computes them again from the device version text. Without extras the five
// elements from device_num onwards are left out, and a later parse leaves those fields at their
// cleared values.
void OPENCL_DEVICE_PROP::write_xml(MIOFILE& out, const char* tag, bool with_extras) {
    const char* in = "      ";
    out.printf("   <%s>\n", tag);
    write_str_field(out, in, "name", name);
    write_str_field(out, in, "vendor", vendor);
    out.printf(
        "      <vendor_id>%u</vendor_id>\n"
        "      <available>%d</available>\n"
        "      <half_fp_config>%llu</half_fp_config>\n"
        "      <single_fp_config>%llu</single_fp_config>\n"
        "      <double_fp_config>%llu</double_fp_config>\n"
        "      <endian_little>%d</endian_little>\n"
        "      <execution_capabilities>%llu</execution_capabilities>\n",
        vendor_id, available ? 1 : 0, half_fp_config, single_fp_config, double_fp_config,
        endian_little ? 1 : 0, execution_capabilities);
    write_str_field(out, in, "extensions", extensions);
    out.printf(
        "      <global_mem_size>%llu</global_mem_size>\n"
        "      <local_mem_size>%llu</local_mem_size>\n"
        "      <max_clock_frequency>%d</max_clock_frequency>\n"
        "      <max_compute_units>%d</max_compute_units>\n",
        global_mem_size, local_mem_size, max_clock_frequency, max_compute_units);
    write_str_field(out, in, "opencl_platform_version", opencl_platform_version);
    write_str_field(out, in, "opencl_device_version", opencl_device_version);
    write_str_field(out, in, "opencl_driver_version", opencl_driver_version);
    if (with_extras) {
        out.printf(
            "      <device_num>%d</device_num>\n"
            "      <peak_flops>%f</peak_flops>\n"
            "      <opencl_available_ram>%f</opencl_available_ram>\n"
            "      <opencl_device_index>%d</opencl_device_index>\n"
            "      <warn_bad_cuda>%d</warn_bad_cuda>\n",
            device_num, peak_flops, opencl_available_ram, opencl_device_index,
            warn_bad_cuda ? 1 : 0);
    }
    out.printf("   </%s>\n", tag);
}

int OPENCL_DEVICE_PROP::get_device_version_int() {
    int major, minor;
    // The text must begin with "OpenCL" and two dotted numbers: "OpenCL 1.2 CUDA" gives 1 * 100 +
    // 2 = 102. Anything else returns ERR_NOT_FOUND and leaves the stored number as it was.
    if (sscanf(opencl_device_version, "OpenCL %d.%d", &major, &minor) != 2) {
        return ERR_NOT_FOUND;
    }
    // The product is formed as a double, so a huge major number cannot overflow an int before it
    // is clamped.
    device_version_number = clamp_to_int(major * 100.0 + minor);
    return 0;
}

int OPENCL_DEVICE_PROP::get_opencl_driver_revision() {
    driver_revision = 0;
    // The revision is taken from the last parenthesis of the device version, not from the driver
    // version field. "OpenCL 1.2 AMD-APP (1214.3)" yields 1214.3, stored in hundredths as 121430;
    // adding 0.5 before floor absorbs the binary rounding error of the product. Without a
    // parenthesis, or without a number after it, the revision stays 0.
    const char* p = strrchr(opencl_device_version, '(');
    double x;
    if (p && sscanf(p + 1, "%lf", &x) == 1) {
        // A revision too large for an int (or not a number) is no revision.
        double r = floor(x * 100 + 0.5);
        // The scan also accepts "nan" and "inf" as numbers. A NaN fails both comparisons and an
        // infinity fails one, so neither reaches the cast.
        if (r > INT_MIN && r < INT_MAX) driver_revision = static_cast<int>(r);
    }
    return 0;
}

void OPENCL_DEVICE_PROP::description(char* buf, int len, const char* type) {
    char s[1024];
    snprintf(s, sizeof s,
             "%s (driver version %s, device version %s, %.0fMB, %.0fMB available, %.0f GFLOPS peak)",
             name, opencl_driver_version, opencl_device_version, global_mem_size / MEGA,
             opencl_available_ram / MEGA, peak_flops / 1e9);
    // A negative length must stop here: snprintf takes a size_t, and the conversion would turn it
    // into an enormous limit.
    if (len <= 0) return;
    // The usage state changes only the wording in front of the shared text. That text was already
    // cut to 1023 characters above and is cut again to len here.
    switch (usage_state) {
    case 0: snprintf(buf, len, "OpenCL: %s %d (ignored by config): %s", type, device_num, s); break;
    case 1: snprintf(buf, len, "OpenCL: %s %d (not used): %s", type, device_num, s); break;
    default: snprintf(buf, len, "OpenCL: %s %d: %s", type, device_num, s); break;
    }
}

// ---- OPENCL_CPU_PROP

OPENCL_CPU_PROP::OPENCL_CPU_PROP() { clear(); }

void OPENCL_CPU_PROP::clear() {
    platform_vendor[0] = 0;
    opencl.clear();
}

int OPENCL_CPU_PROP::parse(XML_PARSER& xp) {
    // A slot reused after a failed parse must not keep that parse's values.
    clear();
    while (!xp.get_tag()) {
        if (!xp.current_is_tag) continue;
        if (!strcmp(xp.current, "/opencl_cpu_prop")) {
            // The vendor is the one required field: a record without it is rejected although its
            // end tag was found.
            return platform_vendor[0] ? 0 : ERR_XML_PARSE;
        }
        if (parse_str_field(xp, "platform_vendor", platform_vendor, sizeof platform_vendor)) {
            continue;
        }
        if (!strcmp(xp.current, "opencl_cpu_info")) {
            // The nested parser consumes everything through its own end tag, so this loop resumes
            // after it. It fails only when the input runs out, so there would be nothing left to
            // read here.
            int retval = opencl.parse(xp, "/opencl_cpu_info");
            if (retval) return retval;
            continue;
        }
    }
    return ERR_XML_PARSE;
}

void OPENCL_CPU_PROP::write_xml(MIOFILE& out) {
    out.printf("<opencl_cpu_prop>\n");
    write_str_field(out, "   ", "platform_vendor", platform_vendor);
    opencl.write_xml(out, "opencl_cpu_info", true);
    out.printf("</opencl_cpu_prop>\n");
}

void OPENCL_CPU_PROP::description(char* buf, int len) {
    if (len <= 0) return;
    snprintf(buf, len, "OpenCL CPU: %s (OpenCL driver vendor: %s, driver version %s, device version %s)",
             opencl.name, platform_vendor, opencl.opencl_driver_version,
             opencl.opencl_device_version);
}

// ---- COPROC_REQ

int COPROC_REQ::parse(XML_PARSER& xp) {
    // Both fields are reset because either tag may be absent. A missing count reads as 0, but a
    // missing or empty type makes the end tag return ERR_XML_PARSE. The count is a double, unlike
    // COPROC's, so 0.5 keeps its fraction.
    type[0] = 0;
    count = 0;
    while (!xp.get_tag()) {
        if (!xp.current_is_tag) continue;
        if (!strcmp(xp.current, "/coproc")) return type[0] ? 0 : ERR_XML_PARSE;
        if (parse_str_field(xp, "type", type, sizeof type)) continue;
        if (xp.parse_double("count", count)) continue;
    }
    return ERR_XML_PARSE;
}

// ---- COPROC

COPROC::COPROC() { clear(); }

// The vendor records call this first from their own clear() and then set their type and defaults.
// Called after them, it would wipe the type again.
void COPROC::clear() {
    type[0] = 0;
    count = 0;
    non_gpu = false;
    peak_flops = 0;
    have_cuda = have_cal = have_opencl = false;
    available_ram = 0;
    req_secs = req_instances = estimated_delay = 0;
    pci_count = 0;
    for (int i = 0; i < MAX_COPROC_INSTANCES; i++) {
        device_nums[i] = 0;
        pci_list[i].clear();
        usage[i] = 0;
        pending_usage[i] = 0;
        running_graphics_app[i] = true;
    }
    opencl.clear();
}

int COPROC::parse(XML_PARSER& xp) {
    clear();
    // The numbering starts as 0, 1, 2 and so on, so a record without a device_nums list still has
    // distinct instances. A shorter list replaces only the front: "4 5" leaves 4, 5, 2, 3 and so
    // on.
    for (int i = 0; i < MAX_COPROC_INSTANCES; i++) device_nums[i] = i;
    while (!xp.get_tag()) {
        if (!xp.current_is_tag) continue;
        if (!strcmp(xp.current, "/coproc")) return type[0] ? 0 : ERR_XML_PARSE;
        if (parse_str_field(xp, "type", type, sizeof type)) continue;
        if (xp.parse_int("count", count)) continue;
        if (xp.parse_double("req_secs", req_secs)) continue;
        if (xp.parse_double("req_instances", req_instances)) continue;
        if (xp.parse_double("peak_flops", peak_flops)) continue;
        if (parse_int_list(xp, "device_nums", device_nums, MAX_COPROC_INSTANCES)) continue;
        if (xp.parse_bool("non_gpu", non_gpu)) continue;
    }
    return ERR_XML_PARSE;
}

// Shared by the generic write_xml and by write_common, so the request elements have the same names
// in generic and vendor records.
void COPROC::write_request(MIOFILE& out) {
    out.printf(
        "   <req_secs>%f</req_secs>\n"
        "   <req_instances>%f</req_instances>\n"
        "   <estimated_delay>%f</estimated_delay>\n",
        req_secs, req_instances, estimated_delay);
}

void COPROC::write_xml(MIOFILE& out, bool with_request) {
    out.printf("<coproc>\n");
    write_str_field(out, "   ", "type", type);
    out.printf("   <count>%d</count>\n   <peak_flops>%f</peak_flops>\n", count, peak_flops);
    // Written only when set; on reading, absence means false because parse() clears the record
    // first.
    if (non_gpu) out.printf("   <non_gpu/>\n");
    // The count may be any integer read from XML, so it is brought into the range of the array
    // before device_nums is walked. The count element above still carries the unlimited number. A
    // count of -1 gives an empty list.
    int n = count < 0 ? 0 : (count > MAX_COPROC_INSTANCES ? MAX_COPROC_INSTANCES : count);
    write_int_list(out, "   ", "device_nums", device_nums, n);
    if (with_request) write_request(out);
    out.printf("</coproc>\n");
}

// Tries the current tag against the fields that the three GPU records share. True means the
// element was consumed and the caller must fetch the next tag; false lets the caller try its
// vendor fields on the same tag.
bool COPROC::parse_common(XML_PARSER& xp) {
    if (xp.parse_int("count", count)) return true;
    if (xp.parse_double("peak_flops", peak_flops)) return true;
    if (xp.parse_bool("have_opencl", have_opencl)) return true;
    if (xp.parse_double("available_ram", available_ram)) return true;
    if (xp.parse_double("req_secs", req_secs)) return true;
    if (xp.parse_double("req_instances", req_instances)) return true;
    if (xp.parse_double("estimated_delay", estimated_delay)) return true;
    return false;
}

// The names must match those in parse_common, so a new shared field needs a line in both. The
// vendor records call this right after their opening tag.
void COPROC::write_common(MIOFILE& out, bool with_request) {
    out.printf(
        "   <count>%d</count>\n"
        "   <peak_flops>%f</peak_flops>\n"
        "   <have_opencl>%d</have_opencl>\n"
        "   <available_ram>%f</available_ram>\n",
        count, peak_flops, have_opencl ? 1 : 0, available_ram);
    if (with_request) write_request(out);
}

// ---- COPROC_NVIDIA

COPROC_NVIDIA::COPROC_NVIDIA() { clear(); }

void COPROC_NVIDIA::clear() {
    COPROC::clear();
    // These two come after COPROC::clear(), which empties the type and sets the delay to 0.
    // COPROCS::write_xml compares this very text to pick the vendor record.
    strcpy(type, "NVIDIA");
    estimated_delay = -1;
    cudaVersion = drvVersion = 0;
    name[0] = 0;
    totalGlobalMem = sharedMemPerBlock = 0;
    regsPerBlock = warpSize = 0;
    memPitch = 0;
    maxThreadsPerBlock = 0;
    for (int i = 0; i < 3; i++) maxThreadsDim[i] = maxGridSize[i] = 0;
    clockRate = 0;
    totalConstMem = 0;
    major = minor = 0;
    textureAlignment = 0;
    deviceOverlap = multiProcessorCount = 0;
}

int COPROC_NVIDIA::parse(XML_PARSER& xp) {
    clear();
    while (!xp.get_tag()) {
        if (!xp.current_is_tag) continue;
        if (!strcmp(xp.current, "/coproc_cuda")) {
            // The fallbacks wait for the end tag because they need other fields, and elements may
            // come in any order. Zero counts as not given, so an explicit 0 is replaced as well.
            // totalGlobalMem is already in bytes and needs no scaling.
            if (peak_flops == 0) set_peak_flops();
            if (available_ram == 0) available_ram = totalGlobalMem;
            return 0;
        }
        if (parse_common(xp)) continue;
        if (xp.parse_bool("have_cuda", have_cuda)) continue;
        if (xp.parse_int("cudaVersion", cudaVersion)) continue;
        if (xp.parse_int("drvVersion", drvVersion)) continue;
        if (parse_str_field(xp, "name", name, sizeof name)) continue;
        if (xp.parse_double("totalGlobalMem", totalGlobalMem)) continue;
        if (xp.parse_double("sharedMemPerBlock", sharedMemPerBlock)) continue;
        if (xp.parse_int("regsPerBlock", regsPerBlock)) continue;
        if (xp.parse_int("warpSize", warpSize)) continue;
        if (xp.parse_double("memPitch", memPitch)) continue;
        if (xp.parse_int("maxThreadsPerBlock", maxThreadsPerBlock)) continue;
        if (parse_int_list(xp, "maxThreadsDim", maxThreadsDim, 3)) continue;
        if (parse_int_list(xp, "maxGridSize", maxGridSize, 3)) continue;
        if (xp.parse_int("clockRate", clockRate)) continue;
        if (xp.parse_double("totalConstMem", totalConstMem)) continue;
        if (xp.parse_int("major", major)) continue;
        if (xp.parse_int("minor", minor)) continue;
        if (xp.parse_double("textureAlignment", textureAlignment)) continue;
        if (xp.parse_int("deviceOverlap", deviceOverlap)) continue;
        if (xp.parse_int("multiProcessorCount", multiProcessorCount)) continue;
        if (!strcmp(xp.current, "pci_info")) {
            // A local record is filled first, so the list receives only entries that were read
            // completely. Entries beyond MAX_COPROC_INSTANCES are still parsed, to move past them,
            // but then dropped.
            PCI_INFO pi;
            int retval = pi.parse(xp);
            if (retval) return retval;
            if (pci_count < MAX_COPROC_INSTANCES) pci_list[pci_count++] = pi;
            continue;
        }
        if (!strcmp(xp.current, "coproc_opencl")) {
            int retval = opencl.parse(xp, "/coproc_opencl");
            if (retval) return retval;
            continue;
        }
    }
    return ERR_XML_PARSE;
}

void COPROC_NVIDIA::set_peak_flops() {
    double x = 0;
    // clockRate is in kHz, hence the factor 1000, and the leading cast keeps the product out of
    // int arithmetic. The values in fake() give 30 * 1250000 * 1000 * 8 * 3 = 9e11, or 900 GFLOPS.
    // Without a clock rate the OpenCL figures serve, with the clock in MHz and so a factor of 1e6.
    if (clockRate) {
        double cores_per_proc, flops_per_clock;
        // The pair major.minor is the compute capability. 2.0 counts 32 cores per processor and
        // any other 2.x counts 48, while majors outside 1 to 3 share the default of 128.
        switch (major) {
        case 1: cores_per_proc = 8; flops_per_clock = 3; break;
        case 2: cores_per_proc = minor == 0 ? 32 : 48; flops_per_clock = 2; break;
        case 3: cores_per_proc = 192; flops_per_clock = 2; break;
        default: cores_per_proc = 128; flops_per_clock = 2; break;
        }
        x = static_cast<double>(multiProcessorCount) * clockRate * 1000 * cores_per_proc *
            flops_per_clock;
    } else if (opencl.max_compute_units) {
        x = static_cast<double>(opencl.max_compute_units) * opencl.max_clock_frequency * 16 * 1e6;
    }
    // A product of zero or less, as when fields are missing, is replaced by 50 GFLOPS, so the
    // stored speed is positive whatever was read.
    peak_flops = x > 0 ? x : 5e10;
}

void COPROC_NVIDIA::write_xml(MIOFILE& out, bool with_request) {
    out.printf("<coproc_cuda>\n");
    write_common(out, with_request);
    out.printf("   <have_cuda>%d</have_cuda>\n", have_cuda ? 1 : 0);
    write_str_field(out, "   ", "name", name);
    // Formats and arguments are paired by position alone, so a new field must be added at the same
    // place in both lists, and also to parse(), which finds it by name.
    out.printf(
        "   <cudaVersion>%d</cudaVersion>\n"
        "   <drvVersion>%d</drvVersion>\n"
        "   <totalGlobalMem>%f</totalGlobalMem>\n"
        "   <sharedMemPerBlock>%f</sharedMemPerBlock>\n"
        "   <regsPerBlock>%d</regsPerBlock>\n"
        "   <warpSize>%d</warpSize>\n"
        "   <memPitch>%f</memPitch>\n"
        "   <maxThreadsPerBlock>%d</maxThreadsPerBlock>\n"
        "   <maxThreadsDim>%d %d %d</maxThreadsDim>\n"
        "   <maxGridSize>%d %d %d</maxGridSize>\n"
        "   <clockRate>%d</clockRate>\n"
        "   <totalConstMem>%f</totalConstMem>\n"
        "   <major>%d</major>\n"
        "   <minor>%d</minor>\n"
        "   <textureAlignment>%f</textureAlignment>\n"
        "   <deviceOverlap>%d</deviceOverlap>\n"
        "   <multiProcessorCount>%d</multiProcessorCount>\n",
        cudaVersion, drvVersion, totalGlobalMem, sharedMemPerBlock, regsPerBlock, warpSize,
        memPitch, maxThreadsPerBlock, maxThreadsDim[0], maxThreadsDim[1], maxThreadsDim[2],
        maxGridSize[0], maxGridSize[1], maxGridSize[2], clockRate, totalConstMem, major, minor,
        textureAlignment, deviceOverlap, multiProcessorCount);
    // Driven by pci_count, the number of locations stored, which is separate from the device
    // count.
    for (int i = 0; i < pci_count && i < MAX_COPROC_INSTANCES; i++) pci_list[i].write(out);
    // The flag decides, not the content: OpenCL data held while have_opencl is false is not
    // written.
    if (have_opencl) opencl.write_xml(out, "coproc_opencl", true);
    out.printf("</coproc_cuda>\n");
}

// Both memory sizes are in bytes. have_opencl stays false from clear(), so write_xml leaves the
// OpenCL block out. The device numbers stop at the array size while count keeps n.
// set_peak_flops() comes last because it reads the clock, the processor count and the compute
// capability set above it.
void COPROC_NVIDIA::fake(int driver_version, double ram, double avail_ram, int n) {
    clear();
    strcpy(name, "Fake NVIDIA GPU");
    drvVersion = driver_version;
    cudaVersion = 7000;
    count = n;
    for (int i = 0; i < n && i < MAX_COPROC_INSTANCES; i++) device_nums[i] = i;
    have_cuda = true;
    totalGlobalMem = ram;
    available_ram = avail_ram;
    sharedMemPerBlock = 100;
    regsPerBlock = 8;
    warpSize = 10;
    memPitch = 10;
    maxThreadsPerBlock = 20;
    maxThreadsDim[0] = maxThreadsDim[1] = maxThreadsDim[2] = 2;
    maxGridSize[0] = maxGridSize[1] = maxGridSize[2] = 10;
    clockRate = 1250000;
    totalConstMem = 4;
    major = 1;
    minor = 3;
    textureAlignment = 1000;
    deviceOverlap = 1;
    multiProcessorCount = 30;
    set_peak_flops();
}

void COPROC_NVIDIA::description(char* buf, int len) {
    if (len <= 0) return;
    char drv[64], cuda[64];
    // The driver version is held as major * 100 + minor: 34105 prints as 341.05, where the
    // two-digit format keeps the zero. 0 stands for not known.
    if (drvVersion) {
        snprintf(drv, sizeof drv, "%d.%02d", drvVersion / 100, drvVersion % 100);
    } else {
        strcpy(drv, "unknown");
    }
    // Thousands hold the major part and tens the minor: 7000 prints as 7.0, and 11020 as 11.2,
    // because 11020 % 100 is 20 and 20 / 10 is 2.
    snprintf(cuda, sizeof cuda, "%d.%d", cudaVersion / 1000, (cudaVersion % 100) / 10);
    snprintf(buf, len,
             "%s (driver version %s, CUDA version %s, compute capability %d.%d, %.0fMB, %.0fMB "
             "available, %.0f GFLOPS peak)",
             name, drv, cuda, major, minor, totalGlobalMem / MEGA, available_ram / MEGA,
             peak_flops / 1e9);
}

// ---- COPROC_ATI

COPROC_ATI::COPROC_ATI() { clear(); }

void COPROC_ATI::clear() {
    COPROC::clear();
    strcpy(type, "ATI");
    estimated_delay = -1;
    name[0] = 0;
    CALVersion[0] = 0;
    cal_version_number = 0;
    atirt_detected = amdrt_detected = false;
    target = localRAM = uncachedRemoteRAM = cachedRemoteRAM = 0;
    engineClock = memoryClock = wavefrontSize = numberOfSIMD = 0;
    doublePrecision = false;
    pitch_alignment = surface_alignment = 0;
    maxResource1DWidth = maxResource2DWidth = maxResource2DHeight = 0;
}

int COPROC_ATI::parse(XML_PARSER& xp) {
    int n;
    clear();
    while (!xp.get_tag()) {
        if (!xp.current_is_tag) continue;
        if (!strcmp(xp.current, "/coproc_ati")) {
            int a, b, c;
            // Three dotted numbers become one comparable number: "1.4.1848" gives 10000000 + 40000
            // + 1848 = 10041848. The sum is a double so that large parts are clamped instead of
            // overflowing. With fewer than three parts the number stays 0 from clear().
            if (sscanf(CALVersion, "%d.%d.%d", &a, &b, &c) == 3) {
                cal_version_number = clamp_to_int(a * 10000000.0 + b * 10000.0 + c);
            }
            if (peak_flops == 0) set_peak_flops();
            // localRAM counts megabytes, whereas available_ram is in bytes: 1024 becomes
            // 1073741824.
            if (available_ram == 0) available_ram = localRAM * MEGA;
            return 0;
        }
        if (parse_common(xp)) continue;
        if (xp.parse_bool("have_cal", have_cal)) continue;
        if (parse_str_field(xp, "name", name, sizeof name)) continue;
        if (parse_str_field(xp, "CALVersion", CALVersion, sizeof CALVersion)) continue;
        if (xp.parse_bool("amdrt_detected", amdrt_detected)) continue;
        if (xp.parse_bool("atirt_detected", atirt_detected)) continue;
        if (xp.parse_int("target", target)) continue;
        if (xp.parse_int("localRAM", localRAM)) continue;
        if (xp.parse_int("uncachedRemoteRAM", uncachedRemoteRAM)) continue;
        if (xp.parse_int("cachedRemoteRAM", cachedRemoteRAM)) continue;
        if (xp.parse_int("engineClock", engineClock)) continue;
        if (xp.parse_int("memoryClock", memoryClock)) continue;
        if (xp.parse_int("wavefrontSize", wavefrontSize)) continue;
        if (xp.parse_int("numberOfSIMD", numberOfSIMD)) continue;
        if (xp.parse_int("doublePrecision", n)) {
            doublePrecision = n != 0;
            continue;
        }
        if (xp.parse_int("pitch_alignment", pitch_alignment)) continue;
        if (xp.parse_int("surface_alignment", surface_alignment)) continue;
        if (xp.parse_int("maxResource1DWidth", maxResource1DWidth)) continue;
        if (xp.parse_int("maxResource2DWidth", maxResource2DWidth)) continue;
        if (xp.parse_int("maxResource2DHeight", maxResource2DHeight)) continue;
        if (!strcmp(xp.current, "coproc_opencl")) {
            int retval = opencl.parse(xp, "/coproc_opencl");
            if (retval) return retval;
            continue;
        }
    }
    return ERR_XML_PARSE;
}

void COPROC_ATI::set_peak_flops() {
    double x;
    // The clock is in MHz, hence 1e6. The values in fake() give 10 * 64 * 750 * 5 * 1e6 = 2.4e12,
    // or 2400 GFLOPS. The OpenCL figures are used only when numberOfSIMD is 0, then with 80
    // operations per compute unit and clock.
    if (numberOfSIMD) {
        x = static_cast<double>(numberOfSIMD) * wavefrontSize * engineClock * 5 * 1e6;
    } else {
        x = static_cast<double>(opencl.max_compute_units) * opencl.max_clock_frequency * 80 * 1e6;
    }
    // Missing or negative figures end in the same 50 GFLOPS substitute as for NVIDIA.
    peak_flops = x > 0 ? x : 5e10;
}

void COPROC_ATI::write_xml(MIOFILE& out, bool with_request) {
    out.printf("<coproc_ati>\n");
    write_common(out, with_request);
    out.printf("   <have_cal>%d</have_cal>\n", have_cal ? 1 : 0);
    write_str_field(out, "   ", "name", name);
    write_str_field(out, "   ", "CALVersion", CALVersion);
    // cal_version_number is absent from the output because parse() rebuilds it from the CALVersion
    // text.
    out.printf(
        "   <amdrt_detected>%d</amdrt_detected>\n"
        "   <atirt_detected>%d</atirt_detected>\n"
        "   <target>%d</target>\n"
        "   <localRAM>%d</localRAM>\n"
        "   <uncachedRemoteRAM>%d</uncachedRemoteRAM>\n"
        "   <cachedRemoteRAM>%d</cachedRemoteRAM>\n"
        "   <engineClock>%d</engineClock>\n"
        "   <memoryClock>%d</memoryClock>\n"
        "   <wavefrontSize>%d</wavefrontSize>\n"
        "   <numberOfSIMD>%d</numberOfSIMD>\n"
        "   <doublePrecision>%d</doublePrecision>\n"
        "   <pitch_alignment>%d</pitch_alignment>\n"
        "   <surface_alignment>%d</surface_alignment>\n"
        "   <maxResource1DWidth>%d</maxResource1DWidth>\n"
        "   <maxResource2DWidth>%d</maxResource2DWidth>\n"
        "   <maxResource2DHeight>%d</maxResource2DHeight>\n",
        amdrt_detected ? 1 : 0, atirt_detected ? 1 : 0, target, localRAM, uncachedRemoteRAM,
        cachedRemoteRAM, engineClock, memoryClock, wavefrontSize, numberOfSIMD,
        doublePrecision ? 1 : 0, pitch_alignment, surface_alignment, maxResource1DWidth,
        maxResource2DWidth, maxResource2DHeight);
    if (have_opencl) opencl.write_xml(out, "coproc_opencl", true);
    out.printf("</coproc_ati>\n");
}

void COPROC_ATI::fake(double ram, double avail_ram, int n) {
    clear();
    strcpy(name, "Fake ATI GPU");
    strcpy(CALVersion, "1.4.1848");
    // Worked out by hand because only parse() derives it from the text; the two must be changed
    // together.
    cal_version_number = 1 * 10000000 + 4 * 10000 + 1848;
    count = n;
    for (int i = 0; i < n && i < MAX_COPROC_INSTANCES; i++) device_nums[i] = i;
    have_cal = true;
    atirt_detected = true;
    target = 6;
    // Converts bytes to the megabytes this field holds, so 1073741824 becomes 1024. The clamp
    // covers sizes whose megabyte count exceeds an int.
    localRAM = clamp_to_int(ram / MEGA);
    available_ram = avail_ram;
    engineClock = 750;
    memoryClock = 900;
    wavefrontSize = 64;
    numberOfSIMD = 10;
    doublePrecision = true;
    set_peak_flops();
}

void COPROC_ATI::description(char* buf, int len) {
    if (len <= 0) return;
    // localRAM is printed as it stands, being in megabytes already, while available_ram is divided
    // down from bytes.
    snprintf(buf, len, "%s (CAL version %s, %dMB, %.0fMB available, %.0f GFLOPS peak)", name,
             CALVersion, localRAM, available_ram / MEGA, peak_flops / 1e9);
}

// ---- COPROC_INTEL

COPROC_INTEL::COPROC_INTEL() { clear(); }

void COPROC_INTEL::clear() {
    COPROC::clear();
    strcpy(type, "intel_gpu");
    estimated_delay = -1;
    name[0] = 0;
    version[0] = 0;
}

int COPROC_INTEL::parse(XML_PARSER& xp) {
    clear();
    while (!xp.get_tag()) {
        if (!xp.current_is_tag) continue;
        if (!strcmp(xp.current, "/coproc_intel_gpu")) {
            if (peak_flops == 0) set_peak_flops();
            // This record has no memory size of its own, so the OpenCL global memory, in bytes,
            // stands in. It is known only after the nested coproc_opencl element, which is why
            // this happens at the end tag.
            if (available_ram == 0) available_ram = static_cast<double>(opencl.global_mem_size);
            return 0;
        }
        if (parse_common(xp)) continue;
        if (parse_str_field(xp, "name", name, sizeof name)) continue;
        if (parse_str_field(xp, "version", version, sizeof version)) continue;
        if (!strcmp(xp.current, "coproc_opencl")) {
            int retval = opencl.parse(xp, "/coproc_opencl");
            if (retval) return retval;
            continue;
        }
    }
    return ERR_XML_PARSE;
}

void COPROC_INTEL::set_peak_flops() {
    // OpenCL is the only source of the speed here. The values in fake() give 20 * 1000 * 8 * 1e6 =
    // 1.6e11, or 160 GFLOPS; without an OpenCL block the product is 0 and 45 GFLOPS is stored.
    double x = static_cast<double>(opencl.max_compute_units) * opencl.max_clock_frequency * 8 * 1e6;
    peak_flops = x > 0 ? x : 4.5e10;
}

void COPROC_INTEL::write_xml(MIOFILE& out, bool with_request) {
    out.printf("<coproc_intel_gpu>\n");
    write_common(out, with_request);
    write_str_field(out, "   ", "name", name);
    write_str_field(out, "   ", "version", version);
    if (have_opencl) opencl.write_xml(out, "coproc_opencl", true);
    out.printf("</coproc_intel_gpu>\n");
}

void COPROC_INTEL::fake(double ram, double avail_ram, int n) {
    clear();
    strcpy(name, "Fake Intel GPU");
    strcpy(version, "1.0");
    count = n;
    for (int i = 0; i < n && i < MAX_COPROC_INSTANCES; i++) device_nums[i] = i;
    // Set here, unlike in the other two fakes, because this record keeps its memory size and speed
    // figures in the opencl block, which write_xml omits when the flag is false.
    have_opencl = true;
    // Converting a negative double to an unsigned type is undefined, so a negative size becomes 0.
    opencl.global_mem_size = static_cast<unsigned long long>(ram > 0 ? ram : 0);
    opencl.max_compute_units = 20;
    opencl.max_clock_frequency = 1000;
    available_ram = avail_ram;
    set_peak_flops();
}

// ---- COPROCS

COPROCS::COPROCS() { clear(); }

void COPROCS::clear() {
    count = 0;
    for (COPROC& c : entries) c.clear();
    nvidia.clear();
    ati.clear();
    intel_gpu.clear();
    // With count back at 0, add() places the CPU in entries[0]. The loops over coprocessors rely
    // on this and start at index 1.
    COPROC cpu;
    strcpy(cpu.type, "CPU");
    add(cpu);
}

int COPROCS::add(COPROC& c) {
    if (count >= MAX_RSC) return ERR_BUFFER_OVERFLOW;
    // The search starts after the CPU slot, so that entry is not compared. The fullness check
    // comes first: a duplicate offered to a full array returns ERR_BUFFER_OVERFLOW, not
    // ERR_DUP_COPROC_TYPE.
    for (int i = 1; i < count; i++) {
        if (!strcmp(entries[i].type, c.type)) return ERR_DUP_COPROC_TYPE;
    }
    entries[count++] = c;
    return 0;
}

int COPROCS::parse(XML_PARSER& xp) {
    clear();
    count = 1;
    strcpy(entries[0].type, "CPU");
    while (!xp.get_tag()) {
        if (!xp.current_is_tag) continue;
        if (!strcmp(xp.current, "/coprocs")) return 0;
        if (!strcmp(xp.current, "coproc_cuda")) {
            // A device that fails does not fail the list: its half-filled record is cleared and
            // reading goes on. On success only the COPROC part is copied into the array, so vendor
            // fields must be read from the member. When the array is full the copy is skipped, but
            // the member keeps its data.
            if (nvidia.parse(xp)) {
                nvidia.clear();
            } else if (count < MAX_RSC) {
                entries[count++] = nvidia;
            }
            continue;
        }
        if (!strcmp(xp.current, "coproc_ati")) {
            if (ati.parse(xp)) {
                ati.clear();
            } else if (count < MAX_RSC) {
                entries[count++] = ati;
            }
            continue;
        }
        if (!strcmp(xp.current, "coproc_intel_gpu")) {
            if (intel_gpu.parse(xp)) {
                intel_gpu.clear();
            } else if (count < MAX_RSC) {
                entries[count++] = intel_gpu;
            }
            continue;
        }
        if (!strcmp(xp.current, "coproc")) {
            // A generic device has no member of its own, so its array entry is the only copy. A
            // failure, for example a missing type, is reported and the device left out.
            COPROC c;
            int retval = c.parse(xp);
            if (retval) {
                fprintf(stderr, "failed to parse <coproc>: %d\n", retval);
            } else if (count < MAX_RSC) {
                entries[count++] = c;
            }
            continue;
        }
    }
    // The input ended without the closing tag. Devices read up to then remain in place, so the
    // caller has to go by the return value.
    return ERR_XML_PARSE;
}

void COPROCS::write_xml(MIOFILE& out, bool with_request) {
    out.printf("<coprocs>\n");
    for (int i = 1; i < count && i < MAX_RSC; i++) {
        COPROC& c = entries[i];
        // The array entry only tells which record to write; the values come from the vendor
        // member. A change made to a GPU's array copy alone, such as to req_secs, therefore does
        // not appear in the output. Only generic devices are written from the entry itself.
        if (!strcmp(c.type, "NVIDIA")) {
            nvidia.write_xml(out, with_request);
        } else if (!strcmp(c.type, "ATI")) {
            ati.write_xml(out, with_request);
        } else if (!strcmp(c.type, "intel_gpu")) {
            intel_gpu.write_xml(out, with_request);
        } else {
            c.write_xml(out, with_request);
        }
    }
    out.printf("</coprocs>\n");
}

void COPROCS::summary_string(char* buf, int len) {
    if (len <= 0) return;
    char part[1024];
    buf[0] = 0;
    // Adds the current part at the end of buf, cut to the room left and still terminated. Once buf
    // is full, further parts change nothing.
    auto append = [&]() {
        size_t used = strlen(buf);
        if (used + 1 < static_cast<size_t>(len)) snprintf(buf + used, len - used, "%s", part);
    };
    // A count of 0 means no such device and gives no bracket. Two fake cards with 1073741824 bytes
    // and driver 34105 give [CUDA|Fake NVIDIA GPU|2|1024MB|34105|0]; the last number is the OpenCL
    // version, 0 when unknown.
    if (nvidia.count) {
        snprintf(part, sizeof part, "[CUDA|%s|%d|%dMB|%d|%d]", nvidia.name, nvidia.count,
                 clamp_to_int(nvidia.totalGlobalMem / MEGA), nvidia.drvVersion,
                 nvidia.opencl.device_version_number);
        append();
    }
    if (ati.count) {
        snprintf(part, sizeof part, "[CAL|%s|%d|%dMB|%s|%d]", ati.name, ati.count, ati.localRAM,
                 ati.CALVersion, ati.opencl.device_version_number);
        append();
    }
    // The memory comes from the OpenCL block and is scaled from bytes, unlike the ATI figure
    // above.
    if (intel_gpu.count) {
        snprintf(part, sizeof part, "[INTEL|%s|%d|%dMB|%s|%d]", intel_gpu.name, intel_gpu.count,
                 clamp_to_int(intel_gpu.opencl.global_mem_size / MEGA), intel_gpu.version,
                 intel_gpu.opencl.device_version_number);
        append();
    }
}
