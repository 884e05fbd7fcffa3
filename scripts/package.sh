#!/usr/bin/env bash
# Builds the Debian package, qlx-mv26-utility_<version>_<arch>.deb, in a build folder of its own
# (build/package, or the folder given): prefix /usr, Debian's hardening flags, stripped programs.
# Nothing is written into the source tree outside that folder, and nothing is installed.
# usage: package.sh [BUILD_DIR]
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$source/build/package}
[[ $build == /* ]] || build=$PWD/$build
cd "$source"
scripts/install-deps.sh
# Debian's flags as a package build gets them: fortify, stack protector, relro, bind now.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DQLX_BUILD_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr "-DCMAKE_STRIP=$source/packaging/debian/strip" \
    "-DCMAKE_C_FLAGS=$CPPFLAGS $CFLAGS" "-DCMAKE_CXX_FLAGS=$CPPFLAGS $CXXFLAGS" \
    "-DCMAKE_EXE_LINKER_FLAGS=$LDFLAGS" > /dev/null
cmake --build "$build" -j "$(nproc)"
# cpack writes its staging tree into the working folder's _CPack_Packages unless told otherwise.
(cd "$build" && cpack --config CPackConfig.cmake -B "$build" > /dev/null)
package=$(find "$build" -maxdepth 1 -name 'qlx-mv26-utility_*.deb' -newer "$build/CPackConfig.cmake" | sort | tail -n 1)
[[ -n $package ]] || { echo "cpack made no package" >&2; exit 1; }
echo "$package"
