#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test:
#   1. release with warnings as errors (benchmarks built and smoke-run),
#   2. AddressSanitizer + UndefinedBehaviorSanitizer (leak checks included),
#   3. ThreadSanitizer,
#   4. clang, with its thread-safety analysis (lock order included) as errors,
#   5. the concurrency tests of step 1's build once more, all on one
#      processor (taskset -c 0): a test that holds only while its threads
#      run side by side fails here,
#   6. the fuzz targets, each for a bounded time (clang + libFuzzer),
#   7. the Windows leg: the DLLs, the tests and the benchmarks cross-built,
#      the tests and the benchmarks' smoke run under Wine.
# Stops at the first failing step.
#   TIBER_TEST_CONFIGS  presets of steps 1-4 (default "ci asan tsan clang")
#   TIBER_JOBS          parallel jobs (default: the processor count)
#   TIBER_SKIP_ONE_CORE=1, TIBER_SKIP_FUZZ=1, TIBER_SKIP_WINDOWS=1  leave out step 5, 6 or 7
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=${TIBER_JOBS:-$(nproc)}
read -r -a configs <<<"${TIBER_TEST_CONFIGS:-ci asan tsan clang}"
for preset in "${configs[@]}"; do
  echo "=== ${preset}: configure and build"
  cmake --preset "${preset}" -DTIBER_WERROR=ON >/dev/null
  cmake --build --preset "${preset}" -j "${jobs}"
  echo "=== ${preset}: test"
  ctest --preset "${preset}" -j "${jobs}"
done

# The tests whose threads meet: the module's, the locks', the queue's, the
# pool's and the thread's.
concurrency='^test_(module_.*|rwlock.*|epoch|queue|service_pool.*|thread.*)$'
if [[ "${TIBER_SKIP_ONE_CORE:-0}" != 1 ]]; then
  if [[ " ${configs[*]} " == *" ci "* ]]; then
    echo "=== one core: the concurrency tests on processor 0"
    taskset -c 0 ctest --test-dir build/ci -R "${concurrency}" --output-on-failure
  else
    echo "=== one core: left out (it runs the ci build, not in TIBER_TEST_CONFIGS)"
  fi
fi

if [[ "${TIBER_SKIP_FUZZ:-0}" != 1 ]]; then
  echo "=== fuzz: bounded runs"
  FUZZ_JOBS=${jobs} bash scripts/fuzz-smoke.sh
fi

if [[ "${TIBER_SKIP_WINDOWS:-0}" != 1 ]]; then
  echo "=== windows: cross-build, tests under Wine"
  bash scripts/test-windows.sh -DTIBER_WERROR=ON
fi
