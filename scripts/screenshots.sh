#!/usr/bin/env bash
# Takes the README's pictures under Xvfb: the utility's window (also at 200 % scaling), and the
# uninstaller's closing alert.
# Both run installed, in a sandbox with an /Applications of its own and a throw-away home, so the
# machine's own installation and the user's login items are never touched. The utility runs beside
# an emulated QLX-MV26 (from the tests' build), so that its window shows the stored setting.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ${1:-} != --inside ]]; then
    scripts/install-deps.sh
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQLX_BUILD_TESTS=OFF > /dev/null
    cmake --build build/release -j "$(nproc)"
    cmake -S . -B build/test-plain -G Ninja -DQLX_WERROR=ON -DCMAKE_BUILD_TYPE=Debug > /dev/null
    cmake --build build/test-plain -j "$(nproc)" --target beside_emulated_device
    stage=$(mktemp -d)
    trap 'rm -rf "$stage"' EXIT
    DESTDIR=$stage cmake --install build/release > /dev/null
    sudo=()
    [[ $(id -u) -eq 0 ]] || sudo=(sudo)
    "${sudo[@]}" scripts/sandbox.sh scripts/with-display.sh scripts/screenshots.sh --inside "$stage" "$(id -u):$(id -g)"
    exit 0
fi

stage=$2
owner=$3
installdir=$(cmake -N -LA build/release | sed -n 's/^QLX_MV26_INSTALLDIR:STRING=//p')
mkdir -p "$(dirname "$installdir")"
cp -a "$stage$installdir" "$installdir"
home=$(mktemp -d)
mkdir -m 700 "$home/runtime"
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$home/runtime
mkdir -p docs

# Shows the program, photographs the screen cropped to what is on it, and ends the program.
photograph() {
    local picture=$1
    shift
    "$@" > /dev/null 2>&1 &
    local pid=$!
    sleep 3
    import -window root "$home/screen.png"
    convert "$home/screen.png" -trim +repage "$picture"
    chown "$owner" "$picture"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "took $picture"
}

photograph docs/utility-window.png env LD_PRELOAD=libumockdev-preload.so.0 build/test-plain/tests/beside_emulated_device \
    "$installdir/QLX-MV26Utility.app/QLX-MV26Utility"
# The same window at 200 % scaling, as on a high-density screen.
QT_SCALE_FACTOR=2 photograph docs/utility-window-200.png env LD_PRELOAD=libumockdev-preload.so.0 \
    build/test-plain/tests/beside_emulated_device "$installdir/QLX-MV26Utility.app/QLX-MV26Utility"
photograph docs/uninstaller-alert.png "$installdir/QLX-MV26Uninstaller.app/QLX-MV26Uninstaller"
rm -rf "$home"
