#!/usr/bin/env bash
# Runs a command with a private Xvfb display of its own in DISPLAY, and stops the display afterwards.
set -euo pipefail
display=
for number in $(seq 90 140); do
    if [[ ! -e /tmp/.X11-unix/X$number && ! -e /tmp/.X$number-lock ]]; then display=$number; break; fi
done
[[ -n $display ]] || { echo "no free X display number" >&2; exit 1; }
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp > /dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    [[ -e /tmp/.X11-unix/X$display ]] && break
    sleep 0.05
done
DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$@"
