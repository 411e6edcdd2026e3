// Coprocessors: the set and its limits, the vendor forms with their derived
// peak speed, memory and version numbers, the OpenCL descriptions, and the
// writers read back by the readers.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "coproc.h"
#include "error_numbers.h"
#include "mfile.h"

namespace {

// A reader over a text whose first tag (the record's start tag) is consumed.
class Reader {
public:
    // Members are initialised in the order of their declaration: text_ and mf have to stay ahead
    // of xp, which is given the address of mf. The copy in text_ keeps the characters alive as
    // long as the reader, even when the caller passes a temporary string.
    explicit Reader(const std::string& text) : text_(text), xp(&mf) {
        mf.init_buf_read(text_.c_str());
        // get_tag returns false when it has found a tag, hence the negation.
        started = !xp.get_tag();
    }
    std::string text_;
    MIOFILE mf;
    XML_PARSER xp;
    bool started;
};

// Runs the set's reader from just behind its start tag and returns its code. Tests pass the same
// set in repeatedly and rely on each parse starting over.
int parse_coprocs(const std::string& xml, COPROCS& c) {
    Reader r(xml);
    EXPECT_TRUE(r.started);
    EXPECT_STREQ(r.xp.current, "coprocs");
    return c.parse(r.xp);
}

// Returns what write_xml produces, copied out by length. with_request is handed through and
// decides whether the request values are part of the text.
template <class T>
std::string written(T& rec, bool with_request) {
    MFILE m;
    MIOFILE mf;
    mf.init_mfile(&m);
    rec.write_xml(mf, with_request);
    return std::string(m.data, m.length);
}

// Four units at clock 1000 with 2147483648 bytes of memory, to be placed inside a vendor element.
// The cases below use it to show which vendor falls back on which OpenCL value.
const char* opencl_part =
    "<coproc_opencl><max_compute_units>4</max_compute_units>"
    "<max_clock_frequency>1000</max_clock_frequency>"
    "<global_mem_size>2147483648</global_mem_size></coproc_opencl>";

TEST(Coprocs, PeakFlopsAndAvailableRamAreDerived) {
    // For the CUDA form the peak is processors times clock times cores per processor times a
    // factor. The clock counts in thousands, so 1000 becomes 1e6. The cores follow the version: 8
    // for major 1, 32 for 2.0, 48 for 2.1, 192 for 3 and 128 for 7. The factor is 3 for major 1
    // and 2 for the others. Two processors of major 1 thus give 2 * 1e6 * 8 * 3 = 4.8e7.
    struct Case {
        std::string xml;
        // The ATI form multiplies SIMD count, wavefront size and clock by 5 and 1e6: 10 * 64 * 750
        // * 5 * 1e6 = 2.4e12. From OpenCL, units times clock times 1e6 is multiplied by 16 for
        // CUDA, 80 for ATI and 8 for Intel, so the same fragment gives 6.4e10, 3.2e11 and 3.2e10.
        // A peak given in the element wins over any of this.
        double peak_flops;
        // Taken from the element if given, otherwise from the vendor's own memory field: CUDA uses
        // its total as it stands, ATI multiplies localRAM by 1048576, and Intel takes the OpenCL
        // memory size. CUDA and ATI do not fall back on OpenCL here and stay at 0.
        double available_ram;
    } cases[] = {
        {"<coproc_cuda><clockRate>1000000</clockRate><multiProcessorCount>10</multiProcessorCount>"
         "<major>3</major><totalGlobalMem>4096</totalGlobalMem></coproc_cuda>",
         10 * 1e9 * 192 * 2, 4096},
        {"<coproc_cuda><clockRate>1000</clockRate><multiProcessorCount>2</multiProcessorCount>"
         "<major>1</major></coproc_cuda>",
         2 * 1e6 * 8 * 3, 0},
        {"<coproc_cuda><clockRate>1000</clockRate><multiProcessorCount>2</multiProcessorCount>"
         "<major>2</major><minor>0</minor></coproc_cuda>",
         2 * 1e6 * 32 * 2, 0},
        {"<coproc_cuda><clockRate>1000</clockRate><multiProcessorCount>2</multiProcessorCount>"
         "<major>2</major><minor>1</minor></coproc_cuda>",
         2 * 1e6 * 48 * 2, 0},
        {"<coproc_cuda><clockRate>1000</clockRate><multiProcessorCount>2</multiProcessorCount>"
         "<major>7</major></coproc_cuda>",
         2 * 1e6 * 128 * 2, 0},
        // Without a clock rate from OpenCL; without either a fixed guess.
        {std::string("<coproc_cuda>") + opencl_part + "</coproc_cuda>", 4 * 1000 * 16 * 1e6, 0},
        {"<coproc_cuda><major>3</major></coproc_cuda>", 5e10, 0},
        {"<coproc_cuda><peak_flops>123</peak_flops><available_ram>7</available_ram>"
         "<clockRate>1000</clockRate><totalGlobalMem>4096</totalGlobalMem></coproc_cuda>",
         123, 7},
        {"<coproc_ati><numberOfSIMD>10</numberOfSIMD><wavefrontSize>64</wavefrontSize>"
         "<engineClock>750</engineClock><localRAM>512</localRAM></coproc_ati>",
         10 * 64 * 750 * 5 * 1e6, 512 * 1048576.0},
        {std::string("<coproc_ati>") + opencl_part + "</coproc_ati>", 4 * 1000 * 80 * 1e6, 0},
        {"<coproc_ati></coproc_ati>", 5e10, 0},
        {std::string("<coproc_intel_gpu>") + opencl_part + "</coproc_intel_gpu>",
         4 * 1000 * 8 * 1e6, 2147483648.0},
        {"<coproc_intel_gpu></coproc_intel_gpu>", 4.5e10, 0},
    };
    for (const Case& c : cases) {
        COPROCS cp;
        ASSERT_EQ(parse_coprocs("<coprocs>" + c.xml + "</coprocs>", cp), 0) << c.xml;
        // The built-in CPU entry plus the parsed one. It has to stop the test on failure, because
        // entry 1 is read next.
        ASSERT_EQ(cp.count, 2) << c.xml;
        EXPECT_STREQ(cp.entries[0].type, "CPU");
        const COPROC& e = cp.entries[1];
        // Allows for the last bits, since the reader may multiply in another order than the table.
        EXPECT_DOUBLE_EQ(e.peak_flops, c.peak_flops) << c.xml;
        EXPECT_DOUBLE_EQ(e.available_ram, c.available_ram) << c.xml;
        EXPECT_EQ(e.estimated_delay, -1) << c.xml;
    }
}

TEST(Coprocs, EntriesLimitsAndRejectedElements) {
    COPROCS cp;
    EXPECT_EQ(cp.count, 1);
    std::string many = "<coprocs>";
    // Together with the CPU entry these are ten candidates, more than the set holds. The surplus
    // is dropped and the parse still returns 0. The CPU has index 0, so entry 7 is "t6".
    for (int i = 0; i < 9; i++) many += "<coproc><type>t" + std::to_string(i) + "</type></coproc>";
    many += "</coprocs>";
    ASSERT_EQ(parse_coprocs(many, cp), 0);
    EXPECT_EQ(cp.count, MAX_RSC);
    EXPECT_STREQ(cp.entries[7].type, "t6");

    // An entry without a type costs a message on stderr and is left out, while the set around it
    // is still read to its end.
    testing::internal::CaptureStderr();
    ASSERT_EQ(parse_coprocs("<coprocs><coproc><count>2</count></coproc>"
                            "<coproc><type>miner_asic</type><count>3</count>"
                            "<device_nums>4 9 2</device_nums><non_gpu/></coproc></coprocs>",
                            cp),
              0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("failed to parse <coproc>: -112\n"), std::string::npos) << err;
    // Also shows that the full set from the parse before was cleared, as cp is the same object.
    ASSERT_EQ(cp.count, 2);
    const COPROC& asic = cp.entries[1];
    EXPECT_EQ(asic.count, 3);
    EXPECT_TRUE(asic.non_gpu);
    EXPECT_EQ(asic.device_nums[0], 4);
    EXPECT_EQ(asic.device_nums[1], 9);
    EXPECT_EQ(asic.device_nums[2], 2);
    EXPECT_EQ(asic.device_nums[3], 3);  // untouched numbers count up from 0

    // A vendor element cut off leaves its record cleared and adds nothing.
    EXPECT_EQ(parse_coprocs("<coprocs><coproc_cuda><name>GTX</name><count>1</count>", cp),
              ERR_XML_PARSE);
    // The failed parse has already dropped the entry from the previous one, so a caller cannot
    // count on the old set after an error.
    EXPECT_EQ(cp.count, 1);
    EXPECT_STREQ(cp.nvidia.name, "");
    EXPECT_EQ(cp.nvidia.count, 0);
    // Even a set without elements needs its end tag.
    EXPECT_EQ(parse_coprocs("<coprocs>", cp), ERR_XML_PARSE);
}

TEST(Coprocs, Add) {
    COPROCS cp;
    COPROC c;
    strcpy(c.type, "NVIDIA");
    EXPECT_EQ(cp.add(c), 0);
    EXPECT_EQ(cp.add(c), ERR_DUP_COPROC_TYPE);
    // Starts at 2 because the CPU and NVIDIA hold the first two places. Had the refused duplicate
    // taken a place, the last add in this loop would fail.
    for (int i = 2; i < MAX_RSC; i++) {
        snprintf(c.type, sizeof c.type, "t%d", i);
        EXPECT_EQ(cp.add(c), 0);
    }
    EXPECT_EQ(cp.count, MAX_RSC);
    // A type not yet present, so that the full set is the only possible reason for the refusal.
    strcpy(c.type, "another");
    EXPECT_EQ(cp.add(c), ERR_BUFFER_OVERFLOW);
    cp.clear();
    EXPECT_EQ(cp.count, 1);
    strcpy(c.type, "CPU");  // only other entries count as duplicates
    EXPECT_EQ(cp.add(c), 0);
}

// The version becomes major * 100 + minor, so 1.2 gives 102. The revision is the number in the
// parentheses times 100, so 1214.3 gives 121430; with two pairs the second one counts. No
// parentheses, or a number too large for an int such as 1e300, gives 0.
TEST(OpenclDeviceProp, DerivedVersionNumbers) {
    struct Case {
        const char* version;
        int result;
        int device_version_number;
        int driver_revision;
    } cases[] = {
        {"OpenCL 1.2 AMD-APP (1214.3)", 0, 102, 121430},
        {"OpenCL 2.0 ", 0, 200, 0},
        {"OpenCL 1.1 (build 5 ) (2.5)", 0, 101, 250},
        {"OpenCL 3.0 (1e300)", 0, 300, 0},
        {"CUDA 9", ERR_NOT_FOUND, 77, 0},
    };
    for (const Case& c : cases) {
        OPENCL_DEVICE_PROP p;
        // A marker: if the string is no OpenCL version, the call fails and must leave the number
        // alone.
        p.device_version_number = 77;
        strcpy(p.opencl_device_version, c.version);
        EXPECT_EQ(p.get_device_version_int(), c.result) << c.version;
        EXPECT_EQ(p.device_version_number, c.device_version_number) << c.version;
        // Finding no revision is not an error, so the result is 0 in every case.
        EXPECT_EQ(p.get_opencl_driver_revision(), 0);
        EXPECT_EQ(p.driver_revision, c.driver_revision) << c.version;
    }
}

TEST(CoprocAti, CalVersionNumber) {
    COPROCS cp;
    ASSERT_EQ(parse_coprocs("<coprocs><coproc_ati><CALVersion>1.4.1848</CALVersion>"
                            "<doublePrecision>5</doublePrecision></coproc_ati></coprocs>",
                            cp),
              0);
    // Major * 10000000 + minor * 10000 + build: 10000000 + 40000 + 1848.
    EXPECT_EQ(cp.ati.cal_version_number, 10041848);
    // Any nonzero number counts as true, here 5.
    EXPECT_TRUE(cp.ati.doublePrecision);
}

// The two names differ by purpose, "AMD/ATI GPU" for display and "ATI" in XML. Numbers outside the
// table, negative ones included, give "unknown" instead of failing.
TEST(ProcTypes, Names) {
    struct Case {
        int num;
        const char* name;
        const char* xml;
    } cases[] = {
        {0, "CPU", "CPU"},
        {1, "NVIDIA GPU", "NVIDIA"},
        {2, "AMD/ATI GPU", "ATI"},
        {3, "Intel GPU", "intel_gpu"},
        {4, "Miner ASIC", "miner_asic"},
        {5, "unknown", "unknown"},
        {-1, "unknown", "unknown"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(proc_type_name(c.num), c.name);
        EXPECT_STREQ(proc_type_name_xml(c.num), c.xml);
        // Only coprocessors can be looked up by name; the CPU has a number but its name gives -1,
        // as checked below.
        if (c.num >= 1 && c.num <= 4) {
            EXPECT_EQ(coproc_type_name_to_num(c.xml), c.num);
        }
    }
    // A second name for the same type. The lookup distinguishes upper and lower case, so "nvidia"
    // is not found.
    EXPECT_EQ(coproc_type_name_to_num("CUDA"), 1);
    EXPECT_EQ(coproc_type_name_to_num("CPU"), -1);
    EXPECT_EQ(coproc_type_name_to_num("nvidia"), -1);
}

// ---- written forms read back

void fill_opencl(OPENCL_DEVICE_PROP& p, int base) {
    // The base goes into nearly every value, so the three vendor records get different
    // descriptions and one read into the wrong place is noticed. The name contains characters that
    // need escaping in XML.
    snprintf(p.name, sizeof p.name, "dev <%d> & co", base);
    snprintf(p.vendor, sizeof p.vendor, "vendor %d", base);
    p.vendor_id = 4098u + base;
    p.available = true;
    p.half_fp_config = base + 1;
    p.single_fp_config = base + 2;
    // Wider than 32 bits, like the global memory size below, so a reader or writer that narrows
    // the value is caught.
    p.double_fp_config = 0xFFFFFFFFFFull + base;
    p.endian_little = true;
    p.execution_capabilities = base + 3;
    snprintf(p.extensions, sizeof p.extensions, "cl_khr_fp64 cl_ext_%d", base);
    p.global_mem_size = 8589934592ull + base;
    p.local_mem_size = 65536 + base;
    p.max_clock_frequency = 1500 + base;
    p.max_compute_units = 20 + base;
    snprintf(p.opencl_platform_version, sizeof p.opencl_platform_version, "OpenCL 2.%d", base);
    snprintf(p.opencl_device_version, sizeof p.opencl_device_version, "OpenCL 1.%d (2.%d)", base,
             base);
    snprintf(p.opencl_driver_version, sizeof p.opencl_driver_version, "drv %d", base);
    // Both calls work on opencl_device_version and so must come after it is set. With base 1 the
    // string is "OpenCL 1.1 (2.1)" and the device version number becomes 101.
    p.get_device_version_int();
    p.get_opencl_driver_revision();
    p.device_num = base + 4;
    p.peak_flops = 1e12 + base;
    p.opencl_available_ram = 4e9 + base;
    p.opencl_device_index = base + 5;
    p.warn_bad_cuda = true;
}

void expect_same(const OPENCL_DEVICE_PROP& a, const OPENCL_DEVICE_PROP& b) {
// These two macros serve all the comparisons down to the generic entry and are undefined after it.
// They expect the two records to be called a and b.
#define SAME(f) EXPECT_EQ(a.f, b.f) << #f
#define SAME_STR(f) EXPECT_STREQ(a.f, b.f) << #f
    SAME_STR(name);
    SAME_STR(vendor);
    SAME(vendor_id);
    SAME(available);
    SAME(half_fp_config);
    SAME(single_fp_config);
    SAME(double_fp_config);
    SAME(endian_little);
    SAME(execution_capabilities);
    SAME_STR(extensions);
    SAME(global_mem_size);
    SAME(local_mem_size);
    SAME(max_clock_frequency);
    SAME(max_compute_units);
    SAME_STR(opencl_platform_version);
    SAME_STR(opencl_device_version);
    SAME(device_version_number);
    SAME(driver_revision);
    SAME_STR(opencl_driver_version);
    SAME(device_num);
    SAME(peak_flops);
    SAME(opencl_available_ram);
    SAME(opencl_device_index);
    SAME(warn_bad_cuda);
}

// The part shared by the vendor records. It has its own name because expect_same on two COPROC
// objects means the shorter comparison for generic entries; calling that from the vendor versions
// would skip the PCI and OpenCL data.
void expect_same_base(const COPROC& a, const COPROC& b) {
    SAME_STR(type);
    SAME(count);
    SAME(peak_flops);
    SAME(have_cuda);
    SAME(have_cal);
    SAME(have_opencl);
    SAME(available_ram);
    SAME(pci_count);
    // Only the first pci_count places are in use. The count itself has just been compared, so a
    // missing place is reported there.
    for (int i = 0; i < a.pci_count; i++) {
        SAME(pci_list[i].bus_id);
        SAME(pci_list[i].device_id);
        SAME(pci_list[i].domain_id);
    }
    expect_same(a.opencl, b.opencl);
}

// Chosen over the generic version because it matches the argument type exactly; a plain COPROC
// reference to the same object would select the other one.
void expect_same(const COPROC_NVIDIA& a, const COPROC_NVIDIA& b) {
    expect_same_base(a, b);
    SAME(cudaVersion);
    SAME(drvVersion);
    SAME_STR(name);
    SAME(totalGlobalMem);
    SAME(sharedMemPerBlock);
    SAME(regsPerBlock);
    SAME(warpSize);
    SAME(memPitch);
    SAME(maxThreadsPerBlock);
    for (int i = 0; i < 3; i++) {
        SAME(maxThreadsDim[i]);
        SAME(maxGridSize[i]);
    }
    SAME(clockRate);
    SAME(totalConstMem);
    SAME(major);
    SAME(minor);
    SAME(textureAlignment);
    SAME(deviceOverlap);
    SAME(multiProcessorCount);
}

void expect_same(const COPROC_ATI& a, const COPROC_ATI& b) {
    expect_same_base(a, b);
    SAME_STR(name);
    SAME_STR(CALVersion);
    SAME(cal_version_number);
    SAME(atirt_detected);
    SAME(amdrt_detected);
    SAME(target);
    SAME(localRAM);
    SAME(uncachedRemoteRAM);
    SAME(cachedRemoteRAM);
    SAME(engineClock);
    SAME(memoryClock);
    SAME(wavefrontSize);
    SAME(numberOfSIMD);
    SAME(doublePrecision);
    SAME(pitch_alignment);
    SAME(surface_alignment);
    SAME(maxResource1DWidth);
    SAME(maxResource2DWidth);
    SAME(maxResource2DHeight);
}

void expect_same(const COPROC_INTEL& a, const COPROC_INTEL& b) {
    expect_same_base(a, b);
    SAME_STR(name);
    SAME_STR(version);
}

// A generic entry: what its element carries.
void expect_same(const COPROC& a, const COPROC& b) {
    SAME_STR(type);
    SAME(count);
    SAME(peak_flops);
    SAME(non_gpu);
    // Compares the numbers of the counted devices only; the places behind them are not checked.
    for (int i = 0; i < a.count; i++) SAME(device_nums[i]);
}
#undef SAME
#undef SAME_STR

TEST(Coprocs, WrittenSetReadsBackTheSame) {
    COPROCS cp;
    // A reference, so the assignments fill the record inside the set, which is the one written out
    // later.
    COPROC_NVIDIA& n = cp.nvidia;
    n.count = 2;
    n.peak_flops = 5.5e12;
    n.have_cuda = true;
    n.have_opencl = true;
    n.available_ram = 3e9;
    n.cudaVersion = 11020;
    n.drvVersion = 46089;
    // Quotes in the name have to survive the trip through XML.
    strcpy(n.name, "GeForce \"RTX\" 3070");
    n.totalGlobalMem = 8e9;
    n.sharedMemPerBlock = 49152;
    n.regsPerBlock = 65536;
    n.warpSize = 32;
    n.memPitch = 2147483647;
    n.maxThreadsPerBlock = 1024;
    // The three dimensions differ from each other, as do the grid sizes below, so swapped or
    // repeated elements show up.
    n.maxThreadsDim[0] = 1024;
    n.maxThreadsDim[1] = 1023;
    n.maxThreadsDim[2] = 64;
    n.maxGridSize[0] = 2147483647;
    n.maxGridSize[1] = 65535;
    n.maxGridSize[2] = 65534;
    n.clockRate = 1725000;
    n.totalConstMem = 65536.5;
    n.major = 8;
    n.minor = 6;
    n.textureAlignment = 512;
    n.deviceOverlap = 1;
    n.multiProcessorCount = 46;
    n.pci_count = 2;
    n.pci_list[0].bus_id = 1;
    n.pci_list[0].device_id = 2;
    n.pci_list[0].domain_id = 3;
    // The other two numbers of this place keep their initial values and are still compared after
    // reading.
    n.pci_list[1].bus_id = 4;
    fill_opencl(n.opencl, 1);
    // Done only after the record is complete: the entry is a copy of its base part and would miss
    // later changes.
    cp.entries[cp.count++] = n;

    COPROC_ATI& a = cp.ati;
    a.count = 1;
    a.peak_flops = 2.5e12;
    a.have_cal = true;
    a.have_opencl = true;
    a.available_ram = 1e9;
    strcpy(a.name, "Radeon");
    strcpy(a.CALVersion, "2.3.1741");
    // Has to agree with the version string above, 2 * 10000000 + 3 * 10000 + 1741, since a reader
    // that derives the number would otherwise produce a different one.
    a.cal_version_number = 20031741;
    a.atirt_detected = true;
    a.amdrt_detected = true;
    a.target = 11;
    a.localRAM = 2048;
    a.uncachedRemoteRAM = 12;
    a.cachedRemoteRAM = 13;
    a.engineClock = 850;
    a.memoryClock = 1200;
    a.wavefrontSize = 64;
    a.numberOfSIMD = 20;
    a.doublePrecision = true;
    a.pitch_alignment = 256;
    a.surface_alignment = 4096;
    a.maxResource1DWidth = 16384;
    a.maxResource2DWidth = 16383;
    a.maxResource2DHeight = 16382;
    fill_opencl(a.opencl, 2);
    cp.entries[cp.count++] = a;

    COPROC_INTEL& g = cp.intel_gpu;
    g.count = 1;
    g.peak_flops = 4e11;
    g.have_opencl = true;
    g.available_ram = 5e8;
    strcpy(g.name, "HD Graphics 630");
    strcpy(g.version, "27.20");
    fill_opencl(g.opencl, 3);
    cp.entries[cp.count++] = g;

    COPROC generic;
    strcpy(generic.type, "miner_asic");
    generic.count = 3;
    generic.peak_flops = 1e9;
    generic.non_gpu = true;
    generic.device_nums[0] = 7;
    generic.device_nums[1] = 8;
    generic.device_nums[2] = 9;
    cp.entries[cp.count++] = generic;

    std::string text = written(cp, false);
    COPROCS back;
    ASSERT_EQ(parse_coprocs(text, back), 0) << text;
    // CPU, three vendors and the generic entry. Stops the test on failure, because entry 4 is read
    // below.
    ASSERT_EQ(back.count, 5) << text;

    expect_same(n, back.nvidia);
    expect_same(a, back.ati);
    expect_same(g, back.intel_gpu);
    expect_same(generic, back.entries[4]);
    // The entries hold the vendor records' base part.
    EXPECT_STREQ(back.entries[1].type, "NVIDIA");
    EXPECT_EQ(back.entries[1].peak_flops, 5.5e12);
    EXPECT_STREQ(back.entries[3].type, "intel_gpu");

    // Request values only on request.
    EXPECT_EQ(text.find("<req_secs>"), std::string::npos);
    // The -1 is the initial value, as nothing in this test sets the delay.
    EXPECT_NE(written(cp, true).find("<estimated_delay>-1.000000</estimated_delay>"),
              std::string::npos);
}

TEST(Coprocs, SummariesAndDescriptions) {
    COPROCS cp;
    char buf[1024];
    // Without any device the result is an empty string, not an error; the CPU entry is not listed.
    cp.summary_string(buf, sizeof buf);
    EXPECT_STREQ(buf, "");

    // Fills the vendor records only. Nothing is added to the entries, so the summary must come
    // from the records themselves. 4294967296 bytes appear as 4096MB and the device version number
    // set on the next line closes the bracket.
    cp.nvidia.fake(46089, 4294967296.0, 4e9, 2);
    cp.nvidia.opencl.device_version_number = 120;
    cp.ati.fake(1073741824.0, 5e8, 1);
    cp.intel_gpu.fake(2147483648.0, 1e9, 1);
    strcpy(cp.intel_gpu.name, "HD");
    cp.summary_string(buf, sizeof buf);
    EXPECT_STREQ(buf,
                 "[CUDA|Fake NVIDIA GPU|2|4096MB|46089|120][CAL|Fake ATI GPU|1|1024MB|1.4.1848|0]"
                 "[INTEL|HD|1|2048MB|1.0|0]");
    // The size includes the terminator: 12 leaves room for 11 characters, and the text is cut
    // there.
    cp.summary_string(buf, 12);
    EXPECT_STREQ(buf, "[CUDA|Fake ");

    COPROC_NVIDIA n;
    strcpy(n.name, "GTX");
    // Shown with two decimals, 460.89. The CUDA version 11020 splits into 11020 / 1000 = 11 and 20
    // / 10 = 2, giving 11.2.
    n.drvVersion = 46089;
    n.cudaVersion = 11020;
    n.major = 8;
    n.minor = 6;
    n.totalGlobalMem = 8 * 1048576.0;
    n.available_ram = 4 * 1048576.0;
    n.peak_flops = 3e12;
    n.description(buf, sizeof buf);
    EXPECT_STREQ(buf,
                 "GTX (driver version 460.89, CUDA version 11.2, compute capability 8.6, 8MB, "
                 "4MB available, 3000 GFLOPS peak)");

    COPROC_ATI a;
    strcpy(a.name, "HD5870");
    strcpy(a.CALVersion, "1.4.900");
    // Already in megabytes and printed as it is, while available_ram is in bytes and gets divided
    // by 1048576.
    a.localRAM = 1024;
    a.available_ram = 512 * 1048576.0;
    a.peak_flops = 2.72e12;
    a.description(buf, sizeof buf);
    EXPECT_STREQ(buf, "HD5870 (CAL version 1.4.900, 1024MB, 512MB available, 2720 GFLOPS peak)");

    OPENCL_DEVICE_PROP p;
    strcpy(p.name, "Tahiti");
    strcpy(p.opencl_driver_version, "1.2");
    strcpy(p.opencl_device_version, "OpenCL 1.2");
    p.global_mem_size = 3ull * 1048576;
    p.opencl_available_ram = 2 * 1048576.0;
    p.peak_flops = 1e9;
    p.device_num = 1;
    const char* tail = "Tahiti (driver version 1.2, device version OpenCL 1.2, 3MB, 2MB available, "
                       "1 GFLOPS peak)";
    // Only the remark behind the device number depends on the state: 2 adds none, 1 says not used,
    // 0 says ignored by config.
    struct Case {
        int usage_state;
        std::string expected;
    } cases[] = {
        {2, std::string("OpenCL: AMD/ATI GPU 1: ") + tail},
        {1, std::string("OpenCL: AMD/ATI GPU 1 (not used): ") + tail},
        {0, std::string("OpenCL: AMD/ATI GPU 1 (ignored by config): ") + tail},
    };
    for (const Case& c : cases) {
        p.usage_state = c.usage_state;
        p.description(buf, sizeof buf, "AMD/ATI GPU");
        EXPECT_EQ(buf, c.expected);
    }

    OPENCL_CPU_PROP cpu;
    // The vendor in the description comes from this field of the CPU record, not from the OpenCL
    // description inside it.
    strcpy(cpu.platform_vendor, "Intel(R) Corporation");
    strcpy(cpu.opencl.name, "Core i7");
    strcpy(cpu.opencl.opencl_driver_version, "18.1");
    strcpy(cpu.opencl.opencl_device_version, "OpenCL 2.1");
    cpu.description(buf, sizeof buf);
    EXPECT_STREQ(buf,
                 "OpenCL CPU: Core i7 (OpenCL driver vendor: Intel(R) Corporation, driver version "
                 "18.1, device version OpenCL 2.1)");
}

// A request needs both a type and its end tag. What was read before the error stays in the record,
// so callers have to look at the return code: the second case keeps its count of 1, the third its
// type.
TEST(CoprocReq, Parse) {
    struct Case {
        const char* xml;
        int retval;
        const char* type;
        double count;
    } cases[] = {
        {"<coproc><type>NVIDIA</type><count>0.5</count></coproc>", 0, "NVIDIA", 0.5},
        {"<coproc><count>1</count></coproc>", ERR_XML_PARSE, "", 1},
        {"<coproc><type>ATI</type>", ERR_XML_PARSE, "ATI", 0},
    };
    for (const Case& c : cases) {
        Reader r(c.xml);
        // A new record for each case, so the empty type and the count of 0 are initial values and
        // not leftovers.
        COPROC_REQ req;
        EXPECT_EQ(req.parse(r.xp), c.retval) << c.xml;
        EXPECT_STREQ(req.type, c.type) << c.xml;
        EXPECT_EQ(req.count, c.count) << c.xml;
    }
}

}  // namespace
