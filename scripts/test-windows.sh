#!/usr/bin/env bash
# The Windows leg: cross-builds the project for 64-bit Windows with MinGW-w64
# (the `windows` preset, build/windows) and runs its tests under Wine.
#
# As root, missing Debian packages are installed with apt-get; otherwise the
# script names them and stops with status 1. pugixml and Google Benchmark
# have no MinGW build in Debian: scripts/fetch-sources.sh unpacks their
# source packages into build/deps/pugixml and build/deps/benchmark on first
# use.
#
#   scripts/test-windows.sh [extra configure arguments, e.g. -DTIBER_WERROR=ON]
# Environment: TIBER_JOBS (parallel jobs, at most 4 by default).
set -euo pipefail
cd "$(dirname "$0")/.."

# What the leg needs beyond the Linux build: the cross compiler, Wine, and
# the MSVC-ABI host's tool chain (clang, lld-link, llvm-dlltool).
TIBER_SETUP_EXTRA="g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
mingw-w64-tools wine wine64 googletest clang lld llvm" bash scripts/setup.sh

bash scripts/fetch-sources.sh

# A fresh Wine prefix for this run. Its server and background processes are
# started here on /dev/null, so that none of them holds ctest's pipes, and
# the server is stopped on the way out.
wine_dir=$(mktemp -d)
export WINEPREFIX=${wine_dir}/prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES=winedbg.exe=d
cleanup() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  rm -rf "${wine_dir}"
}
trap cleanup EXIT
mkdir -p "${WINEPREFIX}"
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1

jobs=${TIBER_JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}
echo "=== windows: configure and build"
cmake --preset windows "$@" >/dev/null
cmake --build --preset windows -j "${jobs}"
echo "=== windows: test"
ctest --preset windows -j "${jobs}"
