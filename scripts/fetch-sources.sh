#!/usr/bin/env bash
# Unpacks third-party sources into build/deps, unless they are there
# already, fetched with apt-get source (checked by apt against the machine's
# signed indexes):
#   pugixml, Google Benchmark  the Windows build only: they have no MinGW build
#                   in Debian, so cmake/TiberWindowsDeps.cmake builds them from
#                   their Debian source packages;
#   cpp-httplib     every build of tiber-host: its admin endpoint compiles the
#                   upstream single header in (Debian's libcpp-httplib-dev is a
#                   shared library that pulls OpenSSL, brotli and zlib, and
#                   tiber-host keeps to the C and C++ runtimes).
# With --httplib-only, cpp-httplib alone (what a Linux build needs).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# Unpacks the upstream sources of Debian source package $1 into $3, on first
# use: the version of the machine's binary package $2 when it is installed,
# else the newest. The sources come from the machine's own apt sources
# (signed indexes), read through a private list of source indexes, so the
# machine's apt configuration is left as it is. $4 is a file that exists in
# the unpacked tree, relative to its top folder.
fetch_source() {
  local package=$1 binary=$2 dest=$3 marker=$4
  [[ -f ${dest}/${marker} ]] && return 0
  echo "fetch-sources: fetching the ${package} source package"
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

fetch_source cpp-httplib libcpp-httplib-dev "${root}/build/deps/cpp-httplib" httplib.h
[[ ${1:-} == --httplib-only ]] && exit 0
fetch_source pugixml libpugixml-dev "${root}/build/deps/pugixml" src/pugixml.cpp
fetch_source benchmark libbenchmark-dev "${root}/build/deps/benchmark" include/benchmark/benchmark.h
