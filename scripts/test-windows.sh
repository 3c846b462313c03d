#!/usr/bin/env bash
# The Windows leg: cross-builds the project for 64-bit Windows with MinGW-w64
# (the `windows` preset, build/windows) and runs its tests under Wine.
#
# As root, missing Debian packages are installed with apt-get; otherwise the
# script names them and stops with status 1. pugixml and Google Benchmark
# have no MinGW build in Debian, so their source packages are unpacked into
# build/deps/pugixml and build/deps/benchmark on first use (apt-get source,
# with a private list of source indexes: the machine's apt configuration is
# left as it is).
#
#   scripts/test-windows.sh [extra configure arguments, e.g. -DTIBER_WERROR=ON]
# Environment: TIBER_JOBS (parallel jobs, at most 4 by default).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# What the leg needs beyond the Linux build: the cross compiler and Wine.
TIBER_SETUP_EXTRA="g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
mingw-w64-tools wine wine64 googletest" bash scripts/setup.sh

# Unpacks the upstream sources of Debian source package $1 into $3, on first
# use: the version of the machine's binary package $2 when it is installed,
# else the newest. The sources come from the machine's own apt sources
# (signed indexes), read through a private list of source indexes, so the
# machine's apt configuration is left as it is. $4 is a file that exists in
# the unpacked tree, relative to its top folder.
fetch_source() {
  local package=$1 binary=$2 dest=$3 marker=$4
  [[ -f ${dest}/${marker} ]] && return 0
  echo "test-windows: fetching the ${package} source package"
  apt_dir=$(mktemp -d)
  trap 'rm -rf "${apt_dir}"' EXIT
  mkdir -p "${apt_dir}/sources.list.d" "${apt_dir}/lists/partial" \
           "${apt_dir}/cache/archives/partial" "${apt_dir}/download"
  shopt -s nullglob
  for f in /etc/apt/sources.list.d/*.sources; do
    sed -E 's/^Types:.*/Types: deb-src/' "$f" >"${apt_dir}/sources.list.d/$(basename "$f")"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] || continue
    sed -nE 's/^deb[[:space:]]+/deb-src /p' "$f" >"${apt_dir}/sources.list.d/$(basename "$f")"
  done
  shopt -u nullglob
  local apt_options=(-o Dir::Etc::SourceList=/dev/null
                     -o Dir::Etc::SourceParts="${apt_dir}/sources.list.d"
                     -o Dir::State::Lists="${apt_dir}/lists"
                     -o Dir::Cache="${apt_dir}/cache"
                     -o APT::Sandbox::User=root)
  local wanted=${package} version
  version=$(dpkg-query -W -f='${Version}' "${binary}" 2>/dev/null || true)
  [[ -n ${version} ]] && wanted="${package}=${version}"
  apt-get "${apt_options[@]}" update -qq
  (cd "${apt_dir}/download" && apt-get "${apt_options[@]}" source --download-only -qq "${wanted}")
  local orig=("${apt_dir}/download/${package}_"*.orig.tar.*)
  mkdir -p "${apt_dir}/unpacked"
  tar -xf "${orig[0]}" -C "${apt_dir}/unpacked"
  local unpacked=("${apt_dir}"/unpacked/*/"${marker}")
  rm -rf "${dest}"
  mkdir -p "$(dirname "${dest}")"
  mv "${unpacked[0]%/"${marker}"}" "${dest}"
  rm -rf "${apt_dir}"
  trap - EXIT
}

# pugixml (the host's configuration) and Google Benchmark (the benchmarks)
# have no MinGW build in Debian; cmake/TiberWindowsDeps.cmake builds them
# from these sources.
fetch_source pugixml libpugixml-dev "${root}/build/deps/pugixml" src/pugixml.cpp
fetch_source benchmark libbenchmark-dev "${root}/build/deps/benchmark" include/benchmark/benchmark.h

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
