#!/usr/bin/env bash
# Runs a command with a private Xvfb display of its own in DISPLAY, and stops the display afterwards.
# Xvfb picks the number itself (-displayfd), so runs started at once never share a display; it keeps
# running when its last client leaves (-noreset), or a program connecting just then would fail.
set -euo pipefail
announced=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3> "$announced" > /dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null || true; rm -f "$announced"' EXIT
display=
for _ in $(seq 200); do
    # Written once the display takes clients.
    display=$(sed -n '1{/^[0-9][0-9]*$/p}' "$announced")
    [[ -n $display ]] && break
    kill -0 $xvfb 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
    sleep 0.05
done
[[ -n $display ]] || { echo "Xvfb announced no display" >&2; exit 1; }
DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$@"
