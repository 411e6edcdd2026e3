/*
 * Tests how VBOX_JOB::parse turns a job description in XML into fields, a return code and log
 * lines. Cases that need no file go through parse_text, which feeds the parser from memory and
 * hands back those three results together; two tables of cases drive the parameterised tests for
 * port forwards and for reading rules. The last group puts a real vbox_job.xml into a temporary
 * working directory and covers opening, links and encodings. The codes compared are 0 for success,
 * -108 for a job file that is missing or not a regular file, and -112 for a description that is
 * malformed or refused. The capture of stderr is shared by the whole process, so each start needs
 * its fetch before the next one.
 */
#include "job/description.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "miofile.h"
#include "scratch_dir.h"
#include "windows_posix.h"

namespace {

// Parses `xml` from memory with the log lines captured.
struct ParseResult {
    // What parse() returned. It is handed on unchecked, so that cases expecting a failure can use
    // the same helper.
    int code;
    // Filled even when the code is not 0: settings read before the failure stay in it, and several
    // cases look at them.
    VBOX_JOB job;
    std::string log;
};

// The capture has to start before the parse and is ended by the fetch, so whatever the caller's
// assertions print afterwards is not swallowed. The buffer is passed without a length and belongs
// to the caller's string, which outlives the call.
ParseResult parse_text(const std::string& xml) {
    ParseResult r;
    MIOFILE in;
    in.init_buf_read(xml.c_str());
    testing::internal::CaptureStderr();
    r.code = r.job.parse(in);
    r.log = testing::internal::GetCapturedStderr();
    return r;
}

// Supplies the root element, so a test can give just the inner elements. Inputs about the root
// itself, such as a wrong or cut-off one, are written out in full instead.
std::string job(const std::string& body) { return "<vbox_job>\n" + body + "\n</vbox_job>\n"; }

// Pins the values a job gets for settings it leaves out. Not all of them are zero or empty: the
// disk controller is "ide" with model "PIIX4" and the checkpoint interval is 600, so a change of
// default shows up here.
TEST(VboxJob, EmptyRootGivesAllDefaults) {
    ParseResult r = parse_text("<?xml version=\"1.0\"?>\n<vbox_job>\n</vbox_job>\n");
    ASSERT_EQ(r.code, 0);
    const VBOX_JOB& j = r.job;
    EXPECT_EQ(j.os_name, "");
    EXPECT_EQ(j.vm_disk_controller_type, "ide");
    EXPECT_EQ(j.vm_disk_controller_model, "PIIX4");
    EXPECT_EQ(j.memory_size_mb, 0);
    EXPECT_EQ(j.job_duration, 0);
    EXPECT_EQ(j.minimum_checkpoint_interval, 600);
    EXPECT_EQ(j.pf_guest_port, 0);
    EXPECT_EQ(j.pf_host_port, 0);
    // Copies the twelve switches into an array so that one loop covers them. The next test holds
    // the same list with the opposite expectation; a new switch has to be added to both.
    bool flags[] = {j.enable_cern_dataformat,     j.enable_isocontextualization, j.enable_cache_disk,
                    j.enable_network,             j.network_bridged_mode,       j.enable_shared_directory,
                    j.enable_floppyio,            j.enable_remotedesktop,       j.enable_zolt,
                    j.enable_graphics_support,    j.enable_vm_savestate_usage,  j.disable_automatic_checkpoints};
    for (bool f : flags) EXPECT_FALSE(f);
    EXPECT_TRUE(j.port_forwards.empty());
    EXPECT_TRUE(j.copy_to_shared.empty());
    EXPECT_TRUE(j.trickle_trigger_files.empty());
    EXPECT_TRUE(j.intermediate_upload_files.empty());
    EXPECT_EQ(j.fraction_done_filename, "");
    EXPECT_EQ(j.completion_trigger_file, "");
    EXPECT_EQ(j.temporary_exit_trigger_file, "");
    // Leaving elements out is normal use, so the parser must not log a word about it.
    EXPECT_EQ(r.log, "");
}

// Each element gets a value unlike its default, for example 1200 against 600 for the checkpoint
// interval. An element that is dropped or not recognised therefore fails its comparison instead of
// passing by chance.
TEST(VboxJob, EveryElementReachesItsField) {
    // The adjacent literals join into one string without line breaks, so the elements follow one
    // another directly and the parser can't depend on one element per line.
    ParseResult r = parse_text(job(
        "<os_name>Linux26_64</os_name>"
        "<vm_disk_controller_type>sata</vm_disk_controller_type>"
        "<vm_disk_controller_model>IntelAHCI</vm_disk_controller_model>"
        "<memory_size_mb>2048.5</memory_size_mb>"
        "<enable_cern_dataformat>1</enable_cern_dataformat>"
        "<enable_isocontextualization>1</enable_isocontextualization>"
        "<enable_cache_disk>1</enable_cache_disk>"
        "<enable_network>1</enable_network>"
        "<network_bridged_mode>1</network_bridged_mode>"
        "<enable_shared_directory>1</enable_shared_directory>"
        "<enable_floppyio>1</enable_floppyio>"
        "<enable_remotedesktop>1</enable_remotedesktop>"
        "<enable_zolt>1</enable_zolt>"
        "<enable_graphics_support>1</enable_graphics_support>"
        "<enable_vm_savestate_usage>1</enable_vm_savestate_usage>"
        "<disable_automatic_checkpoints>1</disable_automatic_checkpoints>"
        "<job_duration>86400</job_duration>"
        "<fraction_done_filename>progress.txt</fraction_done_filename>"
        "<pf_guest_port>80</pf_guest_port>"
        "<pf_host_port>0x1F90</pf_host_port>"
        "<minimum_checkpoint_interval>1200</minimum_checkpoint_interval>"
        "<copy_to_shared>input.dat</copy_to_shared>"
        "<trickle_trigger_file>trickle.xml</trickle_trigger_file>"
        "<intermediate_upload_file>part1.out</intermediate_upload_file>"
        "<completion_trigger_file>done</completion_trigger_file>"
        "<temporary_exit_trigger_file>later</temporary_exit_trigger_file>"));
    ASSERT_EQ(r.code, 0) << r.log;
    const VBOX_JOB& j = r.job;
    EXPECT_EQ(j.os_name, "Linux26_64");
    EXPECT_EQ(j.vm_disk_controller_type, "sata");
    EXPECT_EQ(j.vm_disk_controller_model, "IntelAHCI");
    // Exact comparison works because 2048.5 has an exact binary form. A fraction such as 0.1 could
    // need a tolerance. The half also shows that the size is not cut to a whole number.
    EXPECT_EQ(j.memory_size_mb, 2048.5);
    bool flags[] = {j.enable_cern_dataformat,     j.enable_isocontextualization, j.enable_cache_disk,
                    j.enable_network,             j.network_bridged_mode,       j.enable_shared_directory,
                    j.enable_floppyio,            j.enable_remotedesktop,       j.enable_zolt,
                    j.enable_graphics_support,    j.enable_vm_savestate_usage,  j.disable_automatic_checkpoints};
    // sizeof counts bytes, which equals the number of elements as long as a bool takes one byte.
    // The index is printed because the array no longer knows the field names: "flag 3" is
    // enable_network.
    for (size_t i = 0; i < sizeof(flags); i++) EXPECT_TRUE(flags[i]) << "flag " << i;
    EXPECT_EQ(j.job_duration, 86400);
    EXPECT_EQ(j.fraction_done_filename, "progress.txt");
    EXPECT_EQ(j.pf_guest_port, 80);
    // The element was written as 0x1F90, so hexadecimal is accepted: 1*4096 + 15*256 + 9*16 + 0 =
    // 8080.
    EXPECT_EQ(j.pf_host_port, 8080);
    EXPECT_EQ(j.minimum_checkpoint_interval, 1200);
    EXPECT_EQ(j.copy_to_shared, std::vector<std::string>{"input.dat"});
    EXPECT_EQ(j.trickle_trigger_files, std::vector<std::string>{"trickle.xml"});
    // ASSERT rather than EXPECT, since the lines below index element 0 and must not run on an
    // empty list.
    ASSERT_EQ(j.intermediate_upload_files.size(), 1u);
    EXPECT_EQ(j.intermediate_upload_files[0].file, "part1.out");
    // Parsing only records the name; both progress marks of an upload file start out false.
    EXPECT_FALSE(j.intermediate_upload_files[0].requested);
    EXPECT_FALSE(j.intermediate_upload_files[0].done);
    EXPECT_EQ(j.completion_trigger_file, "done");
    EXPECT_EQ(j.temporary_exit_trigger_file, "later");
    EXPECT_EQ(r.log, "");
}

// One port-forward rule as host, guest, remote.
struct Rule {
    int host;
    int guest;
    bool remote;
};

// One row of the port table: the input, the rules it must expand to and what must be logged on the
// way.
struct PortCase {
    // Becomes the last part of the test's name through the lambda at the end of the table.
    // GoogleTest requires such names to be unique within the table and to hold only letters,
    // digits and underscores.
    const char* name;
    // Just the inner elements; the test wraps them in the root with job().
    const char* body;
    // The list after expansion, one entry for each port, in the order the parser must produce
    // them. Empty means that no rule may be added.
    std::vector<Rule> rules;
    // An empty list is a demand too: the log must then be empty, so a case that expects a message
    // has to name at least one.
    std::vector<const char*> logs;  // substrings the log must hold
};

class VboxJobPorts : public testing::TestWithParam<PortCase> {};

TEST_P(VboxJobPorts, ExpandsRules) {
    const PortCase& c = GetParam();
    ParseResult r = parse_text(job(c.body));
    EXPECT_EQ(r.code, 0) << r.log;
    // Stops the test on a different count, because the loop below uses the indexes of the expected
    // list on the parsed one.
    ASSERT_EQ(r.job.port_forwards.size(), c.rules.size()) << r.log;
    for (size_t i = 0; i < c.rules.size(); i++) {
        const VBOX_PORT_FORWARD& pf = r.job.port_forwards[i];
        EXPECT_EQ(pf.host_port, c.rules[i].host) << i;
        EXPECT_EQ(pf.guest_port, c.rules[i].guest) << i;
        EXPECT_EQ(pf.is_remote, c.rules[i].remote) << i;
        // A range has been spread into single ports by now, so an entry carries no count of its
        // own. It reads 0 even where the element said 3.
        EXPECT_EQ(pf.nports, 0) << i;
    }
    // Looks for each text anywhere in the log, so neither the order of the messages nor additional
    // ones matter here.
    for (const char* s : c.logs) EXPECT_NE(r.log.find(s), std::string::npos) << s << " in:\n" << r.log;
    if (c.logs.empty()) {
        EXPECT_EQ(r.log, "");
    }
}

// A range steps host and guest port together: host 8000, guest 80 and nports 3 give 8000/80,
// 8001/81 and 8002/82. Port 65535 ends a range whatever its count, so a start at 65534 with two
// billion ports yields two rules and a log line. A count of -1 yields none, silently. A missing
// port is logged and the rule is still added with 0 in its place, so users of the list must expect
// a zero port.
INSTANTIATE_TEST_SUITE_P(
    Cases, VboxJobPorts,
    testing::Values(
        PortCase{"single",
                 "<port_forward><host_port>2222</host_port><guest_port>22</guest_port></port_forward>",
                 {{2222, 22, false}},
                 {}},
        PortCase{"range_of_three",
                 "<port_forward><host_port>8000</host_port><guest_port>80</guest_port>"
                 "<is_remote/><nports>3</nports></port_forward>",
                 {{8000, 80, true}, {8001, 81, true}, {8002, 82, true}},
                 {}},
        PortCase{"negative_count_adds_nothing",
                 "<port_forward><host_port>8000</host_port><guest_port>80</guest_port>"
                 "<nports>-1</nports></port_forward>",
                 {},
                 {}},
        PortCase{"missing_host_port_still_added",
                 "<port_forward><guest_port>80</guest_port></port_forward>",
                 {{0, 80, false}},
                 {"VBOX_PORT_FORWARD::parse(): unspecified host port"}},
        PortCase{"missing_guest_port_still_added",
                 "<port_forward><host_port>8080</host_port><is_remote>1</is_remote></port_forward>",
                 {{8080, 0, true}},
                 {"VBOX_PORT_FORWARD::parse(): unspecified guest port"}},
        PortCase{"unknown_child_ignored",
                 "<port_forward><proto>udp</proto><host_port>53</host_port>"
                 "<guest_port>53</guest_port></port_forward>",
                 {{53, 53, false}},
                 {"VBOX_PORT_FORWARD::parse(): unexpected text proto",
                  "VBOX_PORT_FORWARD::parse(): unexpected text udp",
                  "VBOX_PORT_FORWARD::parse(): unexpected text /proto"}},
        PortCase{"huge_range_stops_at_last_port",
                 "<port_forward><host_port>65534</host_port><guest_port>100</guest_port>"
                 "<nports>2000000000</nports></port_forward>",
                 {{65534, 100, false}, {65535, 101, false}},
                 {"cut at port 65535"}},
        PortCase{"two_elements_in_file_order",
                 "<port_forward><host_port>1</host_port><guest_port>2</guest_port></port_forward>"
                 "<port_forward><host_port>3</host_port><guest_port>4</guest_port></port_forward>",
                 {{1, 2, false}, {3, 4, false}},
                 {}}),
    [](const testing::TestParamInfo<PortCase>& info) { return std::string(info.param.name); });

// One row of the reading rules. Unlike the port table, it holds the whole document, which lets a
// case break the root, put text around it or cut the input short.
struct ReadRuleCase {
    const char* name;
    // A std::string, not a literal pointer, because some rows build names and values of a given
    // length at run time.
    std::string xml;
    int code;
    // Runs whatever the return code was, so that a row can state what a refused job still holds.
    // It must not be left empty, as calling an empty std::function throws; rows with nothing to
    // check pass a lambda with no body.
    std::function<void(const VBOX_JOB&)> check;
    std::vector<const char*> logs;
};

class VboxJobReadRules : public testing::TestWithParam<ReadRuleCase> {};

TEST_P(VboxJobReadRules, Parse) {
    const ReadRuleCase& c = GetParam();
    ParseResult r = parse_text(c.xml);
    // EXPECT keeps the test going after a wrong code, so the fields and the log are still
    // reported.
    EXPECT_EQ(r.code, c.code) << r.log;
    // An ASSERT that fails inside the lambda leaves just the lambda; the log checks below still
    // run.
    c.check(r.job);
    for (const char* s : c.logs) EXPECT_NE(r.log.find(s), std::string::npos) << s << " in:\n" << r.log;
    if (c.logs.empty()) {
        EXPECT_EQ(r.log, "");
    }
}

// The long inputs are sized around the limits. A value may have 262143 bytes, so 262144 is the
// shortest one refused, while a single part of a file name may have 255, so 256 is the shortest
// one refused there. Unknown tags and stray text are merely logged and leave the code at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, VboxJobReadRules,
    testing::Values(
        ReadRuleCase{"last_of_two_scalars_wins",
                     "<vbox_job><completion_trigger_file>a</completion_trigger_file>"
                     "<completion_trigger_file>b</completion_trigger_file></vbox_job>",
                     0, [](const VBOX_JOB& j) { EXPECT_EQ(j.completion_trigger_file, "b"); }, {}},
        ReadRuleCase{"repeated_lists_keep_file_order",
                     "<vbox_job><copy_to_shared>one</copy_to_shared><trickle_trigger_file>t1"
                     "</trickle_trigger_file><copy_to_shared>two</copy_to_shared>"
                     "<trickle_trigger_file>t2</trickle_trigger_file>"
                     "<intermediate_upload_file>u1</intermediate_upload_file>"
                     "<intermediate_upload_file>u2</intermediate_upload_file></vbox_job>",
                     0,
                     [](const VBOX_JOB& j) {
                         // The extra parentheses keep the comma in the braces from being taken as
                         // a separator of macro arguments.
                         EXPECT_EQ(j.copy_to_shared, (std::vector<std::string>{"one", "two"}));
                         EXPECT_EQ(j.trickle_trigger_files, (std::vector<std::string>{"t1", "t2"}));
                         ASSERT_EQ(j.intermediate_upload_files.size(), 2u);
                         EXPECT_EQ(j.intermediate_upload_files[1].file, "u2");
                     },
                     {}},
        // No file system holds a name part beyond 255 bytes: the guest could
        // never make the file, so the job is refused and the element named.
        ReadRuleCase{"name_part_beyond_255_bytes_refuses_the_job",
                     "<vbox_job><completion_trigger_file>" + std::string(5000, 'd') +
                         "</completion_trigger_file></vbox_job>",
                     -112,
                     [](const VBOX_JOB& j) {
                         // The refusal leaves two traces: the element's name is kept for the
                         // caller, and the field itself stays empty instead of holding a shortened
                         // name.
                         EXPECT_EQ(j.overlong_name_element, "completion_trigger_file");
                         EXPECT_EQ(j.completion_trigger_file, "");
                     },
                     {"ERROR: VBOX_JOB::parse(): the file name of completion_trigger_file has a "
                      "part of 5000 bytes; file systems allow at most 255"}},
        ReadRuleCase{"name_part_of_256_bytes_in_a_directory_refuses_the_job",
                     "<vbox_job><copy_to_shared>sub/" + std::string(256, 'c') + "</copy_to_shared></vbox_job>",
                     -112,
                     [](const VBOX_JOB& j) {
                         // The limit applies to each part between slashes. "sub" passes with 3
                         // bytes, and the 256 bytes after the slash cause the refusal.
                         EXPECT_EQ(j.overlong_name_element, "copy_to_shared");
                         EXPECT_TRUE(j.copy_to_shared.empty());
                     },
                     {"part of 256 bytes"}},
        ReadRuleCase{"name_parts_of_255_bytes_kept",
                     "<vbox_job><trickle_trigger_file>" + std::string(255, 'a') + "/" +
                         std::string(255, 'b') + "</trickle_trigger_file></vbox_job>",
                     0,
                     [](const VBOX_JOB& j) {
                         EXPECT_EQ(j.overlong_name_element, "");
                         ASSERT_EQ(j.trickle_trigger_files.size(), 1u);
                         // 255 + 1 + 255 = 511 bytes. The whole path may exceed 255 as long as
                         // neither part does.
                         EXPECT_EQ(j.trickle_trigger_files[0].size(), 511u);
                     },
                     {}},
        ReadRuleCase{"bool_zero_is_false",
                     "<vbox_job><enable_network>0</enable_network></vbox_job>", 0,
                     [](const VBOX_JOB& j) { EXPECT_FALSE(j.enable_network); }, {}},
        ReadRuleCase{"bool_empty_element_is_true",
                     "<vbox_job><enable_network/><enable_floppyio>7</enable_floppyio></vbox_job>", 0,
                     [](const VBOX_JOB& j) {
                         // A bare tag switches the setting on, and so does a number other than 1,
                         // here 7.
                         EXPECT_TRUE(j.enable_network);
                         EXPECT_TRUE(j.enable_floppyio);
                     },
                     {}},
        // The boolean reader rejects an open-close pair; the tag then counts
        // as unknown and the value stays at its default.
        ReadRuleCase{"bool_open_close_pair_rejected",
                     "<vbox_job><enable_network></enable_network></vbox_job>", 0,
                     [](const VBOX_JOB& j) { EXPECT_FALSE(j.enable_network); },
                     {"VBOX_JOB::parse(): unexpected text enable_network"}},
        ReadRuleCase{"bad_number_keeps_default",
                     "<vbox_job><job_duration>lots</job_duration><memory_size_mb>64</memory_size_mb>"
                     "</vbox_job>",
                     0,
                     [](const VBOX_JOB& j) {
                         // A value that can't be read costs just its own setting: the default
                         // stays, both tags are logged and the memory size after it is still
                         // taken.
                         EXPECT_EQ(j.job_duration, 0);
                         EXPECT_EQ(j.memory_size_mb, 64);
                     },
                     {"VBOX_JOB::parse(): unexpected text job_duration",
                      "VBOX_JOB::parse(): unexpected text /job_duration"}},
        // The memory is kept as written, so that the refusal can name it.
        ReadRuleCase{"memory_that_is_no_number_kept_as_written",
                     "<vbox_job><memory_size_mb> 2048MB </memory_size_mb></vbox_job>",
                     0,
                     [](const VBOX_JOB& j) {
                         // Parsing succeeds without a log line although the size is unusable, so a
                         // caller has to judge the 0 itself. The text kept beside it has lost its
                         // surrounding blanks.
                         EXPECT_EQ(j.memory_size_mb, 0);
                         EXPECT_EQ(j.memory_size_text, "2048MB");
                     },
                     {}},
        ReadRuleCase{"after_the_root_ignored_and_logged",
                     "<vbox_job><memory_size_mb>64</memory_size_mb></vbox_job>\n"
                     "<job_duration>60</job_duration>",
                     0,
                     [](const VBOX_JOB& j) { EXPECT_EQ(j.job_duration, 0); },
                     {"NOTE: VBOX_JOB::parse(): ignoring everything after </vbox_job>, from "
                      "<job_duration>"}},
        ReadRuleCase{"unknown_element_and_stray_text_logged",
                     "<vbox_job>stray<future_option>5</future_option><os_name>Linux</os_name>"
                     "</vbox_job>",
                     0, [](const VBOX_JOB& j) { EXPECT_EQ(j.os_name, "Linux"); },
                     {"VBOX_JOB::parse(): unexpected text stray\n",
                      "VBOX_JOB::parse(): unexpected text future_option\n",
                      "VBOX_JOB::parse(): unexpected text 5\n",
                      "VBOX_JOB::parse(): unexpected text /future_option\n"}},
        ReadRuleCase{"cut_off_file_fails_after_reading_settings",
                     "<vbox_job><os_name>Linux</os_name><job_duration>3600</job_duration><enable_net",
                     -112,
                     [](const VBOX_JOB& j) {
                         // The code says failure, yet the settings before the cut are in place. A
                         // caller must therefore look at the code before using any field.
                         EXPECT_EQ(j.os_name, "Linux");
                         EXPECT_EQ(j.job_duration, 3600);
                     },
                     {}},
        ReadRuleCase{"cut_off_inside_port_forward",
                     "<vbox_job><port_forward><host_port>8000</host_port><guest_port>80</guest_port>",
                     -112,
                     [](const VBOX_JOB& j) {
                         // The input ends before the closing tag of port_forward, yet the rule
                         // read so far is added. The failure shows in the return code, not in the
                         // list.
                         ASSERT_EQ(j.port_forwards.size(), 1u);
                         EXPECT_EQ(j.port_forwards[0].host_port, 8000);
                     },
                     {}},
        // A value too long for the reader refuses the job and says which
        // element and how long, instead of leaving the field empty.
        ReadRuleCase{"overlong_os_name_refused",
                     "<vbox_job><os_name>" + std::string(300000, 'L') +
                         "</os_name><memory_size_mb>64</memory_size_mb></vbox_job>",
                     -112, [](const VBOX_JOB& j) { EXPECT_EQ(j.os_name, ""); },
                     {"ERROR: VBOX_JOB::parse(): the value of os_name is 300000 bytes long; at "
                      "most 262143 bytes are accepted"}},
        ReadRuleCase{"overlong_trigger_name_refused",
                     "<vbox_job><trickle_trigger_file>" + std::string(262144, 't') +
                         "</trickle_trigger_file></vbox_job>",
                     -112, [](const VBOX_JOB& j) { EXPECT_TRUE(j.trickle_trigger_files.empty()); },
                     {"the value of trickle_trigger_file is 262144 bytes long"}},
        ReadRuleCase{"wrong_root", "<vbox_config><os_name>Linux</os_name></vbox_config>", -112,
                     [](const VBOX_JOB& j) { EXPECT_EQ(j.os_name, ""); }, {}},
        ReadRuleCase{"text_before_root", "junk<vbox_job></vbox_job>", -112, [](const VBOX_JOB&) {}, {}},
        ReadRuleCase{"empty_input", "", -112, [](const VBOX_JOB&) {}, {}},
        ReadRuleCase{"names_leaving_the_slot_are_dropped",
                     "<vbox_job><copy_to_shared>../../.ssh/id_rsa</copy_to_shared>"
                     "<copy_to_shared>/etc/passwd</copy_to_shared>"
                     "<copy_to_shared>sub/../../x</copy_to_shared>"
                     "<copy_to_shared>sub/in.dat</copy_to_shared>"
                     "<copy_to_shared>..data</copy_to_shared>"
                     "<trickle_trigger_file>../victim</trickle_trigger_file>"
                     "<intermediate_upload_file>/home/u/secret</intermediate_upload_file>"
                     "<completion_trigger_file>done</completion_trigger_file>"
                     "<completion_trigger_file>..</completion_trigger_file>"
                     "<temporary_exit_trigger_file>../../x</temporary_exit_trigger_file>"
                     "<fraction_done_filename>/proc/self/status</fraction_done_filename>"
                     "</vbox_job>",
                     0,
                     [](const VBOX_JOB& j) {
                         // Three names go: two that climb out with "..", one of them by way of
                         // "sub", and one absolute path. "..data" stays, because two dots count as
                         // a step up only when they are the whole part.
                         EXPECT_EQ(j.copy_to_shared, (std::vector<std::string>{"sub/in.dat", "..data"}));
                         EXPECT_TRUE(j.trickle_trigger_files.empty());
                         EXPECT_TRUE(j.intermediate_upload_files.empty());
                         // A dropped name doesn't clear the field: "done" was read first, and the
                         // later ".." leaves it alone. Otherwise the last of two values would win.
                         EXPECT_EQ(j.completion_trigger_file, "done");
                         EXPECT_EQ(j.temporary_exit_trigger_file, "");
                         EXPECT_EQ(j.fraction_done_filename, "");
                     },
                     {"ignoring copy_to_shared '../../.ssh/id_rsa'",
                      "ignoring copy_to_shared '/etc/passwd'",
                      "ignoring copy_to_shared 'sub/../../x'",
                      "ignoring trickle_trigger_file '../victim'",
                      "ignoring intermediate_upload_file '/home/u/secret'",
                      "ignoring completion_trigger_file '..'",
                      "ignoring temporary_exit_trigger_file '../../x'",
                      "ignoring fraction_done_filename '/proc/self/status'"}}),
    [](const testing::TestParamInfo<ReadRuleCase>& info) { return std::string(info.param.name); });

// parse() reads "vbox_job.xml" of the working directory, so these tests run
// in a fresh directory of their own.
class VboxJobFile : public testing::Test {
protected:
    // Declared before in_scratch, and members are destroyed in reverse order, so the directory
    // outlives the object that made it current.
    SCRATCH_DIR scratch{"vboxjob"};
    // A pointer, because the change of directory has to wait until SetUp has seen that the
    // directory exists, and has to be undone at a chosen moment in TearDown.
    std::unique_ptr<SCOPED_CWD> in_scratch;

    // A failed ASSERT here keeps the test body from running, so no test writes its files into some
    // other directory. TearDown runs even then, and resetting an empty pointer does nothing.
    void SetUp() override {
        ASSERT_TRUE(scratch.ok());
        in_scratch.reset(new SCOPED_CWD(scratch.dir()));
        ASSERT_TRUE(in_scratch->ok());
    }
    // Back out of the directory before `scratch` removes it.
    void TearDown() override {
        in_scratch.reset();
    }
    // Replaces the file if it is there already. ASSERT needs a function that returns void, and a
    // failure returns from this helper alone, so the calling test goes on and fails at its own
    // checks.
    static void write_file(const char* name, const std::string& text) {
        FILE* f = fopen(name, "w");
        ASSERT_NE(f, nullptr);
        // Writes by length, not up to a terminator, since the UTF-16 inputs hold a zero byte for
        // every character.
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
};

TEST_F(VboxJobFile, MissingFileIsFopenFailure) {
    VBOX_JOB j;
    testing::internal::CaptureStderr();
    EXPECT_EQ(j.parse(), -108);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("VBOX_JOB::parse(): can't open job file vbox_job.xml\n"), std::string::npos) << log;
}

TEST_F(VboxJobFile, ReadsFileAndFollowsSoftLink) {
    // Needed first, because fopen creates a file but not the directory it lies in.
    ASSERT_EQ(mkdir("project", 0777), 0);
    // The job file holds just a link element here. parse() has to open the path in it, relative to
    // the working directory, and read the settings from there.
    write_file("vbox_job.xml", "<soft_link>project/real_job.xml</soft_link>\n");
    write_file("project/real_job.xml", job("<os_name>Linux26</os_name><memory_size_mb>512</memory_size_mb>"));
    VBOX_JOB j;
    EXPECT_EQ(j.parse(), 0);
    EXPECT_EQ(j.os_name, "Linux26");
    EXPECT_EQ(j.memory_size_mb, 512);
}

// A FIFO in the job file's place is refused at once, with a line naming it.
#ifndef _WIN32
// Windows has no fifo that a file name could stand for.
TEST_F(VboxJobFile, FifoIsRefusedWithoutWaiting) {
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. A
    // parser that simply opened it would hang the test run instead of failing one check.
    ASSERT_EQ(mkfifo("vbox_job.xml", 0600), 0);
    VBOX_JOB j;
    testing::internal::CaptureStderr();
    // The same code as for a missing file; the log line is what tells the two apart.
    EXPECT_EQ(j.parse(), -108);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("ERROR: VBOX_JOB::parse(): the job file vbox_job.xml is not a regular file"),
              std::string::npos)
        << log;
}
#endif

TEST_F(VboxJobFile, MalformedFileIsParseError) {
    // The closing tag of the root is missing, so the input ends where more elements could follow.
    write_file("vbox_job.xml", "<vbox_job><os_name>Linux26</os_name>");
    VBOX_JOB j;
    EXPECT_EQ(j.parse(), -112);
    EXPECT_EQ(j.os_name, "Linux26");
}

// The file's first bytes tell its encoding: a UTF-8 mark is passed over, a
// file in UTF-16 is refused naming it, and the check says the same words.
TEST_F(VboxJobFile, EncodingFromTheFirstBytes) {
    const std::string body = "<vbox_job><os_name>Linux26</os_name></vbox_job>\n";
    std::string utf16le, utf16be;
    // The body is plain ASCII, so UTF-16 is each byte paired with a zero: '<' (3C) becomes 3C 00
    // in little-endian and 00 3C in big-endian.
    for (char ch : body) {
        utf16le += ch;
        // Appended as a single char; the string literal "\0" would count as empty and add nothing.
        utf16le += '\0';
        utf16be += '\0';
        utf16be += ch;
    }
    const struct {
        const char* name;
        std::string bytes;
        int code;
        const char* refusal;  // "" none
    } cases[] = {
        {"plain", body, 0, ""},
        {"UTF-8 mark", "\xEF\xBB\xBF" + body, 0, ""},
        {"UTF-16 LE with mark", "\xFF\xFE" + utf16le, -112,
         "the file is written in UTF-16 (little-endian, with a byte-order mark), which vmkarta "
         "does not read: save it as UTF-8"},
        {"UTF-16 BE with mark", "\xFE\xFF" + utf16be, -112,
         "the file is written in UTF-16 (big-endian, with a byte-order mark), which vmkarta "
         "does not read: save it as UTF-8"},
        {"UTF-16 LE", utf16le, -112,
         "the file is written in UTF-16 (little-endian), which vmkarta does not read: save it "
         "as UTF-8"},
        {"UTF-16 BE", utf16be, -112,
         "the file is written in UTF-16 (big-endian), which vmkarta does not read: save it as "
         "UTF-8"},
    };
    // Each round overwrites the same file and parses into a new VBOX_JOB, so no field or refusal
    // carries over from the round before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("vbox_job.xml", c.bytes);
        VBOX_JOB j;
        testing::internal::CaptureStderr();
        EXPECT_EQ(j.parse(), c.code);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(j.refusal, c.refusal);
        // The encoding is judged before any element is read, so a refused file leaves the name
        // empty, unlike a malformed one.
        EXPECT_EQ(j.os_name, c.code ? "" : "Linux26");
        // Tests the first character, which is the terminator for "". Accepted files thus skip the
        // log check; for the others the log adds the ERROR prefix, a full stop and a line break to
        // the bare refusal.
        if (*c.refusal) {
            EXPECT_NE(log.find(std::string("ERROR: ") + c.refusal + ".\n"), std::string::npos) << log;
        }
        size_t mark = 9;
        // Runs on the bytes alone, without a file or a parse, and has to give the same words that
        // parse() left in refusal, or an empty text for an accepted encoding.
        EXPECT_EQ(job_encoding_problem(c.bytes, mark), c.refusal);
    }
}

}  // namespace
