#!/usr/bin/env bash
# Builds and runs the benchmarks (Release, in build-bench/) and prints each
# figure with its same-run ratios. Results land in build-bench/results/.
#
#   scripts/bench.sh           everything (about 15 minutes)
#   scripts/bench.sh micro     the library benchmarks only (parser, task-file size, MD5, process tree)
#   scripts/bench.sh driver    the driver benchmarks only; DRIVER_BENCH_ARGS passes
#                              options to bench/driver_bench.py (e.g. "--passes 100")
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-all}
case "$what" in
all | micro | driver) ;;
*)
  echo "usage: scripts/bench.sh [all|micro|driver]" >&2
  exit 2
  ;;
esac
bash scripts/setup.sh --bench
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVMKARTA_TESTS=OFF -DVMKARTA_BENCH=ON >/dev/null
out=build-bench/results
mkdir -p "$out"

if [ "$what" != driver ]; then
  cmake --build build-bench -j "$(nproc)" --target parse_bench task_file_size_bench md5_bench proc_tree_bench
  run() {  # name, env, binary
    env $2 "build-bench/bench/$3" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
      --benchmark_out="$out/$1.json" --benchmark_out_format=json
  }
  run parse_one_thread "VMKARTA_BENCH_SECOND_THREAD=0" parse_bench
  run parse_two_threads "VMKARTA_BENCH_SECOND_THREAD=1" parse_bench
  run task_file_size "" task_file_size_bench
  run md5 "" md5_bench
  run proc_tree "" proc_tree_bench
  python3 bench/ratios.py "$out"
fi

if [ "$what" != micro ]; then
  cmake --build build-bench -j "$(nproc)" --target vmkarta kovra_client VBoxManage VBoxHeadless \
    quick_vboxmanage poll_floor runtime_ticks
  # shellcheck disable=SC2086
  python3 bench/driver_bench.py build-bench --out "$out/driver.json" ${DRIVER_BENCH_ARGS:-}
fi
