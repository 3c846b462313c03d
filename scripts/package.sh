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
# otherwise the script names them and stops.
#   TIBER_JOBS            parallel jobs (default: the number of processors)
#   TIBER_SKIP_WINDOWS=1  the Linux packages only
set -euo pipefail
cd "$(dirname "$0")/.."

out=build/packages
jobs=${TIBER_JOBS:-$(nproc)}
bash scripts/setup.sh
if [[ "${TIBER_SKIP_WINDOWS:-0}" != 1 ]]; then
  TIBER_SETUP_EXTRA="g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64" \
    bash scripts/setup.sh
  bash scripts/fetch-sources.sh
fi

rm -rf "${out}"
presets=(package)
[[ "${TIBER_SKIP_WINDOWS:-0}" != 1 ]] && presets+=(package-windows)
for preset in "${presets[@]}"; do
  echo "=== ${preset}: configure, build, cpack"
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}" -j "${jobs}"
  cpack --config "build/${preset}/CPackConfig.cmake" -B "${out}"
done
rm -rf "${out}/_CPack_Packages"
echo "=== packages in ${out}:"
ls -l "${out}"
