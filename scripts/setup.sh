#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test the project.
# As root it installs the missing packages with apt-get; otherwise it names
# them and stops with status 1.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev binutils
  libgtest-dev libgmock-dev libbenchmark-dev
  libpugixml-dev libcli11-dev nlohmann-json3-dev
  valgrind dpkg-dev file groff-base lintian clang-format-14
  curl python3-prometheus-client
)
# TIBER_SETUP_EXTRA: more packages for an optional step, e.g.
# python3-matplotlib for bench/plot_performance.py (run by hand only).
if [[ "${TIBER_SETUP_EXTRA:-}" != "" ]]; then
  read -r -a extra <<<"${TIBER_SETUP_EXTRA}"
  packages+=("${extra[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [[ ${#missing[@]} -ne 0 ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "setup: missing packages: ${missing[*]}" >&2
    echo "setup: install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# tiber-host's admin endpoint compiles in the single header of cpp-httplib,
# from its Debian source package (build/deps/cpp-httplib).
bash "$(dirname "$0")/fetch-sources.sh" --httplib-only
