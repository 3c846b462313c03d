#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer) in a build directory of their own and runs each
# for a bounded time, starting from its committed corpus. Fails on the first
# target that crashes or breaks an expectation; the input that did it is
# left in the work directory (crash-*, see the log). Being the clang build,
# it also runs clang's thread-safety analysis over the platform layer, the
# base and the module, as errors (cmake/TiberWarnings.cmake).
#
#   FUZZ_SECONDS   seconds per target (default 20)
#   FUZZ_BUILD     build directory (default build/fuzz)
#   FUZZ_JOBS      parallel build jobs (default 4)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-20}
build=${FUZZ_BUILD:-build/fuzz}
jobs=${FUZZ_JOBS:-4}
targets=(fuzz_config fuzz_mgr fuzz_relay fuzz_steps)

if ! command -v clang++ >/dev/null; then
  echo "fuzz-smoke: clang++ is missing (Debian: apt-get install clang libclang-rt-14-dev)" >&2
  exit 2
fi

root=$(pwd)
mkdir -p "${build}"
build=$(cd "${build}" && pwd)
cmake -S . -B "${build}" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DTIBER_BUILD_FUZZ=ON -DTIBER_BUILD_TESTS=OFF -DTIBER_SANITIZE=address,undefined >/dev/null
cmake --build "${build}" -j "${jobs}" --target "${targets[@]}"

work="${build}/fuzz-work"
mkdir -p "${work}"
status=0
for target in "${targets[@]}"; do
  # A scratch corpus: what the run finds is kept there, the committed seeds
  # stay as they are.
  corpus="${work}/${target}-corpus"
  mkdir -p "${corpus}"
  for seed in "${root}/fuzz/corpus/${target}"/*; do
    [[ -e "${corpus}/$(basename "${seed}")" ]] || cp "${seed}" "${corpus}/"
  done
  log="${work}/${target}.log"
  dict=()
  if [[ -f "${root}/fuzz/${target}.dict" ]]; then dict=(-dict="${root}/fuzz/${target}.dict"); fi
  echo "=== ${target}: ${seconds} s"
  if (cd "${work}" && "${build}/fuzz/${target}" -max_total_time="${seconds}" -print_final_stats=1 \
        -timeout=10 -rss_limit_mb=4096 "${dict[@]}" "${corpus}") >"${log}" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "${log}")
    echo "    ${runs:-?} runs, no failure"
  else
    echo "    FAILED; the end of ${log}:"
    grep -v '^Assertion failed: ' "${log}" | tail -n 40
    status=1
  fi
done
exit "${status}"
