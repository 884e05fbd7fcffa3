#!/usr/bin/env bash
# Builds the suite, installs it (asking for administrator rights for that step alone) and starts
# QLX-MV26Utility from the install folder, as you.
# usage: run.sh [--as-root]   (--as-root: start the window even when run as root)
set -euo pipefail
cd "$(dirname "$0")/.."
as_root=false
case ${1:-} in
    --as-root) as_root=true ;;
    "") ;;
    *) echo "usage: scripts/run.sh [--as-root]" >&2; exit 2 ;;
esac
scripts/install-deps.sh
source scripts/give-build-back.sh
trap give_build_back EXIT
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQLX_BUILD_TESTS=OFF > /dev/null
cmake --build build/release -j "$(nproc)"
give_build_back
installdir=$(cmake -N -LA build/release | sed -n 's/^QLX_MV26_INSTALLDIR:STRING=//p')
prefix=$(cmake -N -LA build/release | sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p')

source scripts/admin-rights.sh "install the suite into \"$installdir\" and $prefix"
echo "Installing into \"$installdir\", $prefix and /usr/share/polkit-1"
"${as_admin[@]}" /bin/sh -c '
    cmake --install build/release > /dev/null || exit 1
    # Lets the person at the seat open a QLX-MV26 that is already plugged in; not every machine
    # runs udev.
    udevadm control --reload-rules 2>/dev/null &&
        udevadm trigger --action=change --subsystem-match=usb --attr-match=idVendor=0d8c \
            --attr-match=idProduct=0103 2>/dev/null
    exit 0'
give_build_back

if [[ $(id -u) -eq 0 && $as_root == false ]]; then
    cat <<MESSAGE
Installed. Not starting QLX-MV26Utility as root: the setting it keeps is a login item, which
would land in root's home (${XDG_CONFIG_HOME:-$HOME/.config}/autostart) and so apply only
when root logs in to a desktop. Start "VELQOR QLX-MV26 Utility" from your menu as yourself
instead, or, to start it as root all the same, run: scripts/run.sh --as-root
MESSAGE
    exit 0
fi
echo "Starting QLX-MV26Utility"
exec "$installdir/QLX-MV26Utility.app/QLX-MV26Utility"
