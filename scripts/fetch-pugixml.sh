#!/usr/bin/env bash
# Unpacks the pugixml sources for the Windows build into build/deps/pugixml,
# unless they are there already. pugixml has no MinGW build in Debian, so its
# source package is fetched with apt-get source (checked by apt against the
# machine's signed indexes), the version of the machine's libpugixml-dev when
# there is one. apt runs with a private list of source indexes: the machine's
# apt configuration is left as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

pugixml_dir=${root}/build/deps/pugixml
if [[ -f ${pugixml_dir}/src/pugixml.cpp ]]; then
  exit 0
fi
echo "fetch-pugixml: fetching the pugixml source package"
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
apt_options=(-o Dir::Etc::SourceList=/dev/null
             -o Dir::Etc::SourceParts="${apt_dir}/sources.list.d"
             -o Dir::State::Lists="${apt_dir}/lists"
             -o Dir::Cache="${apt_dir}/cache"
             -o APT::Sandbox::User=root)
wanted=pugixml
version=$(dpkg-query -W -f='${Version}' libpugixml-dev 2>/dev/null || true)
[[ -n ${version} ]] && wanted="pugixml=${version}"
apt-get "${apt_options[@]}" update -qq
(cd "${apt_dir}/download" && apt-get "${apt_options[@]}" source --download-only -qq "${wanted}")
orig=("${apt_dir}"/download/pugixml_*.orig.tar.*)
mkdir -p "${apt_dir}/unpacked"
tar -xf "${orig[0]}" -C "${apt_dir}/unpacked"
unpacked=("${apt_dir}"/unpacked/*/src/pugixml.cpp)
rm -rf "${pugixml_dir}"
mkdir -p "$(dirname "${pugixml_dir}")"
mv "$(dirname "$(dirname "${unpacked[0]}")")" "${pugixml_dir}"
