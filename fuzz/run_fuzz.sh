#!/usr/bin/env bash
# Runs one fuzz target for a bounded time: new inputs go to a scratch corpus in
# the build tree, the committed seeds are only read. Any finding fails the run.
set -euo pipefail
target=$1 work=$2 seeds=$3 seconds=$4
mkdir -p "$work" "$work/artifacts"
exec "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
     -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$work" "$seeds"
