#!/usr/bin/env bash
# Runs a Windows program under wine, as the tests of the Windows build do
# (CMake's emulator for them): in a private wine prefix, made once and shared
# by every test of the run (VMKARTA_WINEPREFIX, else wineprefix/ beside this
# build's tests), with wine's crash debugger switched off so that a program
# that crashes exits non-zero (5) instead of 0, and with wine's own chatter
# off.
#
#   scripts/wine_run.sh PROGRAM.exe [ARGUMENTS...]
#   scripts/wine_run.sh --serve    keeps the prefix's wine server up until --stop
#   scripts/wine_run.sh --stop
#
# A test run serves first: otherwise the wine server and the services it
# starts with the first program of the run stay up as long as programs keep
# coming, holding that program's output open, so that its test seems to run
# to the end of the run and takes one of the run's parallel places; and
# each program that finds no server waits a second for a new one.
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
case "${1:-}" in
  --serve)
    # Started apart from any test's output: the server, then the services.
    wineserver -p </dev/null >/dev/null 2>&1 || true
    setarch "$(uname -m)" -R wine wineboot </dev/null >/dev/null 2>&1
    exit 0 ;;
  --stop)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    exit 0 ;;
esac
# Without address-space randomisation: Debian's wine has no preloader to
# keep the addresses Windows programs expect free, and now and then a
# randomised mapping takes the one of the shared user data, so that the
# program dies before it starts ("failed to map the shared user data").
exec setarch "$(uname -m)" -R wine "$@"
