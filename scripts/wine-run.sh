#!/usr/bin/env bash
# Runs a Windows program under Wine: the emulator of the `windows` preset
# (CMAKE_CROSSCOMPILING_EMULATOR), so ctest runs the test programs with it.
#
#   scripts/wine-run.sh program.exe [arguments...]
#
# The Wine prefix is $WINEPREFIX; scripts/test-windows.sh makes a fresh one
# and keeps its wineserver up for the whole run. Without it a prefix in
# ${TMPDIR:-/tmp}/tiber-wine-<uid> is made on first use.
#
# The exit status is the program's (under Wine, the low byte of its Windows
# exit code: 5 for an access violation, 53 for a DLL that was not found).
# The program runs under scripts/wine-launch.c, which sees the whole exit
# code, so that a program that did not run or ended abnormally is told apart
# from one that returned a status, and said so on standard error in one line
# beginning "wine-run:":
#   - Wine ended before it started anything (Wine's own failure);
#   - the program could not be started (CreateProcess failed);
#   - the program ended with an exception or a loader failure (an NTSTATUS
#     code such as 0xc0000005 or 0xc0000135);
#   - Wine was ended by a signal, or ended without the program's exit code;
#   - the program returned a status other than 0, unless
#     TIBER_WINE_QUIET_EXIT=1: set by the harnesses that compare a program's
#     standard error and check its status themselves.
# A program that returned 0 adds nothing to its standard streams.
set -euo pipefail

# Wine's own messages are off; TIBER_WINEDEBUG (a WINEDEBUG value, e.g.
# "err+all") turns some on to find out why a program did not start.
export WINEDEBUG=${TIBER_WINEDEBUG:--all}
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
if [[ $# -eq 0 ]]; then
  echo "usage: wine-run.sh program.exe [arguments...]" >&2
  exit 2
fi
program=$1

say() { echo "wine-run: $*" >&2; }

launcher_source="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wine-launch.c"
launcher="${WINEPREFIX}/tiber-launch-$(sha1sum "${launcher_source}" | cut -c1-12).exe"
mingw_cc=${TIBER_MINGW_CC:-}
if [[ -z "${mingw_cc}" ]]; then
  for cc in x86_64-w64-mingw32-gcc x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-gcc-win32; do
    if command -v "${cc}" >/dev/null 2>&1; then mingw_cc=${cc}; break; fi
  done
fi

mkdir -p "${WINEPREFIX}"
# Wine's background processes (wineserver, services, device drivers) keep the
# standard streams of whoever started them, and a test runner waits until
# every holder of its pipes has closed them. So when no server runs for the
# prefix, one is started here on /dev/null, lingering 30 s after its last
# program, and wineboot starts the session's processes (and fills a new
# prefix) on /dev/null as well. Neither may inherit the lock, or it would be
# held as long as they live. The launcher is built once per prefix and
# version of its source, under the same lock.
{
  flock 9
  if wineserver -p30 </dev/null >/dev/null 2>&1 9>&-; then
    if ! wineboot -i </dev/null >/dev/null 2>&1 9>&-; then
      say "${program} did not run: wineboot -i failed for the new server of ${WINEPREFIX}"
      exit 1
    fi
  fi
  if [[ ! -s "${launcher}" ]]; then
    if [[ -z "${mingw_cc}" ]]; then
      say "${program} did not run: no MinGW C compiler (x86_64-w64-mingw32-gcc) to build ${launcher_source}"
      exit 127
    fi
    if ! "${mingw_cc}" -O2 -municode -s -o "${launcher}.tmp" "${launcher_source}" </dev/null 9>&-; then
      say "${program} did not run: ${launcher_source} did not build with ${mingw_cc}"
      exit 127
    fi
    mv -f "${launcher}.tmp" "${launcher}"
  fi
} 9>"${WINEPREFIX}/.tiber-lock"

report=$(mktemp "${TMPDIR:-/tmp}/tiber-wine-report.XXXXXX")
trap 'rm -f "${report}"' EXIT

# Why CreateProcess failed, for the errors met here.
explain_error() {
  case $(( $1 )) in
    2) echo "file not found" ;;
    3) echo "path not found" ;;
    5) echo "access denied" ;;
    193) echo "not a Windows program" ;;
    1359) echo "internal error: the new process ended before Wine had set it up" ;;
    *) echo "Windows error $(( $1 ))" ;;
  esac
}

# Under load Wine now and then fails to start a process: CreateProcess gives
# ERROR_INTERNAL_ERROR (1359) when the new process ends before it is set up,
# before any of its code has run, and without the launcher Wine's own start
# of the program failed the same way, silently, in a few milliseconds. A
# program that Wine did not start has done nothing, so it is started again,
# up to TIBER_WINE_STARTS times in all (3 by default), each time said on
# standard error. A program that ran is never run again.
starts=${TIBER_WINE_STARTS:-3}
for (( attempt = 1; ; ++attempt )); do
  : >"${report}"
  set +e
  TIBER_WINE_REPORT=${report} "${wine}" "${launcher}" "$@"
  status=$?
  set -e
  started=0
  code=""
  not_run=""
  while read -r word value; do
    case ${word} in
      started) started=1 ;;
      exit) code=${value} ;;
      not-run) not_run=${value} ;;
    esac
  done <"${report}"
  signal_note=""
  if (( status > 128 )); then signal_note=" (signal $(( status - 128 )): $(kill -l $(( status - 128 )) 2>/dev/null || echo '?'))"; fi
  why=""
  if [[ ${started} != 1 ]]; then
    why="Wine ended with status ${status}${signal_note} before starting anything"
  elif [[ -n "${not_run}" && $(( not_run )) == 1359 ]]; then
    why="CreateProcess failed with $(explain_error "${not_run}")"
  fi
  if [[ -z "${why}" ]] || (( attempt >= starts )); then break; fi
  say "${program} did not run: ${why}; starting it again (start $(( attempt + 1 )) of ${starts})"
done

# What a Windows exit code in the NTSTATUS error range means, for the codes
# that a test program meets.
explain() {
  case $1 in
    0xc0000005) echo "access violation" ;;
    0xc000001d) echo "illegal instruction" ;;
    0xc0000017) echo "out of memory" ;;
    0xc0000094) echo "integer division by zero" ;;
    0xc00000fd) echo "stack overflow" ;;
    0xc0000135) echo "a DLL it needs was not found" ;;
    0xc0000139) echo "an entry point it imports was not found" ;;
    0xc0000142) echo "a DLL it loaded failed to initialise" ;;
    0xc000007b) echo "an image of the wrong format" ;;
    0xc0000409) echo "fast fail or stack buffer overrun" ;;
    0xc000013a) echo "ended by Ctrl+C" ;;
    0x80000003) echo "breakpoint" ;;
    *) echo "exception or status code" ;;
  esac
}

if [[ ${started} != 1 ]]; then
  say "${program} did not run: Wine ended with status ${status}${signal_note} before starting anything"
elif [[ -n "${not_run}" ]]; then
  say "${program} did not run: CreateProcess failed with $(explain_error "${not_run}")"
elif [[ -z "${code}" ]]; then
  say "${program} did not finish: Wine ended with status ${status}${signal_note} before the program's exit code came back"
elif (( code >= 0xc0000000 )); then
  case ${code} in
    0xc0000135|0xc0000139|0xc0000142|0xc000007b)
      say "${program} did not start: ${code} ($(explain "${code}")); exit status ${status}" ;;
    *)
      say "${program} ended abnormally: ${code} ($(explain "${code}")); exit status ${status}" ;;
  esac
elif (( code != 0 )) && [[ "${TIBER_WINE_QUIET_EXIT:-0}" != 1 ]]; then
  say "${program} exited with status $(( code ))"
fi
exit "${status}"
