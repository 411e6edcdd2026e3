#!/usr/bin/env bash
# Builds and runs the benchmarks, then prints each figure and the same-run
# ratios against the comparison libraries. Results land in build-bench/results/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --bench
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVMKARTA_TESTS=OFF -DVMKARTA_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc)" --target parse_bench md5_bench proc_tree_bench
out=build-bench/results
mkdir -p "$out"
run() {  # name, env, binary
  env $2 "build-bench/bench/$3" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_out="$out/$1.json" --benchmark_out_format=json
}
run parse_one_thread "VMKARTA_BENCH_SECOND_THREAD=0" parse_bench
run parse_two_threads "VMKARTA_BENCH_SECOND_THREAD=1" parse_bench
run md5 "" md5_bench
run proc_tree "" proc_tree_bench
python3 bench/ratios.py "$out"
