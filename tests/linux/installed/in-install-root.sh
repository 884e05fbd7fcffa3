#!/usr/bin/env bash
# Installs the build with `cmake --install` and runs a test program against that installation, in a
# throw-away root: a mount namespace with an /Applications of its own (scripts/sandbox.sh) and an
# Xvfb display of its own. The machine's own /Applications, /usr and display are never touched.
# usage: in-install-root.sh SOURCE_DIR BUILD_DIR INSTALLDIR TEST_PROGRAM [ARGUMENT...]
set -euo pipefail
if [[ ${1:-} != --inside ]]; then
    source=$1 build=$2 installdir=$3
    shift 3
    # 77: CTest's skip, for a run without the rights a mount namespace takes.
    [[ $(id -u) -eq 0 ]] || { echo "skipped: the throw-away install root needs root"; exit 77; }
    [[ $installdir == /Applications/* ]] || { echo "skipped: $installdir is outside /Applications"; exit 77; }
    stage=$(mktemp -d)
    trap 'rm -rf "$stage"' EXIT
    # Staged first: the rest of the installation (menu entries, polkit action, udev rule) would
    # otherwise land in the machine's own /usr, which the namespace shares.
    DESTDIR=$stage cmake --install "$build" > /dev/null
    status=0
    timeout --kill-after=5 150 "$source/scripts/sandbox.sh" "$source/scripts/with-display.sh" \
        "$0" --inside "$stage" "$installdir" "$@" || status=$?
    exit $status
fi
stage=$2 installdir=$3
shift 3
[[ ! -e $installdir ]] || { echo "$installdir already exists: not a throw-away root" >&2; exit 1; }
mkdir -p "$(dirname "$installdir")"
cp -a "$stage$installdir" "$installdir"
# The emulated USB bus lives in the test process; the programs it starts inherit the preload.
exec env LD_PRELOAD=libumockdev-preload.so.0 "$@"
