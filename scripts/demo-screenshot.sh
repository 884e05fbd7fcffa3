#!/usr/bin/env bash
# Takes docs/demo.png: scripts/demo.sh run in a terminal (a tmux pane of a private tmux server) on a
# private Xvfb display, driven through a click on "DRC off", an unplug, a plug-in and a resume; the
# pane's text is rendered beside a photograph of the utility's window.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ${1:-} != --inside ]]; then
    scripts/install-deps.sh
    exec scripts/with-display.sh "$0" --inside
fi
work=$(mktemp -d)
server=qlx-demo-shot-$$
tmux_() { tmux -L "$server" "$@"; }
trap 'tmux_ kill-server 2> /dev/null || true; rm -rf "$work"' EXIT
tmux_ new-session -d -x 150 -y 40 -e "DISPLAY=$DISPLAY" "scripts/demo.sh; sleep 600"

# Waits until the pane shows `text` (the build may take minutes the first time).
await() {
    for _ in $(seq 1200); do
        tmux_ capture-pane -p | grep -qF "$1" && return 0
        sleep 0.5
    done
    echo "the demo never showed: $1" >&2
    tmux_ capture-pane -p >&2
    exit 1
}
await "started QLX-MV26Utility"
sleep 2
for command in off u p r; do
    tmux_ send-keys "$command" Enter
    sleep 2
done
# The pane without the build's and the sandbox's lines above the demo's own.
tmux_ capture-pane -p -J -S - | sed -n '/plugged in QLX-MV26/,$p' | sed -e '/^$/d' > "$work/pane.txt"
import -window root "$work/screen.png"
convert "$work/screen.png" -trim +repage "$work/window.png"
# ImageMagick's policy forbids reading text from a file (label:@...), and a label of many lines
# overruns its size estimate, so the text goes in ten lines at a time, % and \ escaped, and the
# indents in no-break spaces, which a label keeps at its start.
split -l 10 -d "$work/pane.txt" "$work/part."
for part in "$work"/part.*; do
    convert -background '#202020' -fill '#e0e0e0' -font DejaVu-Sans-Mono -pointsize 13 \
        label:"$(sed -e 's/%/%%/g' -e 's/\\/\\\\/g' -e ':a' -e 's/^\(\xc2\xa0*\) /\1\xc2\xa0/' -e 'ta' "$part")" "$part.png"
done
convert -background '#202020' "$work"/part.*.png -gravity west -append -bordercolor '#202020' -border 12 \
    "$work/terminal.png"
mkdir -p docs
convert "$work/terminal.png" \( "$work/window.png" -bordercolor '#202020' -border 12 \) -background '#202020' \
    -gravity north +append docs/demo.png
echo "took docs/demo.png"
