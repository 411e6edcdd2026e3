#!/usr/bin/env bash
# Builds and runs every test: a normal build, the release build (scripts/release.sh)
# run in an otherwise empty root, a bounded fuzz run (clang, libFuzzer), a
# build with AddressSanitizer and UndefinedBehaviorSanitizer, and the Windows
# build (mingw-w64) with its tests run under wine. Every stage's
# tests run even when an earlier stage's fail; the last line counts them all,
# "N passed, N failed, N skipped", and the status is 1 when any failed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
fuzz_seconds=${VMKARTA_FUZZ_SECONDS:-60}

passed=0
failed=0
skipped=0
stages_failed=0

# run_tests CTEST_ARGUMENTS...: runs ctest as given, shows its output, and
# adds its counts to the totals. A ctest that fails without a summary (it
# could not run at all) counts as one failed test.
run_tests() {
    local log rc=0
    log=$(mktemp "${TMPDIR:-/tmp}/vmkarta_test.XXXXXX")
    ctest "$@" 2>&1 | tee "$log" || rc=$?
    local summary total stage_failed stage_skipped
    summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
    if [ -n "$summary" ]; then
        stage_failed=$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<<"$summary")
        total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$summary")
    else
        stage_failed=$((rc != 0))
        total=$stage_failed
    fi
    # CTest lists the tests that did not run, a skipped one with "(Skipped)";
    # they are in its total but neither passed nor failed.
    stage_skipped=$(sed -n '/^The following tests did not run:/,/^$/p' "$log" | grep -c '(Skipped)' || true)
    passed=$((passed + total - stage_failed - stage_skipped))
    failed=$((failed + stage_failed))
    skipped=$((skipped + stage_skipped))
    [ "$rc" -eq 0 ] || stages_failed=$((stages_failed + 1))
    rm -f "$log"
}

echo "== normal build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
run_tests --test-dir build -j "$jobs" --output-on-failure

echo "== release build (static, Linux and Windows), a task run with it in an otherwise empty root"
JOBS=$jobs bash scripts/release.sh
VMKARTA_CHROOT_VMKARTA="$PWD/dist/vmkarta" run_tests --test-dir build -R '^e2e\.release_chroot$' --output-on-failure

echo "== fuzz build (clang, libFuzzer, ${fuzz_seconds} s per target)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVMKARTA_TESTS=OFF -DVMKARTA_FUZZ=ON -DVMKARTA_SANITIZE=ON \
  -DVMKARTA_FUZZ_SECONDS="$fuzz_seconds" >/dev/null
cmake --build build-fuzz -j "$jobs"
run_tests --test-dir build-fuzz -j "$jobs" --output-on-failure -L fuzz

echo "== sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVMKARTA_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
# The chroot test needs the static programs, which a sanitizer build does
# not make; the two stages above run it.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  run_tests --test-dir build-asan -j "$jobs" --output-on-failure -E '^e2e\.release_chroot$'

echo "== windows build (mingw-w64), tests under wine"
# Each test program runs under scripts/wine_run.sh (the build's emulator):
# the first one makes the build's private wine prefix, the others wait for
# it; wine's crash debugger is off, so that a test that crashes fails.
cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-windows -j "$jobs"
# One wine server for the whole run, up before CTest lists the tests.
VMKARTA_WINEPREFIX="$PWD/build-windows/wineprefix" bash scripts/wine_run.sh --serve
run_tests --test-dir build-windows -j "$jobs" --output-on-failure
VMKARTA_WINEPREFIX="$PWD/build-windows/wineprefix" bash scripts/wine_run.sh --stop

echo "== all five stages"
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ] && [ "$stages_failed" -eq 0 ]
