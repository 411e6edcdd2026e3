#!/usr/bin/env bash
# Runs the demo task end to end. Until the driver and the stand-ins exist, it
# builds the project and lists what has been built.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
echo "Built libraries and programs:"
find build -maxdepth 2 \( -name '*.a' -o -type f -perm -u+x \) -not -path '*/CMakeFiles/*' | sort
