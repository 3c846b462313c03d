#!/usr/bin/env bash
# Makes the release packages from the sources, into build/packages:
#   chgerrinfo-<version>-win64.zip               the Windows runtime: the DLL
#                                                and its debug file,
#                                                tiber-host.exe, the guides,
#                                                the example
#   chgerrinfo-sdk-<version>-linux-<cpu>.tar.gz  the Linux SDK: the module and
#   chgerrinfo-sdk_<version>_<arch>.deb          its debug information,
#                                                tiber-host and its manual
#                                                page, every header under
#                                                include/tiber, the base's
#                                                libraries, the CMake package,
#                                                the sample module
# (layout: cmake/TiberInstall.cmake; what is particular to the .deb:
# cmake/TiberPackage.cmake and packaging/deb/)
# each with its .sha256. The version is the project's (top-level
# CMakeLists.txt). Builds with the presets `package` (build/package) and
# `package-windows` (MinGW-w64, build/package-windows), without tests: the
# test script checks the packages that cpack makes of its own builds.
#
# As root, missing Debian packages are installed (scripts/setup.sh);
# otherwise the script names them and stops. The Windows package needs
# MinGW-w64 (installed so) and the network: scripts/fetch-sources.sh
# downloads the Debian sources that the Windows build compiles in.
#   --linux-only          the Linux packages only: no MinGW, no network
#   TIBER_JOBS            parallel jobs (default: the number of processors)
#   TIBER_SKIP_WINDOWS=1  the same as --linux-only
set -euo pipefail
cd "$(dirname "$0")/.."

skip_windows=${TIBER_SKIP_WINDOWS:-0}
while [[ $# -gt 0 ]]; do
  case "$1" in
    --linux-only) skip_windows=1; shift ;;
    -h | --help)
      sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
      exit 0 ;;
    *) echo "package: unknown argument '$1' (see scripts/package.sh --help)" >&2; exit 2 ;;
  esac
done

out=build/packages
jobs=${TIBER_JOBS:-$(nproc)}
bash scripts/setup.sh
if [[ "${skip_windows}" != 1 ]]; then
  TIBER_SETUP_EXTRA="g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64" \
    bash scripts/setup.sh
  bash scripts/fetch-sources.sh
fi

rm -rf "${out}"
presets=(package)
if [[ "${skip_windows}" != 1 ]]; then presets+=(package-windows); fi
for preset in "${presets[@]}"; do
  echo "=== ${preset}: configure, build, cpack"
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}" -j "${jobs}"
  CMAKE_BUILD_PARALLEL_LEVEL=${jobs} cpack --config "build/${preset}/CPackConfig.cmake" -B "${out}"
done
rm -rf "${out}/_CPack_Packages"
echo "=== packages in ${out}:"
ls -l "${out}"
