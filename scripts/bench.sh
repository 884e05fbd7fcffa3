#!/usr/bin/env bash
# Every figure of docs/performance.md, from the programs in bench/: each runs the suite
# and its bare baseline in turns and prints both and their ratio. Release build with the tests,
# whose emulated bus, temporary homes and private buses the benchmarks run on.
#   scripts/bench.sh [window runs, 20]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}
scripts/install-deps.sh
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j "$(nproc)" --target QLX-MV26Utility Tolvane bare_radio_window start_to_window \
    agent_footprint bare_agent arrival_latency bare_libusb_latency login_item_latency login_item_query_pairs bare_autostart_reader \
    resume_latency
echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/runtime"
window() {
    HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$home/runtime \
        scripts/with-display.sh "$@" "$build/bench/window/start_to_window" "$runs" \
        "$build/bench/window/bare_radio_window" "$build/bundles/QLX-MV26Utility.app/QLX-MV26Utility"
}
echo "== start to window mapped (Xvfb), no session bus"
window env -u DBUS_SESSION_BUS_ADDRESS
echo "== start to window mapped (Xvfb), with a session bus"
window dbus-run-session -- 2> /dev/null
echo "goal: QLX-MV26Utility ratio <= 1.10 in both"

echo "== the agent's memory and idle wake-ups"
"$build/bench/agent/agent_footprint" 10 2> /dev/null

echo "== arrival to write and processor time per plug-in on the emulated bus, in turns"
bench/usb/arrival_in_turns.sh "$build"

echo "== arrival to write beside a bare reader of the autostart folder"
"$build/bench/autostart/login_item_latency" 2> /dev/null
echo "== the login-item query alone beside a bare pass over the same folder, in pairs"
"$build/bench/autostart/login_item_query_pairs"
echo "== resume with two QLX-MV26 at 100,000 autostart entries, in turns with a bare reader"
"$build/bench/autostart/resume_latency" 2> /dev/null
