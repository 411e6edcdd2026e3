// Process-tree CPU time over a few hundred live processes: the runtime's
// reading of /proc, against running the system's ps for the same listing
// (what a listing through a pipe to ps costs per call).
//
// The benchmark forks a tree of sleeping children (20 children with 14
// children each: 300 processes) below itself, measures, and kills them.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "proc_control.h"

namespace {

const int kChildren = 20;
const int kGrandchildren = 14;

std::vector<pid_t> children;

// Forks a child that dies with its parent and sleeps; `make` runs in it first.
pid_t fork_sleeper(void (*make)()) {
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    if (make) make();
    for (;;) pause();
}

void make_grandchildren() {
    for (int i = 0; i < kGrandchildren; i++) fork_sleeper(nullptr);
}

bool start_tree() {
    for (int i = 0; i < kChildren; i++) {
        pid_t pid = fork_sleeper(make_grandchildren);
        if (pid < 0) return false;
        children.push_back(pid);
    }
    // Wait until the whole tree is listed.
    std::vector<int> out;
    for (int tries = 0; tries < 1000; tries++) {
        get_descendants(getpid(), out);
        if (out.size() >= static_cast<size_t>(kChildren * (kGrandchildren + 1))) return true;
        usleep(10000);
    }
    return false;
}

void stop_tree() {
    for (pid_t pid : children) kill(pid, SIGKILL);
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
}

void BM_ProcessTreeCpuTime(benchmark::State& state) {
    int self = getpid();
    for (auto _ : state) benchmark::DoNotOptimize(process_tree_cpu_time(self));
}
BENCHMARK(BM_ProcessTreeCpuTime)->Unit(benchmark::kMicrosecond);

void BM_GetDescendants(benchmark::State& state) {
    std::vector<int> out;
    int self = getpid();
    for (auto _ : state) {
        get_descendants(self, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_GetDescendants)->Unit(benchmark::kMicrosecond);

// The same seven values per process, read from ps through a pipe.
void BM_PsListing(benchmark::State& state) {
    char line[512];
    for (auto _ : state) {
        FILE* f = popen("env -i ps -e -o pid=,ppid=,rss=,vsz=,maj_flt=,time=,comm=", "r");
        if (!f) {
            state.SkipWithError("ps could not be run");
            break;
        }
        int lines = 0;
        while (fgets(line, sizeof(line), f)) lines++;
        pclose(f);
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(BM_PsListing)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!start_tree()) {
        fprintf(stderr, "could not start the process tree\n");
        stop_tree();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stop_tree();
    return 0;
}
