#!/usr/bin/env bash
# Instructions per relay, per path, counted by callgrind: each mode of
# relay_driver runs COUNT and 2*COUNT times, and the difference divided by
# COUNT is the cost of one, free of loading, set-up and take-down.
#
#   bash bench/callgrind_relay.sh [BUILD_DIR] [COUNT] [PLACEMENTS]
#
# BUILD_DIR is a build with TIBER_BUILD_BENCH=ON (default build/ci, the
# preset that builds the benchmarks), COUNT defaults to 20000.
#
# The count of a path moves by some instructions with where the host's
# objects lie (a sender's address picks its slot in the pipe index's hash
# table; the destination text's alignment changes the string compare), so
# every path that uses the rig is counted at PLACEMENTS placements of the
# sinks and the message (0 to PLACEMENTS-1, default 8: every 8-byte
# position in a cache line; see bench/placement.h), and each line gives the
# median, the lowest and highest count, and the count at each placement in
# order. The ratios are of the medians, and of the rewrite's dearest
# placement to the floor. module_floor is the floor's calls made from inside
# a library of their own (bench/module_floor.cpp).
set -euo pipefail

build=${1:-build/ci}
count=${2:-20000}
placements=${3:-8}
driver="${build}/bench/relay_driver"
if [[ ! -x "${driver}" ]]; then
  echo "callgrind_relay: no ${driver}; configure with -DTIBER_BUILD_BENCH=ON and build relay_driver" >&2
  exit 2
fi
if ! [[ ${placements} =~ ^[0-9]+$ ]] || (( placements < 1 || placements > 64 )); then
  echo "callgrind_relay: PLACEMENTS is a number from 1 to 64" >&2
  exit 2
fi
command -v valgrind >/dev/null || { echo "callgrind_relay: valgrind is not installed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "${work}"' EXIT

# Total instructions of one run: mode, count, placement.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file="${work}/out" "${driver}" "$1" "$2" "$3" >/dev/null 2>"${work}/log" ||
    { cat "${work}/log" >&2; exit 1; }
  awk '/^(summary|totals):/ { print $2; exit }' "${work}/out"
}

per_one() {
  local once twice
  once=$(instructions "$1" "${count}" "$2")
  twice=$(instructions "$1" $((2 * count)) "$2")
  awk -v a="${once}" -v b="${twice}" -v n="${count}" 'BEGIN { printf "%.1f", (b - a) / n }'
}

# "median min max" of the numbers given.
spread() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.1f %.1f %.1f", m, v[1], v[NR] }'
}

echo "instructions per operation (callgrind, ${count} vs $((2 * count)) runs, ${driver})"
echo "  median over placements 0 to $((placements - 1)) of the sinks and the message (lowest to highest) [each placement]"
declare -A cost worst
for mode in floor module_floor rewrite passthrough child_to_father nodest read_side loop; do
  if [[ ${mode} == read_side || ${mode} == loop ]]; then
    # No rig, no placement: one count.
    cost[${mode}]=$(per_one "${mode}" 0)
    printf '  %-16s %8s\n' "${mode}" "${cost[${mode}]}"
    continue
  fi
  counts=()
  for ((p = 0; p < placements; p++)); do counts+=("$(per_one "${mode}" "${p}")"); done
  read -r median low high <<<"$(spread "${counts[@]}")"
  cost[${mode}]=${median}
  worst[${mode}]=${high}
  printf '  %-16s %8s  (%s to %s) [%s]\n' "${mode}" "${median}" "${low}" "${high}" "${counts[*]}"
done
awk -v r="${cost[rewrite]}" -v w="${worst[rewrite]}" -v f="${cost[floor]}" -v m="${cost[module_floor]}" \
  -v s="${cost[read_side]}" -v l="${cost[loop]}" 'BEGIN {
  printf "  rewrite / floor  %8.2f  goal <= 1.35 (medians)\n", r / f
  printf "  worst rewrite / floor %5.2f  goal <= 1.45 (the dearest placement)\n", w / f
  printf "  rewrite / module_floor %4.2f  (the module floor: the floor'"'"'s calls from inside a library)\n", r / m
  printf "  read side alone  %8.1f  (read_side - loop: an epoch section opened and closed, the thread block included)\n", s - l
}'
