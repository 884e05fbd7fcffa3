#!/usr/bin/env bash
# Each throw ends the probe at once by SIGABRT, with the message, and nothing after it runs.
# usage: throw-ends-program.sh PROBE
set -u
ulimit -c 0
probe=$1
failed=0
for what in length range allocation; do
    out=$(mktemp)
    err=$(mktemp)
    "$probe" "$what" > "$out" 2> "$err"
    status=$?
    if ((status != 134)) || [[ -s $out ]] || ! grep -q "an exception was thrown, and nothing catches one" "$err"; then
        echo "FAILED: $what: status $status, stdout: $(cat "$out"), stderr: $(cat "$err")"
        failed=1
    else
        echo "ok: $what ended by SIGABRT: $(cat "$err")"
    fi
    rm -f "$out" "$err"
done
exit $failed
