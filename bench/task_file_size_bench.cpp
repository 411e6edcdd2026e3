// Reading a task file whose project preferences make it large: the realistic
// task file of data/init_data.xml with its preferences grown to 2, 8 and
// 32 MB of short lines, read from a file by parse_init_data_file as the
// runtime reads it. The time per megabyte must stay flat as the file grows
// (a 32 MB file in well under a second).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "app_ipc.h"

namespace {

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The realistic task file with `megabytes` MB of preference lines added in
// front of its own preferences' closing tag.
std::string grown_task_file(int megabytes) {
    std::string text = read_all(std::string(BENCH_DATA_DIR) + "/init_data.xml");
    size_t at = text.find("</project_preferences>");
    if (at == std::string::npos) abort();
    const std::string line = "<setting name=\"option\">a project's value of some length</setting>\n";
    std::string grown;
    size_t want = size_t(megabytes) << 20;
    grown.reserve(want + line.size());
    while (grown.size() < want) grown += line;
    text.insert(at, grown);
    return text;
}

void BM_ParseTaskFile(benchmark::State& state) {
    int megabytes = int(state.range(0));
    char path[] = "/tmp/task_file_bench.XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) abort();
    close(fd);
    std::string text = grown_task_file(megabytes);
    FILE* out = fopen(path, "w");
    if (!out || fwrite(text.data(), 1, text.size(), out) != text.size() || fclose(out)) abort();

    for (auto _ : state) {
        FILE* f = fopen(path, "r");
        if (!f) abort();
        APP_INIT_DATA aid;
        int retval = parse_init_data_file(f, aid);
        fclose(f);
        if (retval) abort();  // the file is complete; a failure means the reader is broken
        benchmark::DoNotOptimize(aid.project_preferences);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    unlink(path);
}

BENCHMARK(BM_ParseTaskFile)->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
