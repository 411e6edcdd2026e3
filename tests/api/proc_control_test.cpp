// Process trees: the listing read from a fabricated process file system (for
// exact values and corrupt links), and real trees of child processes for CPU
// time, stopping, continuing and terminating.

#include "fake_clock.h"
#include "proc_control.h"
#include "str_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>

#include <io.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_paths.h"
#include "child_process.h"
#include "error_numbers.h"
#include "scratch_dir.h"
#ifdef _WIN32
#include "windows_text.h"
#endif

namespace {

// Windows' listing is a Toolhelp snapshot, with no directory of files to fabricate.
#ifndef _WIN32
long ticks_per_second() { return sysconf(_SC_CLK_TCK); }

// One process of a fabricated listing; CPU time in clock ticks (user and system).
struct FAKE_PROC {
    int pid;
    int ppid;
    const char* comm;
    unsigned long utime, stime;
    unsigned long vsize;
    long rss_pages;
    unsigned long majflt;
};

void sleep_nothing(double) {}

// A fabricated process file system in a temporary directory, installed as
// the listing's source for the test's duration.
class FakeProcTest : public ::testing::Test {
protected:
    SCRATCH_DIR scratch{"proc_control"};
    std::string proc;
    std::string branding;
    PROC_CONTROL_SEAMS saved;
    FAKE_CLOCK quiet_clock;  // the tree's waits take no time
    KOVRA_CLOCK* saved_clock = nullptr;

    void SetUp() override {
        ASSERT_TRUE(scratch.ok());
        proc = scratch.path("proc");
        branding = scratch.path("Branding");
        mkdir(proc.c_str(), 0777);
        saved = set_proc_control_seams({proc.c_str(), branding.c_str()});
        saved_clock = set_kovra_clock(&quiet_clock);
    }
    void TearDown() override {
        set_proc_control_seams(saved);
        set_kovra_clock(saved_clock);
    }

    void write_stat(int pid, const std::string& line) {
        std::string d = proc + "/" + std::to_string(pid);
        mkdir(d.c_str(), 0777);
        std::ofstream(d + "/stat") << line;
    }
    void add(const FAKE_PROC& p) {
        char line[512];
        snprintf(line, sizeof(line),
                 "%d (%s) S %d %d %d 0 -1 4194304 120 0 %lu 0 %lu %lu 0 0 20 0 1 0 5000 %lu %ld "
                 "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n",
                 p.pid, p.comm, p.ppid, p.pid, p.pid, p.majflt, p.utime, p.stime, p.vsize,
                 p.rss_pages);
        write_stat(p.pid, line);
    }
    void add_all(const std::vector<FAKE_PROC>& procs) {
        for (auto& p : procs) add(p);
    }
};

TEST_F(FakeProcTest, ReadsTheSevenValuesOfEachProcess) {
    long tick = ticks_per_second();
    long page = sysconf(_SC_PAGESIZE);
    add({10, 1, "VBoxHeadless", 3 * (unsigned long)tick / 2, (unsigned long)tick / 2, 81920000,
         250, 7});
    // A command may hold blanks and parentheses; it ends at the last one.
    add({11, 10, "odd) (name", 0, 0, 4096, 1, 0});

    PROC_TABLE pt;
    ASSERT_EQ(0, procinfo_setup(pt));
    ASSERT_EQ(2u, pt.size());
    const PROCINFO& p = pt.at(10);
    EXPECT_EQ(10, p.pid);
    EXPECT_EQ(1, p.parent_pid);
    EXPECT_STREQ("VBoxHeadless", p.command);
    EXPECT_DOUBLE_EQ(2.0, p.user_cpu);  // user and system ticks together
    EXPECT_DOUBLE_EQ(0.0, p.system_cpu);
    EXPECT_DOUBLE_EQ(81920000.0, p.virtual_size);
    EXPECT_DOUBLE_EQ(250.0 * page, p.resident_size);
    EXPECT_EQ(7ul, p.page_ins);
    EXPECT_FALSE(p.is_client_process);
    EXPECT_FALSE(p.skip_in_totals);
    EXPECT_FALSE(p.visited);
    EXPECT_EQ(std::vector<int>{11}, p.children);
    EXPECT_STREQ("odd) (name", pt.at(11).command);
}

TEST_F(FakeProcTest, PassesOverEntriesThatAreNotProcesses) {
    add({20, 1, "good", 1, 1, 4096, 1, 0});
    write_stat(21, "21 (short) S 1 2 3\n");  // too few fields
    write_stat(22, "");                      // gone between scan and read
    mkdir((proc + "/23").c_str(), 0777);     // no stat file at all
    mkdir((proc + "/self").c_str(), 0777);
    std::ofstream(proc + "/uptime") << "1.0 2.0\n";

    PROC_TABLE pt;
    ASSERT_EQ(0, procinfo_setup(pt));
    ASSERT_EQ(1u, pt.size());
    EXPECT_EQ(1u, pt.count(20));
}

TEST_F(FakeProcTest, MarksTheClientAndTheCallerAsClientProcesses) {
    std::ofstream(branding) << "BrandId=2\n";
    set_proc_control_seams({proc.c_str(), branding.c_str()});
    FUNCTION_CLOCK test_clock(dtime, sleep_nothing);
    SCOPED_CLOCK use_clock(&test_clock);
    int self = getpid();
    add_all({
        {self, 1, "anything", 0, 0, 0, 0, 0},
        {30, 1, "kovra_client", 0, 0, 0, 0, 0},
        {31, 1, "KoVrAmgr", 0, 0, 0, 0, 0},
        {32, 1, "ScreenSaverEngine", 0, 0, 0, 0, 0},
        {33, 1, "scienceshare", 0, 0, 0, 0, 0},
        {34, 1, "helpcompute", 0, 0, 0, 0, 0},
        {35, 1, "bash", 0, 0, 0, 0, 0},
    });
    PROC_TABLE pt;
    ASSERT_EQ(0, procinfo_setup(pt));
    std::map<int, bool> want = {{self, true}, {30, true}, {31, true},  {32, true},
                                {33, true},   {34, false}, {35, false}};
    for (auto& [pid, client] : want) {
        EXPECT_EQ(client, pt.at(pid).is_client_process) << pt.at(pid).command;
    }
}

TEST_F(FakeProcTest, TreeCpuTimeSumsAProcessAndItsDescendants) {
    unsigned long t = ticks_per_second();
    // P -> Q -> R with 1, 2 and 3 s, and an unrelated process of 10 s.
    add_all({
        {100, 1, "P", t, 0, 0, 0, 0},
        {101, 100, "Q", t, t, 0, 0, 0},
        {102, 101, "R", 2 * t, t, 0, 0, 0},
        {103, 1, "other", 10 * t, 0, 0, 0, 0},
    });
    struct {
        int pid;
        double want;
    } cases[] = {{100, 6}, {101, 5}, {102, 3}, {103, 10}, {999, 0}};
    for (auto& c : cases) EXPECT_DOUBLE_EQ(c.want, process_tree_cpu_time(c.pid)) << c.pid;
}

TEST_F(FakeProcTest, DescendantsComeInDepthFirstPreOrder) {
    add_all({
        {200, 1, "P", 0, 0, 0, 0, 0},
        {201, 200, "Q", 0, 0, 0, 0, 0},
        {202, 200, "S", 0, 0, 0, 0, 0},
        {203, 201, "R", 0, 0, 0, 0, 0},
        {204, 1, "other", 0, 0, 0, 0, 0},
    });
    std::vector<int> out = {42};
    get_descendants(200, out);
    EXPECT_EQ((std::vector<int>{201, 203, 202}), out);
    get_descendants(203, out);
    EXPECT_TRUE(out.empty());
    get_descendants(999, out);
    EXPECT_TRUE(out.empty());
}

TEST_F(FakeProcTest, ACycleOfParentLinksEndsTheWalk) {
    unsigned long t = ticks_per_second();
    add_all({
        {300, 301, "A", t, 0, 0, 0, 0},
        {301, 300, "B", 2 * t, 0, 0, 0, 0},
    });
    EXPECT_DOUBLE_EQ(3.0, process_tree_cpu_time(300));
    std::vector<int> out;
    get_descendants(300, out);
    EXPECT_EQ(std::vector<int>{301}, out);
}

TEST_F(FakeProcTest, AnUnreadableListingGivesNothing) {
    std::string missing = scratch.path("missing");
    set_proc_control_seams({missing.c_str(), branding.c_str()});
    FUNCTION_CLOCK test_clock(dtime, sleep_nothing);
    SCOPED_CLOCK use_clock(&test_clock);
    PROC_TABLE pt;
    EXPECT_EQ(ERR_FOPEN, procinfo_setup(pt));
    EXPECT_TRUE(pt.empty());
    EXPECT_EQ(0.0, process_tree_cpu_time(getpid()));
    std::vector<int> out = {1};
    get_descendants(getpid(), out);
    EXPECT_TRUE(out.empty());
}
#endif

#ifdef _WIN32
// The snapshot gives no parent for a test program that wine started, so the
// links are checked on real trees below.
TEST(ProcListing, TheSystemListingHoldsTheCaller) {
    PROC_TABLE pt;
    ASSERT_EQ(0, procinfo_setup(pt));
    int self_pid = static_cast<int>(GetCurrentProcessId());
    ASSERT_EQ(1u, pt.count(self_pid));
    const PROCINFO& self = pt.at(self_pid);
    EXPECT_STREQ("proc_control_test", self.command);  // without ".exe"
    EXPECT_TRUE(self.is_client_process);
    EXPECT_GT(self.virtual_size, 0);
    EXPECT_GT(self.resident_size, 0);
    EXPECT_GT(self.user_cpu, 0) << "the caller's own times are kept";
}
#else
TEST(ProcListing, TheSystemListingHoldsTheCaller) {
    PROC_TABLE pt;
    ASSERT_EQ(0, procinfo_setup(pt));
    ASSERT_EQ(1u, pt.count(getpid()));
    const PROCINFO& self = pt.at(getpid());
    EXPECT_EQ(getppid(), self.parent_pid);
    EXPECT_EQ(std::string(program_invocation_short_name).substr(0, 15), self.command);
    EXPECT_TRUE(self.is_client_process);
    EXPECT_GT(self.virtual_size, 0);
    EXPECT_GT(self.resident_size, 0);
    ASSERT_EQ(1u, pt.count(getppid()));
    const auto& siblings = pt.at(getppid()).children;
    EXPECT_NE(siblings.end(), std::find(siblings.begin(), siblings.end(), getpid()));
}
#endif

PROCINFO entry(int pid, int ppid, const char* command, double cpu, double vsize, double rss) {
    PROCINFO p;
    p.pid = pid;
    p.parent_pid = ppid;
    snprintf(p.command, sizeof(p.command), "%s", command);
    p.user_cpu = cpu;
    p.virtual_size = vsize;
    p.resident_size = rss;
    return p;
}

PROC_TABLE table_of(const std::vector<PROCINFO>& procs) {
    PROC_TABLE pt;
    for (auto& p : procs) pt.emplace(p.pid, p);
    find_children(pt);
    return pt;
}

TEST(ProcTotals, RootsAddUpSizesAndDescendantsCountByTheLargest) {
    PROC_TABLE pt = table_of({
        entry(1, 0, "init", 50, 1000, 100),
        entry(10, 1, "task", 1, 100, 10),
        entry(11, 10, "vm", 2, 500, 40),
        entry(12, 10, "helper", 3, 300, 70),
        entry(20, 1, "extra", 4, 200, 20),
        entry(30, 1, "graphics", 8, 50, 5),
    });
    PROCINFO total;
    total.pid = 10;
    std::vector<int> extra = {20};
    procinfo_app(total, &extra, pt, "graphics");
    EXPECT_DOUBLE_EQ(10.0, total.user_cpu);        // 1 + 2 + 3 + 4
    // In id order: the task's 100 is raised to its largest child's 500, then
    // the extra root's 200 is added on top.
    EXPECT_DOUBLE_EQ(700.0, total.virtual_size);
    EXPECT_DOUBLE_EQ(90.0, total.resident_size);   // max(10, 40, 70) + 20
    for (int pid : {10, 11, 12, 20, 30}) EXPECT_TRUE(pt.at(pid).is_client_process) << pid;
    EXPECT_FALSE(pt.at(1).is_client_process);
    EXPECT_FALSE(pt.at(30).visited);  // named by command only: not counted

    PROCINFO other;
    other.pid = 77;
    other.children = {1};
    procinfo_non_kovra(other, pt);
    EXPECT_EQ(0, other.pid);
    EXPECT_TRUE(other.children.empty());
    EXPECT_DOUBLE_EQ(50.0, other.user_cpu);  // only init is outside the task
}

TEST(ProcTotals, NonKovraTotalLeavesOutClientSkippedAndHypervisorServices) {
    PROC_TABLE pt = table_of({
        entry(1, 0, "init", 1, 10, 1),
        entry(2, 1, "VBoxSVC", 2, 20, 2),
        entry(3, 1, "VBoxXPCOMIPCD", 4, 40, 4),
        entry(4, 1, "kovra", 8, 80, 8),
        entry(5, 1, "skipped", 16, 160, 16),
        entry(6, 1, "bash", 32, 320, 32),
    });
    pt.at(4).is_client_process = true;
    pt.at(5).skip_in_totals = true;
    PROCINFO total;
    procinfo_non_kovra(total, pt);
    EXPECT_DOUBLE_EQ(33.0, total.user_cpu);
    EXPECT_DOUBLE_EQ(330.0, total.virtual_size);
    EXPECT_DOUBLE_EQ(33.0, total.resident_size);
}

TEST(ProcPriority, LevelsMapToNiceness) {
    struct {
        int level, nice;
    } cases[] = {{0, 0}, {1, 19}, {2, 10}, {3, 0}, {4, -10}, {5, -16}, {6, 0}, {-1, 0}};
    for (auto& c : cases) EXPECT_EQ(c.nice, process_priority_value(c.level)) << c.level;
}

#ifdef _WIN32
// Niceness as Windows' priority classes, on this process.
TEST(ProcPriority, NicenessSetsThePriorityClass) {
    struct {
        int nice;
        DWORD priority_class;
    } cases[] = {{19, IDLE_PRIORITY_CLASS},          {25, IDLE_PRIORITY_CLASS},
                 {10, BELOW_NORMAL_PRIORITY_CLASS},  {1, BELOW_NORMAL_PRIORITY_CLASS},
                 {0, NORMAL_PRIORITY_CLASS},         {-10, ABOVE_NORMAL_PRIORITY_CLASS},
                 {-16, HIGH_PRIORITY_CLASS}};
    int self = static_cast<int>(GetCurrentProcessId());
    for (auto& c : cases) {
        EXPECT_EQ(0, set_process_priority(self, c.nice)) << c.nice;
        EXPECT_EQ(c.priority_class, GetPriorityClass(GetCurrentProcess())) << c.nice;
    }
    set_process_priority(self, 0);
}
#else
// In a child, since a raised niceness cannot be lowered again.
TEST(ProcPriority, NicenessIsSetOnTheProcess) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (set_process_priority(getpid(), 10) != 0) _exit(1);
        errno = 0;
        int nice = getpriority(PRIO_PROCESS, 0);
        _exit(nice == 10 && errno == 0 ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
#endif

TEST(ProcSignals, RefusesToSignalProcessGroups) {
    EXPECT_EQ(-1, suspend_or_resume_process(0, false));
    EXPECT_EQ(-1, suspend_or_resume_process(-1, false));
}

// ---- Real process trees ----

// Waits (10 s at most) until pred(state of pid) holds.
template <class Pred>
bool wait_for_state(int pid, Pred pred) {
    for (int i = 0; i < 10000; i++) {
        if (pred(kovra_test::process_state(pid))) return true;
        timespec ts = {0, 1000000};
        nanosleep(&ts, nullptr);
    }
    return pred(kovra_test::process_state(pid));
}

struct TREE_PROC {
    int pid, ppid;
    double cpu;  // exact CPU seconds when it reported
};

// A tree of processes below the test, made by proc_tree_helper.
class ProcTreeTest : public ::testing::Test {
protected:
    int root = -1;
    FILE* from_root = nullptr;
    FILE* to_root = nullptr;
    std::vector<TREE_PROC> procs;  // root first
    PROC_CONTROL_SEAMS saved;

    void SetUp() override {
        saved = set_proc_control_seams({});
        set_proc_control_seams(saved);
    }

#ifdef _WIN32
    HANDLE root_process = nullptr;

    // The helper with pipes to its standard streams, as FILE streams.
    void start(int fanout, int depth, int burn_ms, bool = false) {
        std::vector<std::string> argv = {helper_path("proc_tree_helper"), std::to_string(fanout),
                                         std::to_string(depth), std::to_string(burn_ms)};
        PROCESS_INFORMATION pi;
        HANDLE in_write, out_read;
        ASSERT_TRUE(kovra_test::start_with_pipes(argv, "", pi, in_write, out_read));
        root_process = pi.hProcess;
        root = static_cast<int>(pi.dwProcessId);
        to_root = _fdopen(_open_osfhandle(reinterpret_cast<intptr_t>(in_write), 0), "w");
        from_root = _fdopen(_open_osfhandle(reinterpret_cast<intptr_t>(out_read), _O_RDONLY), "r");
#else
    void start(int fanout, int depth, int burn_ms, bool ignore_term = false) {
        std::string path = helper_path("proc_tree_helper");
        int in[2], out[2];
        ASSERT_EQ(0, pipe(in));
        ASSERT_EQ(0, pipe(out));
        root = fork();
        ASSERT_GE(root, 0);
        if (root == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]); close(in[1]); close(out[0]); close(out[1]);
            std::string f = std::to_string(fanout), d = std::to_string(depth),
                        b = std::to_string(burn_ms);
            execl(path.c_str(), path.c_str(), f.c_str(), d.c_str(), b.c_str(),
                  ignore_term ? "ignore_term" : nullptr, (char*)nullptr);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_root = fdopen(in[1], "w");
        from_root = fdopen(out[0], "r");
#endif
        ASSERT_EQ("ready", read_line());
        for (std::string l = read_line(); l != "end"; l = read_line()) {
            ASSERT_FALSE(l.empty()) << "the helper ended early";
            TREE_PROC p;
            ASSERT_EQ(3, sscanf(l.c_str(), "%d %d %lf", &p.pid, &p.ppid, &p.cpu));
            procs.push_back(p);
        }
        ASSERT_EQ(root, procs.at(0).pid);
    }
    std::string read_line() {
        char buf[4096];
        if (!fgets(buf, sizeof(buf), from_root)) return "";
        std::string s(buf);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    std::string ask(const char* cmd) {
        fprintf(to_root, "%s\n", cmd);
        fflush(to_root);
        return read_line();
    }
    // The reported CPU time of pid's subtree.
    double subtree_cpu(int pid) {
        double sum = 0;
        for (auto& p : procs) {
            for (int a = p.pid; a > 0;) {
                if (a == pid) {
                    sum += p.cpu;
                    break;
                }
                auto it = std::find_if(procs.begin(), procs.end(),
                                       [&](const TREE_PROC& q) { return q.pid == a; });
                a = it == procs.end() ? 0 : it->ppid;
            }
        }
        return sum;
    }
    void TearDown() override {
        set_proc_control_seams(saved);
        if (to_root) fclose(to_root);
        if (from_root) fclose(from_root);
#ifdef _WIN32
        // Windows does not end a process's children with it: each goes on its own.
        for (auto& p : procs) {
            HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(p.pid));
            if (h) {
                TerminateProcess(h, 1);
                CloseHandle(h);
            }
        }
        if (root_process) {
            TerminateProcess(root_process, 1);
            WaitForSingleObject(root_process, INFINITE);
            CloseHandle(root_process);
        }
#else
        if (root > 0) {
            // The descendants die with their parents.
            kill(root, SIGKILL);
            waitpid(root, nullptr, 0);
        }
#endif
    }
};

TEST_F(ProcTreeTest, CpuTimeOfARealTree) {
#ifdef _WIN32
    GTEST_SKIP() << "wine does not keep the CPU time of other processes (GetProcessTimes answers 0)";
#else
    start(3, 2, 40);  // the root, 3 children and 9 grandchildren, 40 ms each
    ASSERT_EQ(13u, procs.size());
    double tick = 1.0 / ticks_per_second();
    auto first_child = std::find_if(procs.begin(), procs.end(),
                                    [&](const TREE_PROC& p) { return p.ppid == root; });
    ASSERT_NE(procs.end(), first_child);
    int child = first_child->pid;
    struct {
        int pid;
        size_t members;
    } cases[] = {{root, 13}, {child, 4}};
    for (auto& c : cases) {
        double want = subtree_cpu(c.pid);
        double got = process_tree_cpu_time(c.pid);
        // The listing counts whole clock ticks of user and of system time per
        // process; the processes keep running a little after they reported.
        EXPECT_GE(got, want - 2 * c.members * tick - 1e-6) << c.pid;
        EXPECT_LE(got, want + 0.5) << c.pid;
    }
    EXPECT_GE(process_tree_cpu_time(root), 13 * (0.040 - 2 * tick));
#endif
}

TEST_F(ProcTreeTest, DescendantsOfARealTree) {
    start(2, 3, 0);  // 2 + 4 + 8 descendants
    std::vector<int> got;
    get_descendants(root, got);
    std::set<int> want;
    for (auto& p : procs) {
        if (p.pid != root) want.insert(p.pid);
    }
    EXPECT_EQ(want, std::set<int>(got.begin(), got.end()));
    EXPECT_EQ(want.size(), got.size());
    // Pre-order: every process comes after its parent.
    std::map<int, size_t> pos;
    for (size_t i = 0; i < got.size(); i++) pos[got[i]] = i;
    for (auto& p : procs) {
        if (p.ppid != root && p.pid != root) {
            EXPECT_LT(pos.at(p.ppid), pos.at(p.pid));
        }
    }
}

TEST_F(ProcTreeTest, SuspendAndResumeDescendants) {
    start(2, 2, 0);
    suspend_or_resume_descendants(false);
    for (auto& p : procs) {
        EXPECT_TRUE(wait_for_state(p.pid, [](char s) { return s == 'T'; })) << p.pid;
    }
    suspend_or_resume_descendants(true);
    for (auto& p : procs) {
        EXPECT_TRUE(wait_for_state(p.pid, [](char s) { return s != 'T'; })) << p.pid;
    }
    // The continued root still answers.
    EXPECT_EQ("unknown", ask("ping"));
}

int sleeps = 0;
void count_sleep(double) { sleeps++; }

#ifdef _WIN32
// Waits (10 s at most) until every process of the tree has ended.
bool all_ended(const std::vector<TREE_PROC>& procs) {
    for (auto& p : procs) {
        if (!wait_for_state(p.pid, [](char s) { return s == 0 || s == 'Z'; })) return false;
    }
    return true;
}

// On Windows SIGTERM is TerminateProcess, which nothing ignores: every
// descendant, the root too, ends at once, and nothing is waited for.
TEST_F(ProcTreeTest, KillDescendantsWithPidZeroSignalsAllAtOnce) {
    start(2, 2, 0);
    sleeps = 0;
    FUNCTION_CLOCK test_clock(dtime, count_sleep);
    SCOPED_CLOCK use_clock(&test_clock);
    kill_descendants(0);
    EXPECT_EQ(0, sleeps);
    EXPECT_TRUE(all_ended(procs));
    DWORD code = 0;
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(root_process, 10000));
    GetExitCodeProcess(root_process, &code);
    EXPECT_EQ(143u, code);  // as a shell reports a process that SIGTERM ended
}

// Windows does not end a process's children with it: they stay up after
// the process itself has ended, the ten seconds are waited out, and the
// descendants found at the start are ended then.
TEST_F(ProcTreeTest, KillDescendantsTerminatesAllWhenTheProcessStaysUp) {
    start(2, 2, 0);
    sleeps = 0;
    FUNCTION_CLOCK test_clock(dtime, count_sleep);
    SCOPED_CLOCK use_clock(&test_clock);
    kill_descendants(root);
    EXPECT_EQ(10, sleeps);
    EXPECT_TRUE(all_ended(procs));
}

int watched_pid = 0;
// Waits until the watched process has ended, instead of a fixed second.
void sleep_until_watched_ends(double) {
    sleeps++;
    wait_for_state(watched_pid, [](char s) { return s == 0 || s == 'Z'; });
}

// A process without children of its own: the wait ends once it has.
TEST_F(ProcTreeTest, KillDescendantsReturnsOnceItsChildHasEnded) {
    start(0, 1, 0);
    sleeps = 0;
    watched_pid = root;
    FUNCTION_CLOCK test_clock(dtime, sleep_until_watched_ends);
    SCOPED_CLOCK use_clock(&test_clock);
    kill_descendants(root);
    EXPECT_LE(sleeps, 2);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(root_process, 0));
}
#else
TEST_F(ProcTreeTest, KillDescendantsWithPidZeroSignalsAllAtOnce) {
    start(2, 2, 0, true);  // the root ignores SIGTERM and collects the others' notes
    sleeps = 0;
    set_proc_control_seams({"/proc", saved.branding_path});
    FUNCTION_CLOCK test_clock(dtime, count_sleep);
    SCOPED_CLOCK use_clock(&test_clock);
    kill_descendants(0);
    EXPECT_EQ(0, sleeps);
    EXPECT_EQ("terms 6", ask("terms"));
}

TEST_F(ProcTreeTest, KillDescendantsTerminatesAllWhenTheProcessStaysUp) {
    start(2, 2, 0, true);
    sleeps = 0;
    set_proc_control_seams({"/proc", saved.branding_path});
    FUNCTION_CLOCK test_clock(dtime, count_sleep);
    SCOPED_CLOCK use_clock(&test_clock);
    kill_descendants(root);
    EXPECT_EQ(10, sleeps);
    EXPECT_EQ("terms 6", ask("terms"));
}

int watched_pid = 0;
// Waits until the watched process has ended, instead of a fixed second.
void sleep_until_watched_ends(double) {
    sleeps++;
    wait_for_state(watched_pid, [](char s) { return s == 0 || s == 'Z'; });
}

TEST_F(ProcTreeTest, KillDescendantsReturnsOnceItsChildHasEnded) {
    start(2, 1, 0);
    sleeps = 0;
    watched_pid = root;
    set_proc_control_seams({"/proc", saved.branding_path});
    FUNCTION_CLOCK test_clock(dtime, sleep_until_watched_ends);
    SCOPED_CLOCK use_clock(&test_clock);
    kill_descendants(root);
    EXPECT_GE(sleeps, 1);
    EXPECT_LE(sleeps, 2);
    // The wait reaped the child.
    EXPECT_EQ(-1, waitpid(root, nullptr, WNOHANG));
    root = -1;
}
#endif

}  // namespace
