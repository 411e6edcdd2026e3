// Host description: read rules, the OpenCL CPU limit, the benchmark-only
// read, and the writer read back by the reader.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <thread>

#include "error_numbers.h"
#include "test_files.h"
#include "hostinfo.h"
#include "mfile.h"

namespace {

int parse_host(const std::string& xml, HOST_INFO& h, bool only_benchmarks = false) {
    MIOFILE mf;
    mf.init_buf_read(xml.c_str());
    XML_PARSER xp(&mf);
    EXPECT_FALSE(xp.get_tag());
    EXPECT_STREQ(xp.current, "host_info");
    return h.parse(xp, only_benchmarks);
}

std::string written(HOST_INFO& h, bool with_net, bool with_coprocs) {
    MFILE m;
    MIOFILE mf;
    mf.init_mfile(&m);
    EXPECT_EQ(h.write(mf, with_net, with_coprocs), 0);
    return std::string(m.data, m.length);
}

std::string cpu_prop(int i) {
    return "<opencl_cpu_prop><platform_vendor>v" + std::to_string(i) +
           "</platform_vendor><opencl_cpu_info><name>n" + std::to_string(i) +
           "</name></opencl_cpu_info></opencl_cpu_prop>";
}

TEST(HostInfo, ReadRules) {
    std::string xml =
        "<host_info>\n"
        "<p_fpops>-1e9</p_fpops><p_iops>-2.5</p_iops><p_membw>3</p_membw>\n"
        "<p_features>SSE SSE2 AVX</p_features>\n"
        "<unknown><p_model>inside an unknown element</p_model></unknown>\n"
        "<opencl_cpu_prop><opencl_cpu_info><name>no vendor</name></opencl_cpu_info>"
        "</opencl_cpu_prop>\n";
    for (int i = 0; i < 5; i++) xml += cpu_prop(i);
    xml += "<coprocs><coproc><count>1</count></coproc></coprocs>\n</host_info>\n";
    HOST_INFO h;
    testing::internal::CaptureStderr();
    ASSERT_EQ(parse_host(xml, h), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(h.p_fpops, 1e9);
    EXPECT_EQ(h.p_iops, 2.5);
    EXPECT_EQ(h.p_membw, 3);
    EXPECT_STREQ(h.p_features, "sse sse2 avx");
    EXPECT_STREQ(h.p_model, "inside an unknown element");
    // The one without a vendor is not counted, and four are kept.
    ASSERT_EQ(h.opencl_cpu_count, 4);
    EXPECT_STREQ(h.opencl_cpu_list[0].platform_vendor, "v0");
    EXPECT_STREQ(h.opencl_cpu_list[0].opencl.name, "n0");
    EXPECT_STREQ(h.opencl_cpu_list[3].platform_vendor, "v3");
    EXPECT_EQ(h.coprocs.count, 1);

    EXPECT_EQ(parse_host("<host_info><p_ncpus>4</p_ncpus>", h), ERR_XML_PARSE);
}

TEST(HostInfo, OnlyBenchmarks) {
    HOST_INFO h;
    ASSERT_EQ(parse_host("<host_info><p_ncpus>8</p_ncpus><p_fpops>5</p_fpops>"
                         "<host_cpid>abc</host_cpid><os_name>Darwin</os_name>"
                         "<p_vm_extensions_disabled/></host_info>",
                         h, true),
              0);
    EXPECT_EQ(h.p_fpops, 5);
    EXPECT_STREQ(h.host_cpid, "abc");
    EXPECT_TRUE(h.p_vm_extensions_disabled);
    EXPECT_EQ(h.p_ncpus, 0);
    EXPECT_STREQ(h.os_name, "");
}

HOST_INFO populated() {
    HOST_INFO h;
    h.timezone = -18000;
    strcpy(h.domain_name, "volunteer-pc");
    strcpy(h.ip_addr, "192.0.2.17");
    strcpy(h.host_cpid, "b1e4d9f0a2c37e5d6f8091a2b3c4d5e6");
    h.p_ncpus = 8;
    strcpy(h.p_vendor, "GenuineIntel");
    strcpy(h.p_model, "Intel(R) Core(TM) i7 <8700> & more");
    strcpy(h.p_features, "fpu vme sse2 avx");
    h.p_fpops = 4211823456.125;
    h.p_iops = 18234567890.5;
    h.p_membw = 1e9;
    h.p_calculated = 1796000000.25;
    h.p_vm_extensions_disabled = true;
    h.m_nbytes = 33554432000;
    h.m_cache = 12582912;
    h.m_swap = 2147483648;
    h.d_total = 500107862016;
    h.d_free = 250053931008;
    strcpy(h.os_name, "Darwin");
    strcpy(h.os_version, "10.6.8 \xc3\xa9t\xc3\xa9");
    strcpy(h.virtualbox_version, "5.2.44");
    h.coprocs.nvidia.fake(46089, 4294967296.0, 4e9, 1);
    h.coprocs.entries[h.coprocs.count++] = h.coprocs.nvidia;
    h.opencl_cpu_count = 2;
    strcpy(h.opencl_cpu_list[0].platform_vendor, "Apple");
    strcpy(h.opencl_cpu_list[0].opencl.name, "Intel CPU");
    strcpy(h.opencl_cpu_list[1].platform_vendor, "Other");
    h.opencl_cpu_list[1].opencl.max_compute_units = 8;
    return h;
}

TEST(HostInfo, WrittenRecordReadsBackTheSame) {
    HOST_INFO h = populated();
    std::string text = written(h, true, true);
    HOST_INFO b;
    ASSERT_EQ(parse_host(text, b), 0) << text;
    const HOST_INFO& a = h;
#define SAME(f) EXPECT_EQ(a.f, b.f) << #f
#define SAME_STR(f) EXPECT_STREQ(a.f, b.f) << #f
    SAME(timezone);
    SAME_STR(domain_name);
    SAME_STR(ip_addr);
    SAME_STR(host_cpid);
    SAME(p_ncpus);
    SAME_STR(p_vendor);
    SAME_STR(p_model);
    SAME_STR(p_features);
    SAME(p_fpops);
    SAME(p_iops);
    SAME(p_membw);
    SAME(p_calculated);
    SAME(p_vm_extensions_disabled);
    SAME(m_nbytes);
    SAME(m_cache);
    SAME(m_swap);
    SAME(d_total);
    SAME(d_free);
    SAME_STR(os_name);
    SAME_STR(os_version);
    SAME_STR(virtualbox_version);
    SAME(opencl_cpu_count);
    SAME_STR(opencl_cpu_list[0].platform_vendor);
    SAME_STR(opencl_cpu_list[0].opencl.name);
    SAME_STR(opencl_cpu_list[1].platform_vendor);
    SAME(opencl_cpu_list[1].opencl.max_compute_units);
    SAME(coprocs.count);
    SAME_STR(coprocs.nvidia.name);
    SAME(coprocs.nvidia.peak_flops);
#undef SAME
#undef SAME_STR

    // Without network details and coprocessors; the written-only texts appear
    // only when set.
    text = written(h, false, false);
    EXPECT_EQ(text.find("domain_name"), std::string::npos);
    EXPECT_EQ(text.find("ip_addr"), std::string::npos);
    EXPECT_EQ(text.find("coprocs"), std::string::npos);
    EXPECT_EQ(text.find("product_name"), std::string::npos);
    strcpy(h.product_name, "MacBookPro8,1");
    strcpy(h.mac_address, "00:11:22:33:44:55");
    text = written(h, false, false);
    EXPECT_NE(text.find("<product_name>MacBookPro8,1</product_name>"), std::string::npos);
    EXPECT_NE(text.find("<mac_address>00:11:22:33:44:55</mac_address>"), std::string::npos);
}

TEST(HostInfo, ClearLeavesCoprocessors) {
    HOST_INFO h = populated();
    h.clear_host_info();
    EXPECT_STREQ(h.p_model, "");
    EXPECT_EQ(h.p_fpops, 0);
    EXPECT_FALSE(h.p_vm_extensions_disabled);
    EXPECT_EQ(h.opencl_cpu_count, 0);
    EXPECT_EQ(h.coprocs.count, 2);
}

TEST(HostInfo, CpuBenchmarksReadBack) {
    HOST_INFO h = populated();
    FILE* f = scratch_stream();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(h.write_cpu_benchmarks(f), 0);
    rewind(f);
    HOST_INFO b;
    EXPECT_EQ(b.parse_cpu_benchmarks(f), 0);
    fclose(f);
    EXPECT_EQ(b.p_fpops, h.p_fpops);
    EXPECT_EQ(b.p_iops, h.p_iops);
    EXPECT_EQ(b.p_membw, h.p_membw);
    EXPECT_EQ(b.p_calculated, h.p_calculated);
    EXPECT_EQ(b.m_cache, h.m_cache);
    EXPECT_EQ(b.p_ncpus, 0);

    f = scratch_stream();
    ASSERT_NE(f, nullptr);
    fputs("<cpu_benchmarks><p_fpops>1</p_fpops>", f);
    rewind(f);
    EXPECT_EQ(b.parse_cpu_benchmarks(f), ERR_XML_PARSE);
    fclose(f);
}

// The computer as its system describes it, against what the C++ library
// counts on its own (on Windows only the processors this process may use).
TEST(ThisHost, ProcessorsMemoryAndSystem) {
    unsigned threads = std::thread::hardware_concurrency();
    ASSERT_GT(threads, 0u);
    EXPECT_GE(host_processor_count(), static_cast<int>(threads));
    double memory = host_memory_bytes();
    EXPECT_GT(memory, 64.0 * 1024 * 1024);
    EXPECT_LT(memory, 1e15);
    EXPECT_EQ(std::fmod(memory, 4096), 0) << "a whole number of pages";

    std::string name = "unset", version = "unset";
    ASSERT_TRUE(host_os_name_version(name, version));
#ifdef _WIN32
    EXPECT_EQ(name, "Microsoft Windows");
    EXPECT_TRUE(std::regex_match(version, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+"))) << version;
#else
    EXPECT_EQ(name, "Linux");
    EXPECT_TRUE(std::regex_search(version, std::regex("^[0-9]+\\.[0-9]+"))) << version;
#endif
}

}  // namespace
