// The task file and its nested records from arbitrary bytes: the readers must
// never crash, overrun or leak, and whatever they accepted must go through
// the writers and the readers again just as safely.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app_ipc.h"
#include "coproc.h"
#include "hostinfo.h"
#include "mfile.h"
#include "prefs.h"
#include "proxy_info.h"

namespace {

// Writes a record into a memory file and hands the text back.
template <class F>
std::string to_text(F write) {
    MFILE m;
    MIOFILE mf;
    mf.init_mfile(&m);
    write(mf);
    return m.data ? std::string(m.data, m.length) : std::string();
}

void describe(COPROCS& c, HOST_INFO& h) {
    char buf[512];
    c.summary_string(buf, sizeof buf);
    c.nvidia.description(buf, sizeof buf);
    c.ati.description(buf, sizeof buf);
    c.nvidia.opencl.description(buf, sizeof buf, "NVIDIA GPU");
    for (int i = 0; i < h.opencl_cpu_count; i++) h.opencl_cpu_list[i].description(buf, 64);
}

void task_file(const std::string& text) {
    if (text.empty()) return;
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    if (!f) return;
    APP_INIT_DATA ai;
    parse_init_data_file(f, ai);
    fclose(f);
    describe(ai.host_info.coprocs, ai.host_info);

    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    if (!out) return;
    write_init_data_file(out, ai);
    fclose(out);
    if (len) {
        FILE* in = fmemopen(buf, len, "r");
        if (in) {
            APP_INIT_DATA again;
            parse_init_data_file(in, again);
            fclose(in);
            APP_INIT_DATA copy(ai);
            copy = again;
            APP_INIT_DATA& self = copy;
            copy = self;
        }
    }
    free(buf);
}

void nested_records(const std::string& text) {
    {
        MIOFILE mf;
        mf.init_buf_read(text.c_str());
        XML_PARSER xp(&mf);
        GLOBAL_PREFS p;
        GLOBAL_PREFS_MASK mask;
        bool found;
        p.parse(xp, "home", found, mask);
        std::string w = to_text([&](MIOFILE& o) { p.write(o); });
        to_text([&](MIOFILE& o) { p.write_subset(o, mask); });
        MIOFILE mf2;
        mf2.init_buf_read(w.c_str());
        XML_PARSER xp2(&mf2);
        p.parse_override(xp2, "", found, mask);
    }
    for (bool only_benchmarks : {false, true}) {
        MIOFILE mf;
        mf.init_buf_read(text.c_str());
        XML_PARSER xp(&mf);
        HOST_INFO h;
        h.parse(xp, only_benchmarks);
        describe(h.coprocs, h);
        std::string w = to_text([&](MIOFILE& o) { h.write(o, true, true); });
        MIOFILE mf2;
        mf2.init_buf_read(w.c_str());
        XML_PARSER xp2(&mf2);
        HOST_INFO back;
        if (!xp2.get_tag()) back.parse(xp2, false);
    }
    {
        MIOFILE mf;
        mf.init_buf_read(text.c_str());
        XML_PARSER xp(&mf);
        PROXY_INFO p;
        p.parse_config(xp);
        to_text([&](MIOFILE& o) { p.write(o); });
    }
    {
        MIOFILE mf;
        mf.init_buf_read(text.c_str());
        XML_PARSER xp(&mf);
        COPROCS c;
        c.parse(xp);
        to_text([&](MIOFILE& o) { c.write_xml(o, true); });
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The readers note every oddity on standard error, which at fuzzing speed
    // is gigabytes. Sanitizer and libFuzzer reports do not use this stream.
    FILE* null = fopen("/dev/null", "w");
    if (null) stderr = null;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy with a NUL after it, for the buffer reading mode.
    std::string text(reinterpret_cast<const char*>(data), size);
    task_file(text);
    nested_records(text);
    return 0;
}
