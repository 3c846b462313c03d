#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test: the release build
# with warnings as errors, AddressSanitizer+UndefinedBehaviorSanitizer, and
# ThreadSanitizer. Stops at the first failing configuration.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
configs=(${TIBER_TEST_CONFIGS:-ci asan tsan})
for preset in "${configs[@]}"; do
  echo "=== ${preset}: configure and build"
  cmake --preset "${preset}" -DTIBER_WERROR=ON >/dev/null
  cmake --build --preset "${preset}" -j "${jobs}"
  echo "=== ${preset}: test"
  ctest --preset "${preset}" -j "${jobs}"
done
