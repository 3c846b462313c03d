#!/usr/bin/env bash
# The Windows figures of docs/performance.md: the benchmarks of the Windows
# build run under Wine, and the ratios computed from them.
#
#   bash bench/wine_bench.sh [BUILD_DIR] [OUT_JSON]
#
# BUILD_DIR is a build of the `windows` preset (default build/windows, as
# made by scripts/test-windows.sh); chgerrinfo_bench and the module DLLs are
# brought up to date in it first. OUT_JSON (default BUILD_DIR/wine_bench.json)
# keeps the run. Steps:
#   1. one run of the single-thread relay and floor and of the threaded
#      floor, relay (quiet) and read side (BM_TableLookup/epoch) at
#      every thread count, 5 repetitions of 0.2 s, medians; threads are not
#      pinned (they need the cores);
#   2. python3 bench/ratios.py on it;
#   3. bench/pinned_ratio.sh: the single-thread ratio again, pinned to one
#      core, in 8 processes.
# Printed first: the commit measured and whether the tree differs from it,
# and the load average, which is printed again at the end.
# Environment: WINEPREFIX (see scripts/wine-run.sh), TIBER_JOBS (build jobs,
# default 4), and those of bench/pinned_ratio.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/windows}
out=${2:-${build}/wine_bench.json}
bench=${build}/bench/chgerrinfo_bench.exe
if [[ ! -f ${build}/CMakeCache.txt ]]; then
  echo "wine_bench: no build in ${build}; make one with scripts/test-windows.sh" >&2
  exit 2
fi
cmake --build "${build}" --target chgerrinfo_bench -j "${TIBER_JOBS:-4}" >/dev/null
[[ -f ${bench} ]] || { echo "wine_bench: no ${bench} after the build" >&2; exit 2; }

commit=$(git rev-parse --short HEAD)
if [[ -n $(git status --porcelain --untracked-files=no) ]]; then commit="${commit} (with uncommitted changes)"; fi
echo "wine_bench: commit ${commit}, ${bench}"
echo "  load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

filter='^(BM_HostCallsFloor|BM_Relay/rewrite|BM_HostCallsFloorThreads/.*|BM_RelayThreads/quiet/.*'
filter+='|BM_TableLookup/epoch/.*)$'
# JSON on standard output: under Wine a file name would be a Windows path.
scripts/wine-run.sh "${bench}" --benchmark_filter="${filter}" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_min_time=0.2 --benchmark_format=json >"${out}"
echo "  load average after the threaded run: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 bench/ratios.py "${out}"
bash bench/pinned_ratio.sh "${build}" 8
