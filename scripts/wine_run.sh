#!/usr/bin/env bash
# Runs a Windows program under wine, as the tests of the Windows build do
# (CMake's emulator for them): in a private wine prefix, made once and shared
# by every test of the run (VMKARTA_WINEPREFIX, else wineprefix/ beside this
# build's tests), with wine's crash debugger switched off so that a program
# that crashes exits non-zero (5) instead of 0, and with wine's own chatter
# off.
#
#   scripts/wine_run.sh PROGRAM.exe [ARGUMENTS...]
set -euo pipefail
prefix=${VMKARTA_WINEPREFIX:-$(cd "$(dirname "$0")/.." && pwd)/build-windows/wineprefix}
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
# winedbg off: a crash fails; mscoree and mshtml off: wine offers to install
# Mono and Gecko into a new prefix otherwise.
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  # Tests run in parallel: one of them makes the prefix, the others wait.
  exec 9>"$prefix.lock"
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    wineboot -i >/dev/null 2>&1
    wineserver -w
  fi
  flock -u 9
fi
exec wine "$@"
