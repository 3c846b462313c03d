#!/usr/bin/env bash
# Sets up the machine, builds the module and tiber-host, and runs the
# reference host on the bundled example. Standard output is the example's
# alone; the set-up and build output goes to a log file.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'TEXT'
Usage: scripts/run-example.sh [--build-dir DIR]

Sets up the machine (scripts/setup.sh installs what is missing), configures
build/release with the release preset, builds the module and tiber-host, and
runs
  build/release/tools/tiber-host run examples/host.xml examples/messages.jsonl
Standard output is the example's alone. The set-up and build output goes to
the log file run-example.log in the build directory; when a step fails, the
script says so on standard error, names the log, and exits 1.

  --build-dir DIR   use DIR, a build tree configured already (any preset),
                    instead of configuring build/release
  -h, --help        print this and exit

Environment: TIBER_JOBS, the build's parallel jobs (default: the number of
processors).
TEXT
}

build=build/release
configure=1
while [[ $# -gt 0 ]]; do
  case "$1" in
    -h | --help) usage; exit 0 ;;
    --build-dir)
      [[ $# -ge 2 ]] || { echo "run-example: --build-dir needs a directory" >&2; exit 2; }
      build=$2; configure=0; shift 2 ;;
    *) echo "run-example: unknown argument '$1' (see scripts/run-example.sh --help)" >&2; exit 2 ;;
  esac
done

mkdir -p "${build}"
log="$(cd "${build}" && pwd)/run-example.log"
: >"${log}"
step() {
  local what=$1
  shift
  if ! "$@" >>"${log}" 2>&1; then
    echo "run-example: ${what} failed; its output is in ${log}" >&2
    tail -n 20 "${log}" >&2
    exit 1
  fi
}

step "the set-up" bash scripts/setup.sh
if [[ ${configure} == 1 ]]; then step "configuring" cmake --preset release; fi
step "the build" cmake --build "${build}" -j "${TIBER_JOBS:-$(nproc)}" --target vqs_chg_errinfo tiber-host
exec "${build}/tools/tiber-host" run examples/host.xml examples/messages.jsonl
