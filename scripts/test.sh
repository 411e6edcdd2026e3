#!/usr/bin/env bash
# Builds and runs every test: a normal build, the release build (scripts/release.sh)
# run in an otherwise empty root, a bounded fuzz run (clang, libFuzzer), and a
# build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
fuzz_seconds=${VMKARTA_FUZZ_SECONDS:-60}

echo "== normal build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure

echo "== release build (static), a task run with it in an otherwise empty root"
JOBS=$jobs bash scripts/release.sh
VMKARTA_CHROOT_VMKARTA="$PWD/dist/vmkarta" ctest --test-dir build -R '^e2e\.release_chroot$' --output-on-failure

echo "== fuzz build (clang, libFuzzer, ${fuzz_seconds} s per target)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVMKARTA_TESTS=OFF -DVMKARTA_FUZZ=ON -DVMKARTA_SANITIZE=ON \
  -DVMKARTA_FUZZ_SECONDS="$fuzz_seconds" >/dev/null
cmake --build build-fuzz -j "$jobs"
ctest --test-dir build-fuzz -j "$jobs" --output-on-failure -L fuzz

echo "== sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVMKARTA_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure
