#!/usr/bin/env bash
# Arrival to write and processor time per plug-in, the agent beside bare libusb, in many short turns:
# each turn runs both, one right after the other (which goes first alternates, so a drift in the
# machine's load favours neither), and gives a ratio of its own. The figure is the median of those
# ratios, with their spread; a single turn's ratio moves with whatever else the machine was doing.
#   bench/usb/arrival_in_turns.sh BUILD_DIR [turns, 15] [plug-ins a turn, 50]
set -euo pipefail
build=$1
turns=${2:-15}
plug_ins=${3:-50}
suite_program=$build/bench/usb/arrival_latency
bare_program=$build/bench/usb/bare_libusb_latency

figures=$(mktemp)
trap 'rm -f "$figures"' EXIT
suite() {
    "$suite_program" "$plug_ins" 0 | awk '/^suite.*median/ {m = $7} /^suite.*processor time/ {c = $(NF-1)}
        END { if (m == "" || c == "") exit 1; print "suite", m, c }' >> "$figures"
}
bare() {
    "$bare_program" "$plug_ins" | awk '/^bare.*median/ {m = $7} /^bare.*processor time/ {c = $(NF-1)}
        END { if (m == "" || c == "") exit 1; print "bare", m, c }' >> "$figures"
}
for ((turn = 0; turn < turns; ++turn)); do
    if ((turn % 2 == 0)); then suite; bare; else bare; suite; fi
done

awk -v turns="$turns" -v plug_ins="$plug_ins" '
    $1 == "suite" { s[++ns] = $2; sc[ns] = $3 }
    $1 == "bare"  { b[++nb] = $2; bc[nb] = $3 }
    # The value `fraction` of the way through the sorted values, between neighbours.
    function quantile(a, n, fraction,    c, i, j, t, at, low) {
        for (i = 1; i <= n; ++i) c[i] = a[i]
        for (i = 2; i <= n; ++i) for (j = i; j > 1 && c[j - 1] > c[j]; --j) { t = c[j]; c[j] = c[j - 1]; c[j - 1] = t }
        at = 1 + fraction * (n - 1)
        low = int(at)
        return low >= n ? c[n] : c[low] + (at - low) * (c[low + 1] - c[low])
    }
    function report(what, sv, bv, goal,    i, r, list) {
        list = ""
        for (i = 1; i <= turns; ++i) { r[i] = sv[i] / bv[i]; list = list sprintf(" %.2f", r[i]) }
        printf "%s, %d turns of %d plug-ins: agent %.1f us, bare libusb %.1f us (medians of the turns)\n",
            what, turns, plug_ins, quantile(sv, turns, 0.5), quantile(bv, turns, 0.5)
        printf "  ratio %.2fx, the median of the turns'\'' ratios; half of them within %.2f-%.2f, all within %.2f-%.2f (%s)\n",
            quantile(r, turns, 0.5), quantile(r, turns, 0.25), quantile(r, turns, 0.75), quantile(r, turns, 0),
            quantile(r, turns, 1), substr(list, 2)
        print "goal: ratio <= " goal
    }
    END {
        if (ns != turns || nb != turns) { print "a turn gave no figures" > "/dev/stderr"; exit 1 }
        report("arrival to write (each turn: the median of its plug-ins)", s, b, "1.10")
        report("processor time per plug-in", sc, bc, "1.20")
    }' "$figures"
