#!/usr/bin/env bash
# Builds the suite, installs it (asking for administrator rights for that step alone) and starts
# QLX-MV26Utility from the install folder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQLX_BUILD_TESTS=OFF > /dev/null
cmake --build build/release -j "$(nproc)"
installdir=$(cmake -N -LA build/release | sed -n 's/^QLX_MV26_INSTALLDIR:STRING=//p')

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
echo "Installing into \"$installdir\" and the system's menu, polkit and udev folders"
"${sudo[@]}" /bin/sh -c '
    cmake --install build/release > /dev/null || exit 1
    # Lets the person at the seat open the device; not every machine runs udev.
    udevadm control --reload-rules 2>/dev/null && udevadm trigger --subsystem-match=usb 2>/dev/null
    exit 0'

echo "Starting QLX-MV26Utility"
exec "$installdir/QLX-MV26Utility.app/QLX-MV26Utility"
