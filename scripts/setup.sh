#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian machine; does
# nothing when everything is already there.
set -euo pipefail
# binutils (readelf, objcopy, strip, addr2line) and libc6-dev (glibc's static
# libraries) make the static release; g++ brings the static libstdc++.
# faketime (libfaketime) steps the system clock for the end-to-end test of a
# clock that steps, for vmkarta and its children only.
# The Windows programs are cross-built with mingw-w64 (posix threads, for
# std::thread) against GoogleTest's sources (googletest, brought by
# libgtest-dev) and tested under wine.
packages=(g++ make cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  binutils libc6-dev faketime g++-mingw-w64-x86-64-posix wine wine64)
if [ "${1:-}" = "--bench" ]; then
  # Only the benchmarks compare against these; the product never links them.
  packages+=(libpugixml-dev libexpat1-dev libssl-dev python3)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
