#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test:
#   1. release with warnings as errors (benchmarks built and smoke-run),
#   2. AddressSanitizer + UndefinedBehaviorSanitizer (leak checks included),
#   3. ThreadSanitizer,
#   4. the fuzz targets, each for a bounded time (clang + libFuzzer),
#   5. the Windows leg: the DLLs, the tests and the benchmarks cross-built,
#      the tests and the benchmarks' smoke run under Wine.
# Stops at the first failing step.
#   TIBER_TEST_CONFIGS  presets of steps 1-3 (default "ci asan tsan")
#   TIBER_SKIP_FUZZ=1, TIBER_SKIP_WINDOWS=1  leave out step 4 or 5
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
read -r -a configs <<<"${TIBER_TEST_CONFIGS:-ci asan tsan}"
for preset in "${configs[@]}"; do
  echo "=== ${preset}: configure and build"
  cmake --preset "${preset}" -DTIBER_WERROR=ON >/dev/null
  cmake --build --preset "${preset}" -j "${jobs}"
  echo "=== ${preset}: test"
  ctest --preset "${preset}" -j "${jobs}"
done

if [[ "${TIBER_SKIP_FUZZ:-0}" != 1 ]]; then
  echo "=== fuzz: bounded runs"
  FUZZ_JOBS=${jobs} bash scripts/fuzz-smoke.sh
fi

if [[ "${TIBER_SKIP_WINDOWS:-0}" != 1 ]]; then
  echo "=== windows: cross-build, tests under Wine"
  bash scripts/test-windows.sh -DTIBER_WERROR=ON
fi
