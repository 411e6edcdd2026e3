// The task file: defaults, the writer read back by the reader, escaping of
// names, failures with their codes and messages, and copy semantics.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app_ipc.h"
#include "test_files.h"
#include "error_numbers.h"
#include "mfile.h"

namespace {

// Returns the text the writer produces for ai. The EXPECT checks in here report a failure without
// leaving the function, so a missing stream needs its own return; the "" it gives then fails the
// caller's comparisons as well.
std::string write_text(APP_INIT_DATA& ai) {
    // A temporary file, not a memory stream: Windows' C runtime has none.
    FILE* f = scratch_stream();
    EXPECT_NE(f, nullptr);
    if (!f) return "";
    EXPECT_EQ(write_init_data_file(f, ai), 0);
    // C requires a repositioning call between writing and reading on one stream, and the reading
    // has to start at the first byte.
    rewind(f);
    std::string s;
    char buf[4096];
    // The buffer has no terminator, so each block is appended by its length: 10000 bytes arrive as
    // 4096, 4096 and 1808, and the next read returns 0 and ends the loop.
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    fclose(f);
    return s;
}

// The counterpart of write_text: puts text in a scratch stream and hands back the reader's own
// code, so that failure cases can be checked too. What the reader did to ai before failing stays
// visible to the caller.
int parse_text(const std::string& text, APP_INIT_DATA& ai) {
    FILE* f = scratch_stream();
    EXPECT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    // Otherwise the reader would start behind the text just written and find nothing.
    rewind(f);
    int retval = parse_init_data_file(f, ai);
    fclose(f);
    return retval;
}

// The written form of a nested record, to compare records whose own tests
// show that their writer carries every field.
template <class T, class... A>
std::string nested(T& rec, A... args) {
    // The length is passed on, so the comparison covers the whole output, and the returned string
    // is a copy that does not depend on m.
    MFILE m;
    MIOFILE mf;
    mf.init_mfile(&m);
    rec.write(mf, args...);
    return std::string(m.data, m.length);
}

// A record whose values mostly differ from the reader's defaults, so that a dropped element shows
// up: port 3128 instead of 80, device number 2 instead of -1, range 0.25 to 0.75 instead of 0 to
// 1. Fractions such as 0.375 or 12873.25 are exact in binary and fit in six decimals, so they can
// be compared for equality after a trip through text.
APP_INIT_DATA populated() {
    APP_INIT_DATA a;
    a.major_version = 8;
    a.minor_version = 2;
    a.release = 4;
    a.app_version = 718;
    strcpy(a.app_name, "vmkarta_atlas");
    strcpy(a.symstore, "https://symbols.example.org/");
    strcpy(a.acct_mgr_url, "https://am.example.org/?a=1&b=2");
    // This field is a pointer, not an array like the strings around it, so it needs memory of its
    // own.
    a.project_preferences = strdup("<max_jobs>2</max_jobs>\n<color>blue</color>\n");
    a.userid = 301944;
    a.teamid = 1207;
    a.hostid = 9923117;
    // The "&lt;" is part of the name itself and has to come back as these four characters, not as
    // "<". The two bytes before it are one UTF-8 letter.
    strcpy(a.user_name, "Ana Kova\xc4\x8d &lt;not a tag&gt;");
    strcpy(a.team_name, "Volunteers & <Friends>");
    strcpy(a.project_dir, "/var/lib/kovra/projects/atlas");
    strcpy(a.kovra_dir, "/var/lib/kovra");
    strcpy(a.wu_name, "mc16_13TeV.364702._003412");
    strcpy(a.result_name, "mc16_13TeV.364702._003412_0");
    strcpy(a.authenticator, "3f2a9c81d07e4b5aa1c2e3f4a5b6c7d8");
    a.slot = 3;
    a.client_pid = 23117;
    a.user_total_credit = 1893021.75;
    a.user_expavg_credit = 2210.125;
    a.host_total_credit = 402193.25;
    a.host_expavg_credit = 811.5;
    a.resource_share_fraction = 0.375;
    a.host_info.p_ncpus = 12;
    strcpy(a.host_info.p_model, "Core i7 & co");
    a.host_info.coprocs.intel_gpu.fake(2147483648.0, 1e9, 1);
    // Appending copies the vendor record as it is now, so it must be filled first. A change to
    // intel_gpu after this line would not reach the entry.
    a.host_info.coprocs.entries[a.host_info.coprocs.count++] = a.host_info.coprocs.intel_gpu;
    strcpy(a.proxy_info.http_server_name, "proxy.example.org");
    a.proxy_info.http_server_port = 3128;
    a.global_preferences.cpu_usage_limit = 55;
    a.global_preferences.max_bytes_sec_up = 1024;
    a.global_preferences.network_wifi_only = true;
    a.starting_elapsed_time = 14020.5;
    a.using_sandbox = true;
    a.vm_extensions_disabled = true;
    a.rsc_fpops_est = 86400000000000.0;
    a.rsc_fpops_bound = 864000000000000.0;
    a.rsc_memory_bound = 4294967296.0;
    a.rsc_disk_bound = 12000000000.0;
    a.computation_deadline = 1798502400.0;
    a.fraction_done_start = 0.25;
    a.fraction_done_end = 0.75;
    strcpy(a.gpu_type, "intel_gpu");
    a.gpu_device_num = 2;
    a.gpu_opencl_dev_index = 1;
    a.gpu_usage = 0.5;
    a.ncpus = 4;
    a.vbox_window = true;
    a.checkpoint_period = 600;
    a.shm_key = -1;
    a.wu_cpu_time = 12873.25;
    return a;
}

// Compares field by field and goes on after a mismatch, so one run names every differing field.
// project_preferences is left out because the reader returns it in another form than the one set
// by populated; callers check it themselves.
void expect_same(APP_INIT_DATA& a, APP_INIT_DATA& b) {
#define SAME(f) EXPECT_EQ(a.f, b.f) << #f
// The strings are char arrays, for which EXPECT_EQ would compare addresses.
#define SAME_STR(f) EXPECT_STREQ(a.f, b.f) << #f
    SAME(major_version);
    SAME(minor_version);
    SAME(release);
    SAME(app_version);
    SAME_STR(app_name);
    SAME_STR(symstore);
    SAME_STR(acct_mgr_url);
    SAME(userid);
    SAME(teamid);
    SAME(hostid);
    SAME_STR(user_name);
    SAME_STR(team_name);
    SAME_STR(project_dir);
    SAME_STR(kovra_dir);
    SAME_STR(wu_name);
    SAME_STR(result_name);
    SAME_STR(authenticator);
    SAME(slot);
    SAME(client_pid);
    SAME(user_total_credit);
    SAME(user_expavg_credit);
    SAME(host_total_credit);
    SAME(host_expavg_credit);
    SAME(resource_share_fraction);
    SAME(starting_elapsed_time);
    SAME(using_sandbox);
    SAME(vm_extensions_disabled);
    SAME(rsc_fpops_est);
    SAME(rsc_fpops_bound);
    SAME(rsc_memory_bound);
    SAME(rsc_disk_bound);
    SAME(computation_deadline);
    SAME(fraction_done_start);
    SAME(fraction_done_end);
    SAME_STR(gpu_type);
    SAME(gpu_device_num);
    SAME(gpu_opencl_dev_index);
    SAME(gpu_usage);
    SAME(ncpus);
    SAME(vbox_window);
    SAME(checkpoint_period);
    SAME(shm_key);
    SAME(wu_cpu_time);
#undef SAME
#undef SAME_STR
    EXPECT_EQ(nested(a.host_info, true, true), nested(b.host_info, true, true));
    EXPECT_EQ(nested(a.proxy_info), nested(b.proxy_info));
    EXPECT_EQ(nested(a.global_preferences), nested(b.global_preferences));
}

// Starts from a filled record, so a default found afterwards proves that the reader reset the
// field and did not just leave a fresh one alone.
TEST(InitData, OnlyTheRootElementGivesDefaults) {
    APP_INIT_DATA ai = populated();
    ASSERT_EQ(parse_text("<app_init_data>\n</app_init_data>\n", ai), 0);
    EXPECT_EQ(ai.project_preferences, nullptr);
    EXPECT_EQ(ai.fraction_done_start, 0);
    // The reader supplies this 1; a newly constructed record has 0, as checked below.
    EXPECT_EQ(ai.fraction_done_end, 1);
    EXPECT_EQ(ai.gpu_device_num, -1);
    EXPECT_EQ(ai.gpu_opencl_dev_index, -1);
    EXPECT_EQ(ai.checkpoint_period, 0);
    EXPECT_EQ(ai.shm_key, 0);
    EXPECT_EQ(ai.slot, 0);
    EXPECT_STREQ(ai.result_name, "");
    EXPECT_FALSE(ai.vbox_window);
    EXPECT_EQ(ai.global_preferences.cpu_usage_limit, 100);
    EXPECT_TRUE(ai.global_preferences.run_if_user_active);
    EXPECT_EQ(ai.proxy_info.http_server_port, 80);
    EXPECT_EQ(ai.host_info.p_ncpus, 0);
    // The GPU entry added by populated is gone and only the built-in one remains.
    EXPECT_EQ(ai.host_info.coprocs.count, 1);

    APP_INIT_DATA fresh;
    EXPECT_EQ(fresh.fraction_done_end, 0);  // clear alone leaves the range empty
    EXPECT_EQ(fresh.gpu_device_num, -1);
    EXPECT_EQ(fresh.project_preferences, nullptr);
}

TEST(InitData, WrittenRecordReadsBackTheSame) {
    APP_INIT_DATA a = populated();
    std::string text = write_text(a);
    // Searching backwards from position 0 can match only at position 0, so this tests the
    // beginning of the text.
    EXPECT_EQ(text.rfind("<app_init_data>\n<major_version>8</major_version>\n", 0), 0u) << text;
    EXPECT_NE(text.find("<project_preferences>\n<max_jobs>2</max_jobs>\n<color>blue</color>\n"
                        "</project_preferences>\n"),
              std::string::npos);
    // "&" and "<" are escaped while ">" stays as it is.
    EXPECT_NE(text.find("<team_name>Volunteers &amp; &lt;Friends></team_name>\n"),
              std::string::npos);
    // Pins the order of these neighbours and the number format: 12873.25 is written with six
    // decimals.
    EXPECT_NE(text.find("<shm_key>-1</shm_key>\n<slot>3</slot>\n<client_pid>23117</client_pid>\n"
                        "<wu_cpu_time>12873.250000</wu_cpu_time>\n"),
              std::string::npos);
    EXPECT_NE(text.find("</proxy_info>\n<global_preferences>\n"), std::string::npos);
    const std::string tail = "</global_preferences>\n</app_init_data>\n";
    EXPECT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0);

    APP_INIT_DATA b;
    ASSERT_EQ(parse_text(text, b), 0) << text;
    expect_same(a, b);
    // The project preferences come back as their element, the body verbatim.
    ASSERT_NE(b.project_preferences, nullptr);
    // The file has one line break after the start tag, the string read back has two: the reader
    // puts its own behind the tag and then copies the body, which begins with the one from the
    // file.
    EXPECT_STREQ(b.project_preferences,
                 "<project_preferences>\n\n<max_jobs>2</max_jobs>\n<color>blue</color>\n"
                 "</project_preferences>\n");
}

// A name that already looks escaped must be escaped again, or "a &lt; b" would come back as "a <
// b". Bytes above ASCII are written one by one: 0xc3 and 0xa9 become 195 and 169, not the single
// code point 233.
TEST(InitData, NamesAreEscapedInTheFileAndPlainInTheRecord) {
    struct Case {
        const char* name;
        const char* in_file;
    } cases[] = {
        {"R&D", "<user_name>R&amp;D</user_name>"},
        {"a &lt; b", "<user_name>a &amp;lt; b</user_name>"},
        {"Jos\xc3\xa9", "<user_name>Jos&#195;&#169;</user_name>"},
    };
    for (const Case& c : cases) {
        APP_INIT_DATA a;
        strcpy(a.user_name, c.name);
        std::string text = write_text(a);
        EXPECT_NE(text.find(c.in_file), std::string::npos) << text;
        APP_INIT_DATA b;
        ASSERT_EQ(parse_text(text, b), 0);
        EXPECT_STREQ(b.user_name, c.name);
    }
}

// One text that breaks or stretches several rules at once and must still be accepted with code 0.
TEST(InitData, ReadRules) {
    APP_INIT_DATA ai;
    std::string long_name(300, 'r');
    testing::internal::CaptureStderr();
    ASSERT_EQ(parse_text("<?xml version=\"1.0\"?>\n<app_init_data>\n"
                         "<unknown><slot>9</slot></unknown>\n"
                         "<slot>2</slot><slot>4</slot>\n"
                         "stray words\n"
                         "<result_name>" + long_name + "</result_name>\n"
                         "<project_preferences>\n<a>1</a>\n</project_preferences>\n"
                         "<project_preferences>\n<b>2</b>\n</project_preferences>\n"
                         "<vbox_window/>\n<gpu_type></gpu_type>\n"
                         "<host_info><p_ncpus>6</p_ncpus></host_info>\n"
                         "<proxy_info><no_proxy>x</no_proxy></proxy_info>\n"
                         "<global_preferences><cpu_usage_limit>30</cpu_usage_limit>"
                         "</global_preferences>\n"
                         "</app_init_data>\n",
                         ai),
              0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(": unexpected text in init_data.xml: stray words\n"), std::string::npos)
        << err;
    // The 9 sits inside an unknown element and is skipped with it; of the two real ones the later
    // wins.
    EXPECT_EQ(ai.slot, 4);
    // 300 characters are cut to the first 255 without an error.
    EXPECT_EQ(std::string(ai.result_name), long_name.substr(0, 255));
    // A repeated element replaces the earlier one; the bodies are not joined.
    EXPECT_STREQ(ai.project_preferences, "<project_preferences>\n\n<b>2</b>\n</project_preferences>\n");
    EXPECT_TRUE(ai.vbox_window);
    EXPECT_EQ(ai.host_info.p_ncpus, 6);
    EXPECT_STREQ(ai.proxy_info.no_proxy, "x");
    EXPECT_EQ(ai.global_preferences.cpu_usage_limit, 30);
    // The flag is true when the whole element is absent, but false when the element is there and
    // does not name it.
    EXPECT_FALSE(ai.global_preferences.run_if_user_active);
}

// The slot tells how far the reader got. 77 survives when the root element is not found, so the
// record is untouched until then; 3 shows that values read before the error are kept.
TEST(InitData, Failures) {
    struct Case {
        std::string text;
        int retval;
        const char* message;  // null: nothing written
        int slot;             // what the record keeps
    } cases[] = {
        {"", ERR_XML_PARSE, ": no start tag in app init data\n", 77},
        {"words <app_init_data></app_init_data>", ERR_XML_PARSE,
         ": no start tag in app init data\n", 77},
        {"<init_data></init_data>", ERR_XML_PARSE, ": no start tag in app init data\n", 77},
        {"<app_init_data>\n<slot>3</slot>\n", ERR_XML_PARSE, ": parse_init_data_file: no end tag\n",
         3},
        {"<app_init_data><slot>3</slot><host_info><p_ncpus>2</p_ncpus>", ERR_XML_PARSE,
         ": parse_init_data_file: no end tag\n", 3},
        {"<app_init_data><slot>3</slot><global_preferences><cpu_usage_limit>5</cpu_usage_limit>"
         "</app_init_data>\n",
         ERR_XML_PARSE, nullptr, 3},
        {"<app_init_data><slot>3</slot><global_preferences><day_prefs><day_of_week>9</day_of_week>"
         "</day_prefs></global_preferences></app_init_data>\n",
         ERR_XML_PARSE, nullptr, 3},
        {"<app_init_data><slot>3</slot><project_preferences>\n<a>1</a>\n", ERR_XML_PARSE, nullptr,
         3},
        {"<app_init_data><slot>3</slot><" + std::string(5000, 'x') + ">", ERR_XML_PARSE,
         ": parse_init_data_file: no end tag\n", 3},
    };
    for (const Case& c : cases) {
        APP_INIT_DATA ai;
        ai.slot = 77;
        testing::internal::CaptureStderr();
        EXPECT_EQ(parse_text(c.text, ai), c.retval) << c.text;
        std::string err = testing::internal::GetCapturedStderr();
        if (c.message) {
            EXPECT_NE(err.find(c.message), std::string::npos) << c.text << "\n" << err;
        } else {
            // Errors inside the preference elements are reported by the code alone, so stderr must
            // be completely empty.
            EXPECT_EQ(err, "") << c.text;
        }
        EXPECT_EQ(ai.slot, c.slot) << c.text;
    }
}

TEST(InitData, CopiesOwnTheirProjectPreferences) {
    APP_INIT_DATA a = populated();
    APP_INIT_DATA b(a);
    ASSERT_NE(b.project_preferences, nullptr);
    EXPECT_NE(b.project_preferences, a.project_preferences);
    EXPECT_STREQ(b.project_preferences, a.project_preferences);
    expect_same(a, b);

    APP_INIT_DATA c;
    // Gives c an old string, so that the assignment has to replace one and not just fill a null
    // pointer.
    c.project_preferences = strdup("<old/>");
    c = a;
    EXPECT_NE(c.project_preferences, a.project_preferences);
    EXPECT_STREQ(c.project_preferences, a.project_preferences);
    expect_same(a, c);

    char* before = a.project_preferences;
    APP_INIT_DATA& self = a;
    a = self;
    // Self-assignment must keep the very same buffer; releasing the old string before copying
    // would read freed memory.
    EXPECT_EQ(a.project_preferences, before);
    EXPECT_STREQ(a.project_preferences, "<max_jobs>2</max_jobs>\n<color>blue</color>\n");

    APP_INIT_DATA none;
    c = none;
    EXPECT_EQ(c.project_preferences, nullptr);
    // Writing through one copy shows that the buffers are separate, beyond their addresses being
    // different.
    b.project_preferences[0] = 'X';
    EXPECT_EQ(a.project_preferences[0], '<');
}

}  // namespace
