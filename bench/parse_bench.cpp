// Reading a realistic task file with the pull parser's typed readers, against
// pugixml and expat doing the same work: every simple element converted into a
// typed field found by name. From memory and from a file.
//
// Set VMKARTA_BENCH_SECOND_THREAD=1 to keep a second thread alive in the
// process, as the client runtime always does: glibc then locks every plain
// getc, which is what the pull parser must not pay for.

#include <benchmark/benchmark.h>
#include <expat.h>
#include <pugixml.hpp>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "parse.h"

namespace {

// Times three XML parsers on the same task file, each filling a Sink with typed values. The pull
// parser tries the entries of kFields through its typed readers, while pugixml and expat pass each
// name and text to convert, which looks the name up in the same table. A failed parse aborts the
// run instead of being timed. After the loop, report turns the Sink's count and the document size
// into rates. main can keep an IdleThread alive around all the benchmarks.
enum Kind { INT, DBL, BOOL, STR };
struct Field {
    const char* name;
    Kind kind;
};

// The leaf elements of a task file, as a reader of it knows them.
const Field kFields[] = {
    {"major_version", INT}, {"minor_version", INT}, {"release", INT}, {"app_version", INT},
    {"userid", INT}, {"teamid", INT}, {"hostid", INT}, {"app_name", STR}, {"symstore", STR},
    {"acct_mgr_url", STR}, {"team_name", STR}, {"user_name", STR}, {"project_dir", STR},
    {"kovra_dir", STR}, {"authenticator", STR}, {"wu_name", STR}, {"result_name", STR},
    {"shm_key", INT}, {"slot", INT}, {"client_pid", INT}, {"wu_cpu_time", DBL},
    {"starting_elapsed_time", DBL}, {"using_sandbox", BOOL}, {"vm_extensions_disabled", BOOL},
    {"user_total_credit", DBL}, {"user_expavg_credit", DBL}, {"host_total_credit", DBL},
    {"host_expavg_credit", DBL}, {"resource_share_fraction", DBL}, {"checkpoint_period", DBL},
    {"fraction_done_start", DBL}, {"fraction_done_end", DBL}, {"gpu_type", STR},
    {"gpu_device_num", INT}, {"gpu_opencl_dev_index", INT}, {"gpu_usage", DBL}, {"ncpus", DBL},
    {"rsc_fpops_est", DBL}, {"rsc_fpops_bound", DBL}, {"rsc_memory_bound", DBL},
    {"rsc_disk_bound", DBL}, {"computation_deadline", DBL}, {"vbox_window", BOOL},
    {"max_jobs", INT}, {"max_cpus", INT}, {"color_scheme", STR},
    {"timezone", INT}, {"domain_name", STR}, {"ip_addr", STR}, {"host_cpid", STR},
    {"p_ncpus", INT}, {"p_vendor", STR}, {"p_model", STR}, {"p_features", STR},
    {"p_fpops", DBL}, {"p_iops", DBL}, {"p_membw", DBL}, {"p_calculated", DBL},
    {"p_vm_extensions_disabled", BOOL}, {"m_nbytes", DBL}, {"m_cache", DBL}, {"m_swap", DBL},
    {"d_total", DBL}, {"d_free", DBL}, {"os_name", STR}, {"os_version", STR},
    {"virtualbox_version", STR}, {"socks_server_name", STR}, {"socks_server_port", INT},
    {"http_server_name", STR}, {"http_server_port", INT}, {"socks5_user_name", STR},
    {"socks5_user_passwd", STR}, {"http_user_name", STR}, {"http_user_passwd", STR},
    {"no_proxy", STR}, {"source_project", STR}, {"mod_time", DBL},
    {"battery_charge_min_pct", DBL}, {"battery_max_temperature", DBL},
    {"run_on_batteries", BOOL}, {"run_if_user_active", BOOL}, {"run_gpu_if_user_active", BOOL},
    {"suspend_if_no_recent_input", DBL}, {"suspend_cpu_usage", DBL}, {"start_hour", DBL},
    {"end_hour", DBL}, {"net_start_hour", DBL}, {"net_end_hour", DBL},
    {"leave_apps_in_memory", BOOL}, {"confirm_before_connecting", BOOL},
    {"hangup_if_dialed", BOOL}, {"dont_verify_images", BOOL}, {"work_buf_min_days", DBL},
    {"work_buf_additional_days", DBL}, {"max_ncpus_pct", DBL},
    {"cpu_scheduling_period_minutes", DBL}, {"disk_interval", DBL}, {"disk_max_used_gb", DBL},
    {"disk_max_used_pct", DBL}, {"disk_min_free_gb", DBL}, {"vm_max_used_pct", DBL},
    {"ram_max_used_busy_pct", DBL}, {"ram_max_used_idle_pct", DBL}, {"idle_time_to_run", DBL},
    {"max_bytes_sec_up", DBL}, {"max_bytes_sec_down", DBL}, {"cpu_usage_limit", DBL},
    {"daily_xfer_limit_mb", DBL}, {"daily_xfer_period_days", INT},
    {"override_file_present", BOOL}, {"network_wifi_only", BOOL}, {"day_of_week", INT},
};

// Where the values land, so that no reader's work can be optimised away.
struct Sink {
    // sum and count run on over all iterations of a benchmark; report divides count by the
    // iterations. Each string value overwrites the one before it in str.
    double sum = 0;
    long count = 0;
    char str[1024];  // as large as the longest field of a task file (the processor features)
    void take(double v) {
        sum += v;
        count++;
    }
};

// A linear search, so the cost depends on the position in kFields. Null means an element that is
// not in the table, which convert ignores.
const Field* find_field(const char* name) {
    for (const Field& f : kFields) {
        if (!strcmp(f.name, name)) return &f;
    }
    return nullptr;
}

std::string task_file_path() { return std::string(BENCH_DATA_DIR) + "/init_data.xml"; }

// A file that cannot be opened gives an empty string here, and the pugixml and expat benchmarks
// then abort on the empty document.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The pull parser used as every reader in the system uses it: a loop over
// get_tag, trying the typed readers one after another by element name.
void pull_read(MIOFILE& mf, Sink& sink) {
    XML_PARSER xp(&mf);
    if (!xp.parse_start("app_init_data")) abort();
    // A true result from get_tag ends the loop and leads to the abort below; the normal way out is
    // the return at the root's end tag.
    while (!xp.get_tag()) {
        if (!xp.current_is_tag) continue;
        if (!strcmp(xp.current, "/app_init_data")) return;
        int i;
        double d;
        bool b;
        bool done = false;
        // Entries are tried in table order until one takes the element, so a name late in the
        // table costs more failed attempts. A tag that no entry takes, such as that of an
        // enclosing section, is passed over and the loop goes on to what follows it.
        for (const Field& f : kFields) {
            switch (f.kind) {
            case INT:
                if ((done = xp.parse_int(f.name, i))) sink.take(i);
                break;
            case DBL:
                if ((done = xp.parse_double(f.name, d))) sink.take(d);
                break;
            case BOOL:
                if ((done = xp.parse_bool(f.name, b))) sink.take(b);
                break;
            case STR:
                if ((done = xp.parse_str(f.name, sink.str, sizeof(sink.str)))) sink.take(1);
                break;
            }
            // The breaks inside the switch leave only the switch; this one ends the search through
            // the table.
            if (done) break;
        }
    }
    abort();  // the file is complete; a missing end tag means the parser is broken
}

void convert(const char* name, const char* text, Sink& sink) {
    const Field* f = find_field(name);
    if (!f) return;
    switch (f->kind) {
    case INT:
    case BOOL:
        // Empty text converts to 0 and is still counted as a field. Base 0 reads 0x10 as 16.
        sink.take(strtol(text, nullptr, 0));
        break;
    case DBL:
        sink.take(strtod(text, nullptr));
        break;
    case STR:
        snprintf(sink.str, sizeof(sink.str), "%s", text);
        // A string adds 1 to the sum, as in pull_read, so that it is counted like the numeric
        // fields.
        sink.take(1);
        break;
    }
}

void pugi_walk(const pugi::xml_node& node, Sink& sink) {
    for (pugi::xml_node child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        // An element whose first child is an element is taken as a section and walked; otherwise
        // it is a leaf. This works on indented files because pugixml by default drops text nodes
        // made only of whitespace, which would otherwise come first.
        if (child.first_child() && child.first_child().type() == pugi::node_element) {
            pugi_walk(child, sink);
        } else {
            convert(child.name(), child.child_value(), sink);
        }
    }
}

struct ExpatState {
    Sink* sink;
    // Expat may deliver the text of one element in several pieces, so they are gathered here until
    // the end tag.
    std::string text;
};

void XMLCALL expat_start(void* data, const XML_Char*, const XML_Char**) {
    // Drops the whitespace gathered between the parent's start tag and this one.
    static_cast<ExpatState*>(data)->text.clear();
}
void XMLCALL expat_chars(void* data, const XML_Char* s, int len) {
    // Expat's text is not zero-terminated, so the length must be passed on.
    static_cast<ExpatState*>(data)->text.append(s, len);
}
void XMLCALL expat_end(void* data, const XML_Char* name) {
    ExpatState* st = static_cast<ExpatState*>(data);
    // This runs for enclosing elements too; the root's name is not in kFields, so convert drops
    // it.
    convert(name, st->text.c_str(), *st->sink);
    st->text.clear();
}

// With last set, expat also checks that the document is complete, so a truncated file fails here.
void expat_read(const char* buf, size_t len, bool last, XML_Parser p) {
    if (XML_Parse(p, buf, static_cast<int>(len), last) == XML_STATUS_ERROR) abort();
}

// The parser keeps a pointer to st, which must outlive it. The caller releases the parser with
// XML_ParserFree.
XML_Parser new_expat(ExpatState& st) {
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetUserData(p, &st);
    XML_SetElementHandler(p, expat_start, expat_end);
    XML_SetCharacterDataHandler(p, expat_chars);
    return p;
}

void report(benchmark::State& state, const Sink& sink, size_t bytes) {
    state.SetItemsProcessed(state.iterations());  // documents
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    // Gives the fields converted per document: 300 fields over 3 iterations show as 100. Different
    // figures between parsers would mean that they did not do the same work.
    state.counters["fields"] = static_cast<double>(sink.count) / state.iterations();
}

void BM_PullParser_Memory(benchmark::State& state) {
    std::string doc = read_all(task_file_path());
    Sink sink;
    for (auto _ : state) {
        MIOFILE mf;
        mf.init_buf_read(doc.c_str());
        pull_read(mf, sink);
    }
    report(state, sink, doc.size());
}

void BM_Pugixml_Memory(benchmark::State& state) {
    std::string doc = read_all(task_file_path());
    Sink sink;
    for (auto _ : state) {
        pugi::xml_document d;
        // load_buffer parses a private copy, so doc is unchanged for the next iteration; the
        // copying is part of the measured time.
        if (!d.load_buffer(doc.data(), doc.size())) abort();
        pugi_walk(d, sink);
    }
    report(state, sink, doc.size());
}

void BM_Expat_Memory(benchmark::State& state) {
    std::string doc = read_all(task_file_path());
    Sink sink;
    ExpatState st{&sink, {}};
    for (auto _ : state) {
        // An expat parser handles one document, so each iteration creates a new one, and the time
        // includes creating and freeing it.
        XML_Parser p = new_expat(st);
        expat_read(doc.data(), doc.size(), true, p);
        XML_ParserFree(p);
    }
    report(state, sink, doc.size());
}

void BM_PullParser_File(benchmark::State& state) {
    std::string path = task_file_path();
    Sink sink;
    for (auto _ : state) {
        // Opening and closing the file are inside the timed loop, as they are for the other two
        // file benchmarks.
        FILE* f = fopen(path.c_str(), "r");
        if (!f) abort();
        MIOFILE mf;
        mf.init_file(f);
        pull_read(mf, sink);
        fclose(f);
    }
    report(state, sink, read_all(path).size());
}

void BM_Pugixml_File(benchmark::State& state) {
    std::string path = task_file_path();
    Sink sink;
    for (auto _ : state) {
        pugi::xml_document d;
        if (!d.load_file(path.c_str())) abort();
        pugi_walk(d, sink);
    }
    report(state, sink, read_all(path).size());
}

void BM_Expat_File(benchmark::State& state) {
    std::string path = task_file_path();
    Sink sink;
    ExpatState st{&sink, {}};
    char buf[8192];
    for (auto _ : state) {
        FILE* f = fopen(path.c_str(), "r");
        if (!f) abort();
        XML_Parser p = new_expat(st);
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0) expat_read(buf, n, false, p);
        // The reading loop cannot tell which block is the last, so an empty final call tells expat
        // that the document is over.
        expat_read(buf, 0, true, p);
        XML_ParserFree(p);
        fclose(f);
    }
    report(state, sink, read_all(path).size());
}

BENCHMARK(BM_PullParser_Memory);
BENCHMARK(BM_Pugixml_Memory);
BENCHMARK(BM_Expat_Memory);
BENCHMARK(BM_PullParser_File);
BENCHMARK(BM_Pugixml_File);
BENCHMARK(BM_Expat_File);

// A thread that only waits, as the runtime's timer thread mostly does.
struct IdleThread {
    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
    std::thread t;
    // The thread starts in the constructor's body, when the mutex, the condition variable and the
    // flag it uses already exist.
    IdleThread() {
        t = std::thread([this] {
            std::unique_lock<std::mutex> lock(m);
            // The predicate covers spurious wakeups and a stop that was set before the thread
            // began to wait.
            cv.wait(lock, [this] { return stop; });
        });
    }
    ~IdleThread() {
        {
            // Setting stop under the mutex keeps the thread from testing it just before the change
            // and then missing the notification.
            std::lock_guard<std::mutex> lock(m);
            stop = true;
        }
        cv.notify_all();
        // The thread must have ended before the members it uses are destroyed; a std::thread
        // destroyed while joinable would also terminate the process.
        t.join();
    }
};

}  // namespace

int main(int argc, char** argv) {
    const char* second = getenv("VMKARTA_BENCH_SECOND_THREAD");
    // Only the exact value 1 starts the thread. It is created before the benchmarks and deleted
    // after them, so it lives through every measurement; deleting a null pointer does nothing.
    IdleThread* idle = (second && !strcmp(second, "1")) ? new IdleThread : nullptr;
    benchmark::AddCustomContext("second_thread", idle ? "yes" : "no");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete idle;
    return 0;
}
