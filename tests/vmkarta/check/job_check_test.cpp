/*
 * Runs check_job over small job descriptions written to scratch folders and holds its findings,
 * status, planned commands and report to expected values. A table of jobs drives the first test;
 * later ones cover nesting depth, unreadable files, encoding, agreement with the parse of
 * VBOX_JOB, and the helpers that count lines and suggest names. The tests of the plan also look at
 * what the check leaves behind in the process. JOB_CHECK_INPUT takes the host, OS types and
 * version by address, so a test keeps them alive until check_job returns.
 */
#include "check/job_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/elements.h"
#include "check/job_check_platform.h"
#include "check/plan.h"
#include "check/plan_platform.h"
#include "vm/command.h"
#include "miofile.h"
#include "scratch_dir.h"
#include "test_files.h"
#ifdef _WIN32
#include <io.h>
#endif

namespace {

// A host with 8 GB and the processor features given.
JOB_HOST host_with(const char* features) {
    JOB_HOST h;
    // A feature list longer than the field would be cut to fit, still terminated, so a long list
    // in a new case could lose its last names unnoticed.
    snprintf(h.aid.host_info.p_features, sizeof h.aid.host_info.p_features, "%s", features);
    // In bytes, 8192 MB; the row that asks for 16384 MB relies on this figure, both to be refused
    // and for the "8192 MB" in the message.
    h.aid.host_info.m_nbytes = 8192.0 * 1024 * 1024;
    // Version 7.24.1 lies past the 7.2.16 limit of the old-client rule, so a one-CPU host made
    // here keeps hardware virtualisation unless a test sets an older version.
    h.aid.major_version = 7;
    h.aid.minor_version = 24;
    h.aid.release = 1;
    // An empty list stands for features that are not known, which is different from a known
    // processor without "vmx"; a case that wants the latter passes something like "fpu".
    h.features_known = features[0] != 0;
    h.memory_known = true;
    return h;
}

// The check judges <os_name> against this list instead of asking an installed VirtualBox.
// "Linux26x" is absent but one letter from "Linux26", which is what gives that row its suggestion.
const std::vector<std::string> OS_TYPES = {"Linux26", "Linux26_64", "Ubuntu", "Ubuntu_64", "Other"};

// A finding the check must make: its line (0: the whole job), its kind and
// a piece of its text.
struct EXPECTED {
    int line;
    // False stands for a warning, which leaves the status at 0, as in the row with a run time of
    // 30 seconds.
    bool is_error;
    // Matched as a substring, so a row may give just the part of the message that matters and
    // leave out, for example, the scratch folder's path after "is not in ".
    const char* text;
};

// One row of the table: a job, its surroundings and the verdict. The members are filled by
// position, so a new one in the middle shifts every row.
struct CASE {
    const char* name;
    const char* job;              // the whole file; "%IMAGE%"-free, the image is placed by `files`
    std::vector<const char*> files;  // files placed beside the job
    const char* features;         // the host's processor features
    // Compared with the result's status: 0 for a job without errors, even if it has warnings, and
    // 1 as soon as there is one error.
    int status;
    std::vector<EXPECTED> findings;  // each must be found; no other error may be
};

// A sound job: 64-bit guest on a host with hardware virtualisation, shared
// folder with trigger files, a forwarded port range and a web page.
const char* const SOUND =
    "<?xml version=\"1.0\"?>\n"
    "<vbox_job>\n"
    "  <os_name>Linux26_64</os_name>\n"
    "  <memory_size_mb>2048</memory_size_mb>\n"
    "  <enable_shared_directory/>\n"
    "  <completion_trigger_file>done.txt</completion_trigger_file>\n"
    "  <temporary_exit_trigger_file>later.txt</temporary_exit_trigger_file>\n"
    "  <fraction_done_filename>progress.txt</fraction_done_filename>\n"
    "  <copy_to_shared>input.dat</copy_to_shared>\n"
    "  <enable_network/>\n"
    "  <pf_guest_port>80</pf_guest_port>\n"
    "  <port_forward><host_port>9000</host_port><guest_port>22</guest_port><nports>2</nports></port_forward>\n"
    "  <!-- a comment is invisible -->\n"
    "</vbox_job>\n";

// A completion file no file system can hold, on line 5.
const std::string OVERLONG_NAME_JOB =
    "<vbox_job>\n<os_name>Linux26</os_name>\n<memory_size_mb>64</memory_size_mb>\n"
    "<enable_shared_directory/>\n<completion_trigger_file>" + std::string(5000, 'd') +
    "</completion_trigger_file>\n</vbox_job>\n";


const std::vector<CASE>& cases() {
    static const std::vector<CASE> table = {
        {"file name part beyond what a file system holds", OVERLONG_NAME_JOB.c_str(), {"vm_image.vdi"},
         "", 1,
         {{5, true, "<completion_trigger_file> names a file with a name part of 5000 bytes; file "
                    "systems allow at most 255, so no guest can write it and vmkarta refuses the job "
                    "(-112)"}}},
        {"sound job", SOUND, {"vm_image.vdi", "input.dat"}, "fpu vmx", 0, {}},
        {"misspelled shared directory",
         "<vbox_job>\n<os_name>Linux26</os_name>\n<memory_size_mb>64</memory_size_mb>\n"
         "<enable_shared_directroy/>\n"
         "<completion_trigger_file>done.txt</completion_trigger_file>\n</vbox_job>\n",
         {"vm_image.vdi"}, "fpu", 1,
         {{4, true, "<enable_shared_directroy/> is not an element vmkarta reads, so it is ignored: "
                    "did you mean <enable_shared_directory/>?"},
          {5, true, "<completion_trigger_file> needs <enable_shared_directory/>"}}},
        {"memory element in upper case",
         "<vbox_job>\n<os_name>Linux26</os_name>\n<memory_size_MB>2048</memory_size_MB>\n</vbox_job>\n",
         {"vm_image.vdi"}, "", 1,
         {{3, true, "did you mean <memory_size_mb>? (element names are lower case)"},
          {0, true, "no <memory_size_mb> gives the VM's memory: give the VM's memory as a whole "
                    "number of MB, e.g. <memory_size_mb>2048</memory_size_mb>; vmkarta refuses the "
                    "job as malformed (-112) unless the task is started with --memory_size_mb"}}},
        {"memory with a unit",
         "<vbox_job>\n<os_name>Linux26</os_name>\n<memory_size_mb>2 GB</memory_size_mb>\n</vbox_job>\n",
         {"vm_image.vdi"}, "", 1,
         {{3, true, "<memory_size_mb> \"2 GB\" is not a whole number of MB: give the VM's memory "
                    "as a whole number of MB, e.g. <memory_size_mb>2048</memory_size_mb>; vmkarta "
                    "refuses the job as malformed (-112)"}}},
        {"memory with a fraction",
         "<vbox_job>\n<os_name>Linux26</os_name>\n<memory_size_mb>512.5</memory_size_mb>\n</vbox_job>\n",
         {"vm_image.vdi"}, "", 1,
         {{3, true, "<memory_size_mb> \"512.5\" is not a whole number of MB"}}},
        {"memory zero",
         "<vbox_job>\n<os_name>Linux26</os_name>\n<memory_size_mb>0</memory_size_mb>\n</vbox_job>\n",
         {"vm_image.vdi"}, "", 1,
         {{3, true, "<memory_size_mb> 0 is zero: give the VM's memory as a whole number of MB"}}},
        {"memory below VirtualBox's least",
         "<vbox_job>\n<os_name>Linux26</os_name>\n<memory_size_mb>2</memory_size_mb>\n</vbox_job>\n",
         {"vm_image.vdi"}, "", 1,
         {{3, true, "<memory_size_mb> 2 is below VirtualBox's least guest memory of 4 MB, so vmkarta "
                    "gives the VM 4 MB"}}},
        {"an element after the root",
         "<vbox_job>\n<os_name>Linux26</os_name>\n<memory_size_mb>64</memory_size_mb>\n</vbox_job>\n"
         "\n<job_duration>3600</job_duration>\n",
         {"vm_image.vdi"}, "", 1,
         {{6, true, "<job_duration> stands after </vbox_job>, so vmkarta ignores it and everything "
                    "after it"}}},
        {"a comment after the root",
         "<vbox_job>\n<os_name>Linux26</os_name>\n<memory_size_mb>64</memory_size_mb>\n</vbox_job>\n"
         "<!-- made by hand -->\n",
         {"vm_image.vdi"}, "", 0, {}},
        {"a UTF-8 mark before the root",
         "\xEF\xBB\xBF<vbox_job>\n<os_name>Linux26</os_name>\n<memory_size_mb>64</memory_size_mb>\n"
         "</vbox_job>\n",
         {"vm_image.vdi"}, "", 0, {}},
        {"memory above the host's",
         "<vbox_job>\n<os_name>Linux26</os_name>\n<memory_size_mb>16384</memory_size_mb>\n</vbox_job>\n",
         {"vm_image.vdi"}, "", 1, {{3, true, "is more than the host's memory (8192 MB"}}},
        {"negative memory and run time",
         "<vbox_job>\n<os_name>Linux26</os_name>\n<memory_size_mb>-64</memory_size_mb>\n"
         "<job_duration>-1</job_duration>\n</vbox_job>\n",
         {"vm_image.vdi"}, "", 1,
         {{3, true, "<memory_size_mb> -64 is negative"},
          {4, true, "<job_duration> -1 is negative, so vmkarta ends the task before its VM starts "
                    "(exit status 197): it "
                    "takes the run time in seconds"}}},
        {"run time given in minutes is only a warning",
         "<vbox_job>\n<os_name>Linux26</os_name>\n<memory_size_mb>64</memory_size_mb>\n"
         "<job_duration>30</job_duration>\n</vbox_job>\n",
         {"vm_image.vdi"}, "", 0,
         {{4, false, "ends the task 30 seconds after the VM starts, and then it counts as a success "
                     "whatever the guest did: the value is in seconds (30 minutes would be 1800)"}}},
        {"host port out of range with network",
         "<vbox_job>\n<os_name>Linux26</os_name>\n<memory_size_mb>64</memory_size_mb>\n<enable_network/>\n"
         "<port_forward>\n<host_port>70000</host_port>\n<guest_port>80</guest_port>\n</port_forward>\n"
         "</vbox_job>\n",
         {"vm_image.vdi"}, "", 1,
         {{5, true, "<host_port> 70000 is not a port: it takes a TCP port number from 1 to 65535"}}},
        {"port forwards and web page without network",
         "<vbox_job>\n<os_name>Linux26</os_name>\n<memory_size_mb>64</memory_size_mb>\n"
         "<pf_guest_port>80</pf_guest_port>\n"
         "<port_forward><host_port>8080</host_port><guest_port>80</guest_port></port_forward>\n"
         "</vbox_job>\n",
         {"vm_image.vdi"}, "", 1,
         {{4, true, "<pf_guest_port> needs <enable_network/>"},
          {5, true, "<port_forward> needs <enable_network/>"}}},
        {"port rules that VirtualBox refuses",
         "<vbox_job>\n<os_name>Linux26</os_name>\n<memory_size_mb>64</memory_size_mb>\n<enable_network/>\n"
         "<port_forward><host_port>65534</host_port><guest_port>80</guest_port><nports>4</nports></port_forward>\n"
         "<port_forward><guest_port>80</guest_port></port_forward>\n"
         "<port_forward><host_port>65534</host_port><guest_port>81</guest_port></port_forward>\n"
         "<port_forward><hostport>1</hostport><host_port>2</host_port><guest_port>3</guest_port></port_forward>\n"
         "</vbox_job>\n",
         {"vm_image.vdi"}, "", 1,
         {{5, true, "<nports> 4 runs the range past port 65535"},
          {6, true, "<port_forward> without <host_port> is added with port 0"},
          {7, true, "host port 65534 is forwarded twice (also at line 5)"},
          {8, true, "<hostport> is not an element vmkarta reads inside <port_forward>, so it is "
                    "ignored: did you mean <host_port>?"}}},
        {"trigger names that leave the slot or collide",
         "<vbox_job>\n<os_name>Linux26</os_name>\n<memory_size_mb>64</memory_size_mb>\n"
         "<enable_shared_directory/>\n"
         "<trickle_trigger_file>/etc/passwd</trickle_trigger_file>\n"
         "<intermediate_upload_file>../result.dat</intermediate_upload_file>\n"
         "<completion_trigger_file>done.txt</completion_trigger_file>\n"
         "<temporary_exit_trigger_file>done.txt</temporary_exit_trigger_file>\n"
         "<copy_to_shared>later.txt</copy_to_shared>\n"
         "<fraction_done_filename>later.txt</fraction_done_filename>\n"
         "</vbox_job>\n",
         {"vm_image.vdi", "later.txt"}, "", 1,
         {{5, true, "<trickle_trigger_file> names \"/etc/passwd\", which is not a file inside the slot "
                    "directory"},
          {6, true, "<intermediate_upload_file> names \"../result.dat\""},
          {8, true, "<temporary_exit_trigger_file> and <completion_trigger_file> (line 7) both name "
                    "shared/done.txt"},
          {9, true, "<copy_to_shared> and <fraction_done_filename> (line 10) both name "
                    "shared/later.txt: the copy made at the start would trigger it at once"}}},
        {"media named but absent",
         "<vbox_job>\n<os_name>Linux26</os_name>\n<memory_size_mb>64</memory_size_mb>\n"
         "<enable_isocontextualization/>\n<enable_cache_disk/>\n"
         "<enable_shared_directory/>\n<copy_to_shared>input.dat</copy_to_shared>\n</vbox_job>\n",
         {}, "", 1,
         {{4, true, "the ISO image vm_isocontext.iso is not in "},
          {5, true, "the cache disk vm_cache.vdi is not in "},
          {7, true, "<copy_to_shared> names \"input.dat\", which is not in "}}},
        {"disk image absent",
         "<vbox_job>\n<os_name>Linux26</os_name>\n<memory_size_mb>64</memory_size_mb>\n</vbox_job>\n",
         {}, "", 1, {{0, true, "the disk image vm_image.vdi is not in "}}},
        {"OS type VirtualBox does not know",
         "<vbox_job>\n<os_name>Linux26x</os_name>\n<memory_size_mb>64</memory_size_mb>\n</vbox_job>\n",
         {"vm_image.vdi"}, "", 1,
         {{2, true, "<os_name> \"Linux26x\" is not an OS type VirtualBox knows, so it refuses to create "
                    "the VM: did you mean \"Linux26\"?"}}},
        {"no OS type", "<vbox_job>\n<memory_size_mb>64</memory_size_mb>\n</vbox_job>\n",
         {"vm_image.vdi"}, "", 1, {{0, true, "no OS type: VirtualBox needs one"}}},
        {"64-bit OS type on a host without vmx",
         "<vbox_job>\n<os_name>Ubuntu_64</os_name>\n<memory_size_mb>64</memory_size_mb>\n</vbox_job>\n",
         {"vm_image.vdi"}, "fpu sse2 hypervisor", 1,
         {{2, true, "\"Ubuntu_64\" is a 64-bit type, which VirtualBox runs only with hardware "
                    "virtualisation (VT-x/AMD-V), and VM creation turns that off here: the processor "
                    "features (from this machine) show neither \"vmx\" nor \"svm\" and show "
                    "\"hypervisor\""},
          {2, true, "--features gives the processor features the client reports"}}},
        {"file cut off in an element",
         "<vbox_job>\n<os_name>Linux26</os_name>\n<memory_size_mb>64</memory_size_mb>\n"
         "<job_duration>10\n\n",
         {"vm_image.vdi"}, "", 1,
         {{4, true, "<job_duration> is not closed by </job_duration>"},
          {4, true, "the file ends before </vbox_job>, so vmkarta ends the task with -112"}}},
        {"another root element", "<?xml version=\"1.0\"?>\n\n<job>\n<os_name>Linux26</os_name>\n</job>\n",
         {"vm_image.vdi"}, "", 1,
         {{3, true, "the file does not start with <vbox_job>, so vmkarta refuses it (-112"},
          {3, true, "found <job>"}}},
        {"stray text, stray closing tag, value without number",
         "<vbox_job>\n<os_name>Linux26</os_name>\n<memory_size_mb>64</memory_size_mb>\n"
         "2048\n</os_name>\n<minimum_checkpoint_interval>ten</minimum_checkpoint_interval>\n"
         "<enable_network>yes</enable_network>\n<job_duration/>\n</vbox_job>\n",
         {"vm_image.vdi"}, "", 1,
         {{4, true, "the text \"2048\" stands outside any element and is ignored"},
          {5, true, "</os_name> closes no open element"},
          {6, true, "<minimum_checkpoint_interval> holds \"ten\", which vmkarta cannot read, so it is "
                    "ignored: it takes a number of seconds"},
          {7, true, "<enable_network> holds \"yes\""},
          {8, true, "<job_duration/> has no value"}}},
        {"elements given twice, short snapshot interval",
         "<vbox_job>\n<os_name>Linux26</os_name>\n<memory_size_mb>64</memory_size_mb>\n"
         "<memory_size_mb>128</memory_size_mb>\n"
         "<minimum_checkpoint_interval>10</minimum_checkpoint_interval>\n</vbox_job>\n",
         {"vm_image.vdi"}, "", 0,
         {{4, false, "<memory_size_mb> is given again (first at line 3); only the last one counts"},
          {5, false, "allows a snapshot every 10 seconds: the value is in seconds"}}},
    };
    return table;
}

// Holds no state of its own; a row's folder, host and input are made inside the test body, so rows
// do not affect each other.
class JobCheckTable : public testing::TestWithParam<CASE> {};

// Both directions are checked: each finding the row lists must turn up, and an error the row does
// not list fails it. Extra warnings are let through, so a new warning in the check does not break
// old rows, while a new error does.
TEST_P(JobCheckTable, FindsEachMistakeAtItsLine) {
    const CASE& c = GetParam();
    SCRATCH_DIR dir("job_check");
    ASSERT_TRUE(dir.ok());
    std::string path = dir.write("vbox_job.xml", c.job);
    // One byte is enough, since the rows turn on whether a file is there and not on what it holds;
    // vm_image.vdi is no real disk image here.
    for (const char* f : c.files) dir.write(f, "x");
    JOB_HOST host = host_with(c.features);
    JOB_CHECK_INPUT input;
    input.path = path;
    input.host = &host;
    input.os_types = &OS_TYPES;
    JOB_CHECK_RESULT r = check_job(input);

    // Made once before the expectations so that each failure can print the whole report; the last
    // argument is false because this test plans no commands.
    std::string report = job_check_report("vbox_job.xml", r, false);
    EXPECT_EQ(r.status, c.status) << report;
    // Runs parallel to r.findings and marks those some row entry has claimed; what is left
    // unmarked is judged after the loop.
    std::vector<bool> expected_error(r.findings.size(), false);
    for (const EXPECTED& e : c.findings) {
        bool found = false;
        for (size_t k = 0; k < r.findings.size(); k++) {
            const JOB_FINDING& f = r.findings[k];
            // Line, kind and text must agree in one and the same finding. The scan goes on after a
            // match, so if two findings fit one entry both are marked and neither is later called
            // unexpected.
            if (f.line == e.line && f.is_error == e.is_error && f.text.find(e.text) != std::string::npos) {
                found = true;
                expected_error[k] = true;
            }
        }
        EXPECT_TRUE(found) << "line " << e.line << ": " << e.text << "\nreport:\n" << report;
    }
    // Nothing else counts against the job.
    for (size_t k = 0; k < r.findings.size(); k++) {
        EXPECT_TRUE(!r.findings[k].is_error || expected_error[k]) << "unexpected: " << r.findings[k].text;
    }
    // Holds even for rows with an empty feature list, whose host says that its processor features
    // are not known.
    EXPECT_TRUE(r.notes.empty()) << report;
    // Nothing is written beside the job.
    size_t entries = 0;
    // Lists only the top level of the folder, so a shared folder created there by the check would
    // count as one entry too many.
    for (auto& e : std::filesystem::directory_iterator(dir.dir())) {
        (void)e;
        entries++;
    }
    // The 1 is vbox_job.xml itself: the sound job has two files beside it and must leave three
    // entries. A row that named the same file twice would upset this count.
    EXPECT_EQ(entries, 1 + c.files.size());
}

INSTANTIATE_TEST_SUITE_P(Jobs, JobCheckTable, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<CASE>& info) {
                             // GoogleTest accepts only letters, digits and underscores in a test
                             // name, so "memory below VirtualBox's least" becomes
                             // "memory_below_VirtualBox_s_least". Names must also be unique, so
                             // two rows may not differ in punctuation alone.
                             std::string n;
                             for (const char* p = info.param.name; *p; p++) n += isalnum(*p) ? *p : '_';
                             return n;
                         });

// The check explains the very decision VM creation acts on: for a 64-bit
// guest it finds the error exactly when the planned creation refuses the job,
// in the decision's words; for a 32-bit guest the planned creation switches
// acceleration off exactly when the decision says so.
TEST(JobCheck, AccelerationIsExplainedFromCreationsOwnDecision) {
    // Hides the file-level CASE inside this test; the rows here vary the host while the job stays
    // the same but for its OS type.
    struct CASE {
        const char* name;
        const char* features;
        // The limit lies between 7.2.16 and 7.2.17: a one-CPU task on 7.2.16 loses acceleration
        // for its age, while the row on 7.2.17 needs another reason.
        int major, minor, release;
        // Counts in the 7.2.17 row, where it is the reason given, but not in the 7.2.16 row with
        // two CPUs, where acceleration stays on although the flag is set.
        bool vm_extensions_disabled;
        // Matters only together with the version: one CPU switches acceleration off on 7.2.16 and
        // leaves it on with 7.24.1 in the first row.
        double ncpus;
        const char* because;  // the explanation after "turns that off here: "; null: no error
    };
    // The explanations run up to the closing "; " on purpose, which shows that no further reason
    // follows. In the last row two reasons hold at once, missing features and an old client, and
    // the text must join them with ", and".
    const CASE cases[] = {
        {"vmx", "fpu vmx", 7, 24, 1, false, 1, nullptr},
        // A host without VT-x whose features hold another name with "vmx" in it.
        {"vmxe", "fpu vmxe sse2", 7, 24, 1, false, 2,
         "the processor features (from this machine) show neither \"vmx\" nor \"svm\"; "},
        {"hypervisor", "svm hypervisor", 7, 24, 1, false, 2,
         "the processor features (from this machine) show \"hypervisor\" (this is itself a VM, as "
         "on a cloud host); "},
        {"failed before", "vmx", 7, 2, 17, true, 2,
         "the client saw hardware virtualisation fail before (vm_extensions_disabled); "},
        {"old client, one CPU", "vmx", 7, 2, 16, false, 1,
         "an old client (before 7.2.16) runs a one-CPU task without it; "},
        {"old client, two CPUs", "vmx", 7, 2, 16, true, 2, nullptr},
        {"old client, one CPU, no vmx", "fpu", 7, 0, 0, false, 1,
         "the processor features (from this machine) show neither \"vmx\" nor \"svm\", and an "
         "old client (before 7.2.16) runs a one-CPU task without it; "},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        JOB_HOST host = host_with(c.features);
        host.aid.major_version = c.major;
        host.aid.minor_version = c.minor;
        host.aid.release = c.release;
        host.aid.vm_extensions_disabled = c.vm_extensions_disabled;
        host.aid.ncpus = c.ncpus;
        // The same host is tried with a 64-bit and a 32-bit guest, because the one decision has
        // two outcomes: creation refuses the first and merely runs the second without
        // acceleration.
        for (const char* os : {"Ubuntu_64", "Ubuntu"}) {
            SCOPED_TRACE(os);
            SCRATCH_DIR dir("job_check");
            ASSERT_TRUE(dir.ok());
            std::string path = dir.write("vbox_job.xml", std::string("<vbox_job>\n<os_name>") + os +
                                                             "</os_name>\n<memory_size_mb>64</memory_size_mb>\n"
                                                             "</vbox_job>\n");
            dir.write("vm_image.vdi", "x");
            JOB_CHECK_INPUT input;
            input.path = path;
            input.host = &host;
            input.os_types = &OS_TYPES;
            input.plan_commands = true;
            JOB_CHECK_RESULT r = check_job(input);
            // The 32-bit expectation looks for a command option in this text, so the report is
            // asked for together with the command lines.
            std::string report = job_check_report("vbox_job.xml", r, true);
            bool off = c.because != nullptr;
            // A 32-bit guest can do without acceleration, so the job stays sound and fully planned
            // on each host; the decision shows only in whether "--hwvirtex off" is among the
            // commands. The continue keeps it from the 64-bit expectations.
            if (std::string(os) == "Ubuntu") {
                EXPECT_TRUE(r.commands_complete) << report;
                EXPECT_EQ(report.find("--hwvirtex off") != std::string::npos, off) << report;
                EXPECT_EQ(r.status, JOB_CHECK_SOUND) << report;
                continue;
            }
            // For the 64-bit guest the refusal cuts the plan short, so the commands are complete
            // exactly when acceleration stays on.
            EXPECT_EQ(r.commands_complete, !off) << report;
            EXPECT_EQ(r.status, off ? JOB_CHECK_ERRORS : JOB_CHECK_SOUND) << report;
            if (off) {
                // Searching for the lead-in and the reason as one string makes the reason follow
                // at once, so a second reason placed before it would fail the test.
                EXPECT_NE(report.find(std::string("VM creation turns that off here: ") + c.because),
                          std::string::npos)
                    << report;
            }
        }
    }
}

// Unknown elements nested `levels` deep, one a line, from line 3.
std::string nested_job(int levels) {
    std::string s = "<vbox_job>\n<os_name>Linux26</os_name>\n";
    for (int k = 0; k < levels; k++) s += "<a>\n";
    for (int k = 0; k < levels; k++) s += "</a>\n";
    return s + "</vbox_job>\n";
}

// Up to the bound every unknown element is named; one level more, the check
// says once, at the line of the level beyond, that it reads no further.
TEST(JobCheck, NestingBeyondTheBoundIsSaidOnceAtItsLine) {
    // The last depth within the bound, the first beyond it, and one far beyond, which shows that
    // neither the number of findings nor the line reported grows with the depth.
    for (int levels : {1000, 1001, 20000}) {
        SCRATCH_DIR dir("job_check_deep");
        ASSERT_TRUE(dir.ok());
        JOB_HOST host = host_with("");
        JOB_CHECK_INPUT input;
        input.path = dir.write("vbox_job.xml", nested_job(levels));
        input.host = &host;
        input.os_types = &OS_TYPES;
        JOB_CHECK_RESULT r = check_job(input);
        int unknown = 0;
        std::vector<int> too_deep;
        // The other findings are left alone: the job also lacks a memory size and a disk image,
        // and those complaints are not what is tested here.
        for (const JOB_FINDING& f : r.findings) {
            if (f.text.find("<a> is not an element vmkarta reads") != std::string::npos) unknown++;
            if (f.text.find("elements nest deeper than 1000 levels here; the check reads no further") !=
                std::string::npos) {
                too_deep.push_back(f.line);
            }
        }
        // The count is 1000 in all three runs: with 1001 or 20000 levels the elements past the
        // bound are not named one by one.
        EXPECT_EQ(unknown, 1000) << levels;
        if (levels == 1000) {
            EXPECT_TRUE(too_deep.empty());
        } else {
            // Comparing whole vectors checks the line and the single occurrence together; a repeat
            // of the message at a deeper level would add a second entry.
            EXPECT_EQ(too_deep, std::vector<int>{1003}) << levels;
        }
        // The job within the bound fails too, as a missing <memory_size_mb> is already an error.
        EXPECT_EQ(r.status, JOB_CHECK_ERRORS);
    }
}

#ifndef _WIN32
// Windows has no fifo that a file name could stand for.
// A FIFO in the job's place is answered at once, not waited on.
TEST(JobCheck, FifoIsNotAJobFile) {
    SCRATCH_DIR dir("job_check_fifo");
    ASSERT_TRUE(dir.ok());
    std::string path = dir.dir() + "/vbox_job.xml";
    // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here, so
    // a check that simply opened the path would hang this test instead of failing it.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Neither host nor OS types are set: the file is turned down before the check has a setting to
    // compare with them.
    JOB_CHECK_INPUT input;
    input.path = path;
    JOB_CHECK_RESULT r = check_job(input);
    EXPECT_EQ(r.status, JOB_CHECK_UNREADABLE);
    // The report is compared whole, so besides the reason no finding, note or summary may appear
    // for a file that was never read.
    EXPECT_EQ(job_check_report("vbox_job.xml", r, false),
              "vbox_job.xml: error: cannot read the job description: not a regular file\n");
}
#endif

TEST(JobCheck, UnreadableFileGivesStatusTwo) {
    JOB_CHECK_INPUT input;
    input.path = "/nonexistent/vbox_job.xml";
    JOB_CHECK_RESULT r = check_job(input);
    EXPECT_EQ(r.status, JOB_CHECK_UNREADABLE);
    // The name in the report is the one passed to job_check_report, not input.path, and the reason
    // after it is the system's own text for a missing file.
    EXPECT_EQ(job_check_report("vbox_job.xml", r, false),
              "vbox_job.xml: error: cannot read the job description: No such file or directory\n");
}

// A job file in UTF-16 is refused in the run's own words, at line 1, before
// any setting is judged.
TEST(JobCheck, RefusesAnotherEncodingAsTheRunDoes) {
    SCRATCH_DIR dir("job_check");
    ASSERT_TRUE(dir.ok());
    // These two bytes are the byte-order mark of little-endian UTF-16.
    std::string utf16 = "\xFF\xFE";
    for (char ch : std::string("<vbox_job><os_name>Linux26</os_name></vbox_job>\n")) {
        // Each ASCII character becomes its own byte followed by a zero byte, so "<" is written as
        // 3C 00. This holds only for ASCII text. The zero bytes are also why the text stays in a
        // std::string: as a C string it would end right after the first "<".
        utf16 += ch;
        utf16 += '\0';
    }
    JOB_HOST host = host_with("vmx");
    JOB_CHECK_INPUT input;
    input.path = dir.write("vbox_job.xml", utf16);
    input.host = &host;
    input.os_types = &OS_TYPES;
    JOB_CHECK_RESULT r = check_job(input);
    EXPECT_EQ(r.status, JOB_CHECK_ERRORS);
    // One finding exactly, although the job also lacks a memory size and a disk image: once the
    // encoding is refused, nothing else is judged. The assertion also guards the index into
    // findings below.
    ASSERT_EQ(r.findings.size(), 1u);
    EXPECT_EQ(r.findings[0].line, 1);
    EXPECT_EQ(r.findings[0].text,
              "the file is written in UTF-16 (little-endian, with a byte-order mark), which "
              "vmkarta does not read: save it as UTF-8; vmkarta refuses it (-112)");
}

// The check's job is the driver's: the same file read through the driver's
// own entry point gives the same settings.
TEST(JobCheck, ReadsTheJobAsTheDriverDoes) {
    SCRATCH_DIR dir("job_check");
    ASSERT_TRUE(dir.ok());
    // The 11 is the length of "</vbox_job>". The new elements take its place and bring the closing
    // tag with them, so they land inside the root. They are chosen to be awkward: a name in the
    // wrong case, a hexadecimal number, a path out of the slot and a port that is too high, where
    // two separate readings could easily part ways.
    std::string text = std::string(SOUND).replace(std::string(SOUND).find("</vbox_job>"), 11,
                                                  "<memory_size_MB>1</memory_size_MB>\n"
                                                  "<job_duration>0x10</job_duration>\n"
                                                  "<trickle_trigger_file>../x</trickle_trigger_file>\n"
                                                  "<port_forward><host_port>70000</host_port><guest_port>80</guest_port><nports>2</nports></port_forward>\n"
                                                  "</vbox_job>\n");
    std::string path = dir.write("vbox_job.xml", text);
    JOB_HOST host = host_with("vmx");
    JOB_CHECK_INPUT input;
    input.path = path;
    input.host = &host;
    input.os_types = &OS_TYPES;
    JOB_CHECK_RESULT r = check_job(input);

    VBOX_JOB driver;
    FILE* f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    MIOFILE in;
    in.init_file(f);
    // Catches whatever the parse writes to stderr, which is not compared. The capture has to end
    // before the assertion on code, since a failed ASSERT returns from the test and would leave
    // stderr captured and the file open.
    testing::internal::CaptureStderr();
    int code = driver.parse(in);
    testing::internal::GetCapturedStderr();
    fclose(f);
    // The parse accepts this job, port 70000 and "../x" included, so its settings are complete
    // enough to compare with the check's.
    ASSERT_EQ(code, 0);
    const VBOX_JOB& c = r.job;
    EXPECT_EQ(c.os_name, driver.os_name);
    EXPECT_EQ(c.memory_size_mb, driver.memory_size_mb);
    // Checked against a plain number as well, because two readings that both took 0x10 as 0 would
    // still agree with each other; read as hexadecimal it is 16.
    EXPECT_EQ(c.job_duration, 16);
    EXPECT_EQ(c.job_duration, driver.job_duration);
    EXPECT_EQ(c.enable_network, driver.enable_network);
    EXPECT_EQ(c.trickle_trigger_files, driver.trickle_trigger_files);
    // Has to stop the test on a mismatch, as the loop indexes both lists by the same k.
    ASSERT_EQ(c.port_forwards.size(), driver.port_forwards.size());
    for (size_t k = 0; k < c.port_forwards.size(); k++) {
        EXPECT_EQ(c.port_forwards[k].host_port, driver.port_forwards[k].host_port);
        EXPECT_EQ(c.port_forwards[k].guest_port, driver.port_forwards[k].guest_port);
    }
    EXPECT_EQ(c.completion_trigger_file, driver.completion_trigger_file);
    EXPECT_EQ(c.copy_to_shared, driver.copy_to_shared);
}

// Every element in the check's table is one the parse takes, and every
// element a full job uses has its entry.
TEST(JobCheck, ElementTableMatchesTheParse) {
    // Each table entry gets a job of its own, so a complaint can be put down to that one element
    // and is printed with its name.
    for (const JOB_ELEMENT& e : job_elements()) {
        std::string body = job_element_example(e);
        // Such an element is read only inside <port_forward>, so its example is wrapped in one
        // that already has both ports. For <host_port> itself the rule then holds the element
        // twice, which does no harm because only two kinds of finding are looked for.
        if (std::string(e.within) == "port_forward") {
            body = "<port_forward><host_port>1</host_port><guest_port>2</guest_port>" + body +
                   "</port_forward>";
        }
        SCRATCH_DIR dir("job_check");
        ASSERT_TRUE(dir.ok());
        std::string path = dir.write("vbox_job.xml", "<vbox_job>\n" + body + "\n</vbox_job>\n");
        JOB_HOST host = host_with("vmx");
        JOB_CHECK_INPUT input;
        input.path = path;
        input.host = &host;
        input.os_types = &OS_TYPES;
        JOB_CHECK_RESULT r = check_job(input);
        // Findings of other kinds are expected and ignored: the job is a fragment without OS type,
        // memory or disk image. What may not appear is that the element is unknown or that its
        // example value cannot be read.
        for (const JOB_FINDING& f : r.findings) {
            EXPECT_EQ(f.text.find("not an element vmkarta reads"), std::string::npos)
                << e.name << ": " << f.text;
            EXPECT_EQ(f.text.find("cannot read"), std::string::npos) << e.name << ": " << f.text;
        }
    }
}

TEST(JobCheck, LinesCountFromTheLastCharacterBeforeTheOffset) {
    // The newlines sit at offsets 2, 5, 6 and 9, the two spaces at 7 and 8, "e" at 10 and "f" at
    // 11, which makes the text 12 characters long.
    std::string t = "ab\ncd\n\n  \nef";
    EXPECT_EQ(line_before(t, 0), 1);
    EXPECT_EQ(line_before(t, 2), 1);
    EXPECT_EQ(line_before(t, 3), 1);   // the newline ends line 1
    EXPECT_EQ(line_before(t, 5), 2);
    EXPECT_EQ(line_before(t, 9), 2);   // blank lines before the offset do not count
    EXPECT_EQ(line_before(t, 12), 5);
}

TEST(JobCheck, NearestNamesAllowAFewSlips) {
    struct {
        const char* within;
        const char* name;
        const char* nearest;  // null: none
    } table[] = {
        {"vbox_job", "enable_shared_directroy", "enable_shared_directory"},
        {"vbox_job", "memory_size_MB", "memory_size_mb"},
        {"vbox_job", "memory", nullptr},
        {"vbox_job", "completion_trigger", "completion_trigger_file"},
        {"vbox_job", "shared", nullptr},
        {"vbox_job", "os_nmae", "os_name"},
        {"port_forward", "hostport", "host_port"},
        {"port_forward", "memory_size_mb", nullptr},
    };
    for (const auto& t : table) {
        const JOB_ELEMENT* e = nearest_job_element(t.within, t.name);
        if (t.nearest) {
            // Must stop the test on null, since the next line reads the name through the pointer.
            ASSERT_NE(e, nullptr) << t.name;
            EXPECT_STREQ(e->name, t.nearest);
        } else {
            // GoogleTest evaluates the streamed text only when the expectation fails, and then e
            // is not null, so reading e->name here is sound.
            EXPECT_EQ(e, nullptr) << t.name << " -> " << e->name;
        }
    }
    // Two neighbouring letters swapped count as one slip, where plain insert, delete and replace
    // steps would need two. Slips such as "os_nmae" and "directroy" are therefore at distance 1.
    EXPECT_EQ(name_distance("abcd", "abdc"), 1);
    // Against an empty name the distance is the length of the other one.
    EXPECT_EQ(name_distance("", "abc"), 3);
}

// The planned command lines are those of the creation code, in order, for
// the job's own settings; the plan leaves the working directory and
// standard error as they were.
TEST(JobCheck, PlanListsTheCreationCommandsInOrder) {
    SCRATCH_DIR dir("job_check");
    ASSERT_TRUE(dir.ok());
    std::string path = dir.write("vbox_job.xml", SOUND);
    dir.write("vm_image.vdi", "x");
    dir.write("input.dat", "x");
    // Taken before the check so that a plan which changes directory and does not come back is
    // noticed.
    char cwd_before[4096];
    ASSERT_NE(getcwd(cwd_before, sizeof cwd_before), nullptr);
    JOB_HOST host = host_with("fpu vmx");
    snprintf(host.aid.result_name, sizeof host.aid.result_name, "%s", "job_1_0");
    JOB_CHECK_INPUT input;
    input.path = path;
    input.host = &host;
    input.os_types = &OS_TYPES;
    input.plan_commands = true;
    // Whatever the creation code logs while it is being planned must not reach the caller's
    // stderr, so the captured text has to be empty.
    testing::internal::CaptureStderr();
    JOB_CHECK_RESULT r = check_job(input);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    char cwd_after[4096];
    ASSERT_NE(getcwd(cwd_after, sizeof cwd_after), nullptr);
    EXPECT_STREQ(cwd_before, cwd_after);

    // Stops the test here, because an incomplete plan would make each search below fail and might
    // leave no last command to look at.
    ASSERT_TRUE(r.commands_complete);
#ifdef _WIN32
    // The folder's final path as Windows names it (backslashes, the drive).
    std::string slot = resolved_folder(dir.dir());
#else
    char real[4096];
    // The commands name the folder by its resolved path. Where the temporary folder is reached
    // through a symbolic link, the path from dir.dir() would differ and the searches for slot
    // would miss.
    ASSERT_NE(realpath(dir.dir().c_str(), real), nullptr);
    std::string slot = real;
#endif
    // As the commands show it: a backslash of a Windows path is escaped.
    slot = vbm_escape(slot);
    // Each entry is a piece of a command, cut off before the parts that vary, such as the rest of
    // the VM's name after "kovra_". The job's range of two ports from 9000 to guest port 22 must
    // come out as two rules, 9000 to 22 and 9001 to 23.
    std::vector<std::string> in_order = {
        "VBoxManage -q --version",
        "VBoxManage -q showvminfo \"kovra_",
        "VBoxManage -q createvm --name \"kovra_",
        "--basefolder \"" + slot + "\" --ostype \"Linux26_64\" --register",
        "--memory 2048",
        "--cableconnected1 on",
        "--medium \"" + slot + "/vm_image.vdi\"",
        "--natpf1 \",tcp,127.0.0.1,9000,,22\"",
        "--natpf1 \",tcp,127.0.0.1,9001,,23\"",
        "--natpf1 \",tcp,127.0.0.1,",  // the web page's port, chosen free
        "sharedfolder add \"kovra_",
        "--hostpath \"" + slot + "/shared\"",
        "VBoxManage -q startvm \"kovra_",
    };
    // Carried over from one entry to the next and never set back, which is what checks the order.
    // It stays on the command just matched, so one command can satisfy several entries: the
    // createvm line holds both the name and the "--basefolder" part.
    size_t at = 0;
    for (const std::string& want : in_order) {
        bool found = false;
        for (; at < r.commands.size(); at++) {
            if (r.commands[at].find(want) != std::string::npos) {
                found = true;
                break;
            }
        }
        EXPECT_TRUE(found) << "missing, or out of order: " << want;
        // After a miss the search has run to the end of the commands, so each later entry would
        // fail as well; stopping leaves one message that names the first gap.
        if (!found) break;
    }
    // Position 0 means the last command begins with startvm, so nothing is planned after the VM
    // starts.
    EXPECT_EQ(r.commands.back().find("VBoxManage -q startvm"), 0u);
    std::string report = job_check_report("vbox_job.xml", r, true);
    EXPECT_NE(report.find("\nVBoxManage -q createvm"), std::string::npos);
}

// The command lines are planned for the VirtualBox found, which the report
// names; the assumed version is named only when none was found; without a
// scratch folder the report gives that reason, not the job's.
TEST(JobCheck, PlanNamesItsVirtualBoxAndWhyItHasNoCommands) {
    // Made before the temporary folder variable is changed below, so that the job's own folder
    // does not depend on the folder under test.
    SCRATCH_DIR dir("job_check");
    ASSERT_TRUE(dir.ok());
    std::string path = dir.write("vbox_job.xml", SOUND);
    dir.write("vm_image.vdi", "x");
    dir.write("input.dat", "x");
    JOB_HOST host = host_with("fpu vmx");
    const struct {
        const char* name;
        const char* version;  // found on the PATH; "" none
        // Null leaves the environment alone; otherwise the value is set only for the duration of
        // the check.
        const char* tmpdir;
        // Has to match a complete line of the report, which is why the first row ends at
        // "without": the report breaks its line there.
        const char* report_line;
        bool planned;
    } cases[] = {
        {"found", "5.2.44r139111", nullptr,
         "# worked out for VirtualBox 5.2.44r139111 (the VBoxManage on the PATH) without", true},
        {"none found", "", nullptr,
         "# worked out without VirtualBox (none is on the PATH). Assumed: VirtualBox 7.0.20r163906,",
         true},
#ifndef _WIN32
        {"no scratch folder", "", "/nonexistent/tmp",
         "# No command lines: the plan's scratch folder cannot be made in /nonexistent/tmp (No such "
         "file or directory); set TMPDIR to a folder that can be written.",
         false},
#else
        // The folder as GetTempPathW gives it back; it is worked out below.
        {"no scratch folder", "", "/nonexistent/tmp", "", false},
#endif
    };
    const char* saved = getenv(TEMPORARY_FOLDER_VARIABLE);
    // A copy is needed, since setenv may invalidate the text getenv pointed to. The pointer itself
    // is later used only to tell whether the variable was set at all.
    std::string saved_tmpdir = saved ? saved : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.tmpdir) setenv(TEMPORARY_FOLDER_VARIABLE, c.tmpdir, 1);
        std::string report_line = c.report_line;
#ifdef _WIN32
        if (c.tmpdir) {
            // Worked out while the variable is still changed, so that temporary_folder() answers
            // for the same setting the plan will meet.
            report_line = "# No command lines: the plan's scratch folder cannot be made in " +
                          temporary_folder() +
                          " (No such file or directory); set TMP to a folder that can be written.";
        }
#endif
        std::string version = c.version;
        JOB_CHECK_INPUT input;
        input.path = path;
        input.host = &host;
        input.os_types = &OS_TYPES;
        input.virtualbox_version = &version;
        input.plan_commands = true;
        JOB_CHECK_RESULT r = check_job(input);
        // Put back straight after the check and before any expectation, so the next case and later
        // tests find the usual folder. A variable that was not set is removed again, because an
        // empty value is not the same as none.
        if (saved) {
            setenv(TEMPORARY_FOLDER_VARIABLE, saved_tmpdir.c_str(), 1);
        } else {
            unsetenv(TEMPORARY_FOLDER_VARIABLE);
        }
        std::string report = job_check_report("vbox_job.xml", r, true);
        // The newlines on both sides make this a match of the whole line, so extra words before or
        // after it fail the case.
        EXPECT_NE(report.find("\n" + report_line + "\n"), std::string::npos) << report;
        EXPECT_EQ(r.commands_complete, c.planned) << report;
    }
}

// The plan changes nothing of the process it runs in: it needs no standard
// error (and leaves it closed), keeps the working directory, and sets no
// VBOX_USER_HOME even where VM detection without a home would choose one.
TEST(JobCheck, PlanLeavesTheProcessAsItWas) {
    SCRATCH_DIR dir("job_check");
    ASSERT_TRUE(dir.ok());
    std::string path = dir.write("vbox_job.xml", SOUND);
    dir.write("vm_image.vdi", "x");
    dir.write("input.dat", "x");
    JOB_HOST host = host_with("fpu vmx");
    JOB_CHECK_INPUT input;
    input.path = path;
    input.host = &host;
    input.os_types = &OS_TYPES;
    input.plan_commands = true;
#ifdef _WIN32
    const char* const HOME = "USERPROFILE";  // the user's home there
#else
    const char* const HOME = "HOME";
#endif
    const char* home = getenv(HOME);
    // Copied before unsetenv, after which the text behind the pointer can no longer be relied on.
    std::string saved_home = home ? home : "";
    // With neither variable set, VM detection is in the position where it would choose a
    // VBOX_USER_HOME of its own, which is the side effect looked for below.
    unsetenv(HOME);
    unsetenv("VBOX_USER_HOME");
    char cwd_before[4096];
    ASSERT_NE(getcwd(cwd_before, sizeof cwd_before), nullptr);
    // Empties the stream while descriptor 2 is still open; text left in the buffer would otherwise
    // be lost or written somewhere else later.
    fflush(stderr);
    int saved_stderr = dup(2);
    // Comes before the close: without a duplicate there would be no way to give the process its
    // stderr back.
    ASSERT_GE(saved_stderr, 0);
    // From here descriptor 2 is free, and as a new file takes the lowest free number, something
    // the check opens may land on it. If it stayed open, the test after the check would show it.
    close(2);

    JOB_CHECK_RESULT r = check_job(input);
#ifdef _WIN32
    bool stderr_closed = _get_osfhandle(2) == -1;
#else
    // Asked before dup2 fills the descriptor again; fcntl gives -1 here when descriptor 2 is not
    // open. The answer is kept and judged only once stderr and the home variable are back.
    bool stderr_closed = fcntl(2, F_GETFD) == -1;
#endif
    dup2(saved_stderr, 2);
    close(saved_stderr);
    // Read at once after the check, while the environment is still as the plan left it.
    bool vbox_user_home_set = getenv("VBOX_USER_HOME") != nullptr;
    if (home) setenv(HOME, saved_home.c_str(), 1);

    EXPECT_TRUE(r.commands_complete) << "the plan needs no standard error";
    EXPECT_EQ(r.commands.back().find("VBoxManage -q startvm"), 0u);
    EXPECT_TRUE(stderr_closed);
    EXPECT_FALSE(vbox_user_home_set);
    char cwd_after[4096];
    ASSERT_NE(getcwd(cwd_after, sizeof cwd_after), nullptr);
    EXPECT_STREQ(cwd_before, cwd_after);
}

// Creation refuses a 64-bit type on this host before any storage command.
TEST(JobCheck, PlanStopsWhereCreationRefuses) {
    SCRATCH_DIR dir("job_check");
    ASSERT_TRUE(dir.ok());
    std::string path = dir.write(
        "vbox_job.xml", "<vbox_job><os_name>Ubuntu_64</os_name><memory_size_mb>64</memory_size_mb></vbox_job>");
    dir.write("vm_image.vdi", "x");
    // The features are known and hold neither "vmx" nor "svm", which is what makes creation refuse
    // the 64-bit guest; an empty list would say only that they are not known.
    JOB_HOST host = host_with("fpu");
    JOB_CHECK_INPUT input;
    input.path = path;
    input.host = &host;
    input.os_types = &OS_TYPES;
    input.plan_commands = true;
    JOB_CHECK_RESULT r = check_job(input);
    EXPECT_FALSE(r.commands_complete);
    // Commands that come before the refusal may be listed, so the list need not be empty; only the
    // storage commands must be absent.
    for (const std::string& c : r.commands) EXPECT_EQ(c.find("storagectl"), std::string::npos) << c;
    std::string report = job_check_report("vbox_job.xml", r, true);
    // The reason stands in the report as a "#" line among the commands, so a reader sees why the
    // list stops where it does.
    EXPECT_NE(report.find("# The start ends here: VM creation refuses this job on this host."),
              std::string::npos)
        << report;
}

}  // namespace
