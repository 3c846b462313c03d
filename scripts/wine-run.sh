#!/usr/bin/env bash
# Runs a Windows program under Wine: the emulator of the `windows` preset
# (CMAKE_CROSSCOMPILING_EMULATOR), so ctest runs the test programs with it.
#
#   scripts/wine-run.sh program.exe [arguments...]
#
# The Wine prefix is $WINEPREFIX; scripts/test-windows.sh makes a fresh one
# and keeps its wineserver up for the whole run. Without it a prefix in
# ${TMPDIR:-/tmp}/tiber-wine-<uid> is made on first use.
# The exit status is the program's; a crash gives the low byte of the
# exception code (5 for an access violation, 3 for an abort).
set -euo pipefail

export WINEDEBUG=-all
# No debugger on a crash: the program ends at once with the exception code.
export WINEDLLOVERRIDES="winedbg.exe=d${WINEDLLOVERRIDES:+;${WINEDLLOVERRIDES}}"
export WINEPREFIX="${WINEPREFIX:-${TMPDIR:-/tmp}/tiber-wine-$(id -u)}"

wine=${TIBER_WINE:-}
if [[ -z "${wine}" ]]; then
  if command -v wine >/dev/null 2>&1; then
    wine=wine
  else
    wine=/usr/lib/wine/wine64
  fi
fi

mkdir -p "${WINEPREFIX}"
# Wine's background processes (wineserver, services, device drivers) keep the
# standard streams of whoever started them, and a test runner waits until
# every holder of its pipes has closed them. So when no server runs for the
# prefix, one is started here on /dev/null, lingering 30 s after its last
# program, and wineboot starts the session's processes (and fills a new
# prefix) on /dev/null as well. Neither may inherit the lock, or it would be
# held as long as they live.
{
  flock 9
  if wineserver -p30 </dev/null >/dev/null 2>&1 9>&-; then
    wineboot -i </dev/null >/dev/null 2>&1 9>&-
  fi
} 9>"${WINEPREFIX}/.tiber-lock"

exec "${wine}" "$@"
