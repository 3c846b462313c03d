#!/usr/bin/env bash
# The relay's scaling over threads against the threaded floor, repeated in
# several processes: on a shared machine one process's single-thread figure
# moves by 20 % or more, and every ratio of that process with it, so the
# figure to quote is the median over processes of each process's ratio.
#
#   bash bench/scaling.sh [BUILD_DIR] [PROCESSES] [OUT_DIR]
#
# BUILD_DIR: a build with TIBER_BUILD_BENCH=ON (default build/ci); a Windows
# build (bench/chgerrinfo_bench.exe) runs under Wine. PROCESSES defaults to
# 3. Each process runs BM_HostCallsFloorThreads and BM_RelayThreads/quiet,
# /operator and /shared_mutex at every thread count (3 repetitions of 0.2 s,
# medians; threads are not pinned: they need the cores) and its JSON is kept
# as OUT_DIR/scaling-N.json (default BUILD_DIR/perf). Prints, per thread
# count T, each process's (relay at T / relay at 1) / (floor at T / floor
# at 1) and their median, with the load average before and after.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/ci}
processes=${2:-3}
out=${3:-${build}/perf}
runner=()
bench=${build}/bench/chgerrinfo_bench
if [[ -f ${bench}.exe ]]; then
  bench=${bench}.exe
  runner=(scripts/wine-run.sh)
elif [[ ! -x ${bench} ]]; then
  echo "scaling: no ${bench}; configure with -DTIBER_BUILD_BENCH=ON and build chgerrinfo_bench" >&2
  exit 2
fi
mkdir -p "${out}"
echo "scaling: ${bench}, ${processes} processes; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((i = 1; i <= processes; i++)); do
  # JSON on standard output: under Wine a file name would be a Windows path.
  "${runner[@]}" "${bench}" \
    --benchmark_filter='^(BM_HostCallsFloorThreads|BM_RelayThreads/(quiet|operator|shared_mutex))/.*' \
    --benchmark_repetitions=3 --benchmark_report_aggregates_only=true --benchmark_min_time=0.2 \
    --benchmark_format=json >"${out}/scaling-${i}.json" 2>"${out}/scaling-${i}.log" ||
    { cat "${out}/scaling-${i}.log" >&2; exit 1; }
done
echo "  load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "${out}" "${processes}" <<'PY'
import statistics
import sys

sys.path.insert(0, "bench")
from ratios import load

out, processes = sys.argv[1], int(sys.argv[2])
runs = [load(f"{out}/scaling-{i}.json")[1] for i in range(1, processes + 1)]


def rate(r, name, t):
    return r[f"{name}/real_time/threads:{t}"]["items_per_second"]


prefix = "BM_HostCallsFloorThreads/real_time/threads:"
counts = sorted(int(n[len(prefix):]) for n in runs[0] if n.startswith(prefix))
floor = "BM_HostCallsFloorThreads"
for kind in ("quiet", "operator", "shared_mutex"):
    relay = f"BM_RelayThreads/{kind}"
    print(f"  {kind}: scaling against the floor's, per process, and median   goal >= 0.9 (quiet)")
    for t in counts[1:]:
        values = [(rate(r, relay, t) / rate(r, relay, 1)) / (rate(r, floor, t) / rate(r, floor, 1)) for r in runs]
        print(f"    {t:3d} threads: {' '.join(f'{v:.2f}' for v in values)}   median {statistics.median(values):.2f}")
print("  M/s, all threads together, median over processes (floor / quiet / operator / shared_mutex):")
for t in counts:
    cells = [statistics.median(rate(r, n, t) for r in runs) / 1e6 for n in
             (floor, "BM_RelayThreads/quiet", "BM_RelayThreads/operator", "BM_RelayThreads/shared_mutex")]
    print(f"    {t:3d} threads: " + " / ".join(f"{c:.1f}" for c in cells))
PY
