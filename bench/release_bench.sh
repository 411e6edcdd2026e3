#!/usr/bin/env bash
# The static release next to the dynamic build of the same sources, in one
# run (bench/release_bench.py): sizes, "--version" start-up time, peak
# resident size. Builds the release first (scripts/release.sh, build-release/),
# then the dynamic vmkarta and the stand-ins in the same build directory, so
# that both programs come from the same compiler flags.
#
#   bench/release_bench.sh [--runs N]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/release.sh >/dev/null
cmake --build build-release -j "${JOBS:-$(nproc)}" --target vmkarta vboxmanage_sim vboxheadless_sim kovra_client >/dev/null
# The dynamic program stripped as the release is, so that sizes compare.
dynamic=build-release/vmkarta-dynamic-stripped
cp build-release/vmkarta/vmkarta "$dynamic"
strip --strip-all "$dynamic"
mkdir -p build-release/results
python3 bench/release_bench.py --static dist/vmkarta --dynamic "$dynamic" \
    --sim-bin build-release/sim/bin --out build-release/results/release.json "$@"
