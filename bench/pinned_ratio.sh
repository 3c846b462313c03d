#!/usr/bin/env bash
# The relay's time against the host-call floor (BM_Relay/rewrite /
# BM_HostCallsFloor) and against the module floor (BM_ModuleFloor: the same
# calls from inside a library of their own, entered as the relay is), each
# process pinned to one core and running all three, over several processes:
# one process's ratio moves by some 20 % on a shared machine, so the figure
# to quote is the median of the per-process ratios.
#
#   bash bench/pinned_ratio.sh [BUILD_DIR] [PROCESSES]
#
# BUILD_DIR is a build with TIBER_BUILD_BENCH=ON (default build/ci);
# PROCESSES defaults to 8. A Windows build (bench/chgerrinfo_bench.exe) is
# run under Wine through scripts/wine-run.sh.
# Environment:
#   TIBER_BENCH_CPU       the core to pin to (default: the last one)
#   TIBER_BENCH_MIN_TIME  --benchmark_min_time of each benchmark (default 0.5)
#   TIBER_BENCH_REPETITIONS  runs of each benchmark per process (default 3),
#                         in random interleaved order, so that a stretch of
#                         the core lost to another process falls on any of
#                         the three; a process's time is the median of its
#                         runs
# Prints the load average before and after, each process's three times and
# two ratios, and per floor the median, lowest and highest ratio.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/ci}
processes=${2:-8}
cpu=${TIBER_BENCH_CPU:-$(( $(nproc) - 1 ))}
min_time=${TIBER_BENCH_MIN_TIME:-0.5}
repetitions=${TIBER_BENCH_REPETITIONS:-3}
if ! [[ ${repetitions} =~ ^[0-9]+$ ]] || (( repetitions < 1 )); then
  echo "pinned_ratio: TIBER_BENCH_REPETITIONS is a number from 1" >&2
  exit 2
fi
if ! [[ ${processes} =~ ^[0-9]+$ ]] || (( processes < 1 )); then
  echo "pinned_ratio: PROCESSES is a number from 1" >&2
  exit 2
fi
command -v taskset >/dev/null || { echo "pinned_ratio: taskset (util-linux) is not installed" >&2; exit 2; }

runner=()
bench=${build}/bench/chgerrinfo_bench
if [[ -x ${bench}.exe || -f ${bench}.exe ]]; then
  bench=${bench}.exe
  runner=(scripts/wine-run.sh)
elif [[ ! -x ${bench} ]]; then
  echo "pinned_ratio: no ${bench}; configure with -DTIBER_BUILD_BENCH=ON and build chgerrinfo_bench" >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "${work}"' EXIT

echo "pinned_ratio: ${bench}, ${processes} processes on core ${cpu}, --benchmark_min_time=${min_time}," \
  "${repetitions} interleaved runs of each benchmark per process"
echo "  load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((i = 1; i <= processes; i++)); do
  # JSON on standard output: under Wine a file name would be a Windows path.
  taskset -c "${cpu}" "${runner[@]}" "${bench}" --benchmark_filter='^(BM_HostCallsFloor|BM_ModuleFloor|BM_Relay/rewrite)$' \
    --benchmark_min_time="${min_time}" --benchmark_repetitions="${repetitions}" \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_format=json >"${work}/run${i}.json" 2>"${work}/run${i}.log" ||
    { cat "${work}/run${i}.log" >&2; exit 1; }
done
echo "  load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "${work}" "${processes}" <<'EOF'
import statistics
import sys

sys.path.insert(0, "bench")
from ratios import load

work, processes = sys.argv[1], int(sys.argv[2])
scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
ratios = []
module_ratios = []
for i in range(1, processes + 1):
    runs = load(f"{work}/run{i}.json")[1]
    ns = {name: runs[name]["real_time"] * scale[runs[name].get("time_unit", "ns")]
          for name in ("BM_HostCallsFloor", "BM_ModuleFloor", "BM_Relay/rewrite")}
    ratio = ns["BM_Relay/rewrite"] / ns["BM_HostCallsFloor"]
    module_ratio = ns["BM_Relay/rewrite"] / ns["BM_ModuleFloor"]
    ratios.append(ratio)
    module_ratios.append(module_ratio)
    print(f"  process {i}: floor {ns['BM_HostCallsFloor']:6.1f} ns, module floor {ns['BM_ModuleFloor']:6.1f} ns,"
          f" rewrite {ns['BM_Relay/rewrite']:6.1f} ns, ratios {ratio:.2f} and {module_ratio:.2f}")
print(f"  BM_Relay/rewrite / BM_HostCallsFloor, median of {processes} processes: {statistics.median(ratios):.2f}"
      f" (lowest {min(ratios):.2f}, highest {max(ratios):.2f})")
print(f"  BM_Relay/rewrite / BM_ModuleFloor, median of {processes} processes: {statistics.median(module_ratios):.2f}"
      f" (lowest {min(module_ratios):.2f}, highest {max(module_ratios):.2f})   goal <= 1.10")
EOF
