#!/usr/bin/env bash
# Start-to-window time of QLX-MV26Utility beside a bare Qt window with two radio buttons, under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQLX_BUILD_TESTS=OFF > /dev/null
cmake --build build/release -j "$(nproc)" --target QLX-MV26Utility bare_radio_window start_to_window
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/runtime"
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$home/runtime \
    scripts/with-display.sh build/release/bench/window/start_to_window "$runs" \
    build/release/bench/window/bare_radio_window build/release/bundles/QLX-MV26Utility.app/QLX-MV26Utility
echo "goal: QLX-MV26Utility ratio <= 1.20"
