#!/usr/bin/env bash
# A sealed test that is killed the way CTest ends one that timed out leaves nothing running: not
# its children, and not a daemon that left their session and parent behind (as dbus-daemon and
# dbusmock did). Its processes also see no process outside.
# usage: SealedTestLeavesNothingTest.sh SEALED_SH
set -euo pipefail
sealed=$1
marker=qlx-sealed-leftover-$$-$RANDOM
leftovers() {
    local found=0
    for cmdline in /proc/[0-9]*/cmdline; do
        { tr '\0' ' ' < "$cmdline" | grep -q -- "$marker"; } 2> /dev/null && found=$((found + 1))
    done
    echo $found
}

probe=0
"$sealed" /bin/true > /dev/null || probe=$?
[[ $probe -ne 77 ]] || { echo "skipped: no PID namespace here"; exit 77; }

seen=$(mktemp)
trap 'rm -f "$seen"' EXIT
"$sealed" /bin/bash -c '
    ls /proc | grep -c "^[0-9]" > "$1"
    setsid /bin/bash -c "sleep 300" "$2-daemon" < /dev/null > /dev/null 2>&1 &
    /bin/bash -c "sleep 300" "$2-child" &
    sleep 300
' sealed "$seen" "$marker" &
test=$!
for _ in $(seq 100); do
    [[ $(leftovers) -ge 2 ]] && break
    sleep 0.05
done
[[ $(leftovers) -ge 2 ]] || { echo "FAILED: the sealed command did not start its processes"; exit 1; }
[[ $(cat "$seen") -le 6 ]] || { echo "FAILED: the sealed command saw $(cat "$seen") processes, not only its own"; exit 1; }

kill -KILL $test
wait $test 2> /dev/null || true
for _ in $(seq 100); do
    [[ $(leftovers) -eq 0 ]] && break
    sleep 0.05
done
left=$(leftovers)
[[ $left -eq 0 ]] || { echo "FAILED: $left of its processes still run after the sealed test was killed"; exit 1; }
echo "nothing left behind"
