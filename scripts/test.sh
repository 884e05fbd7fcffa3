#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: plain, and under ASan+UBSan.
# Both builds run even when the first fails; one line per build at the end says how each went, and
# the exit status is non-zero when anything failed.
#   QLX_SKIP_RIG=1  leaves the real-kernel rig out (it is then reported as skipped)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
scripts/install-deps.sh || { echo "test.sh: installing the Debian packages failed" >&2; exit 1; }
jobs=$(nproc)
summary=()
failed=0
for variant in plain sanitize; do
    dir=build/test-$variant
    flags=(-DQLX_WERROR=ON -DCMAKE_BUILD_TYPE=Debug)
    [[ $variant == sanitize ]] && flags+=(-DQLX_SANITIZE=ON)
    started=$SECONDS
    log=$(mktemp)
    if ! cmake -S . -B "$dir" -G Ninja "${flags[@]}" > /dev/null; then
        result="FAILED to configure"
    elif ! cmake --build "$dir" -j "$jobs"; then
        result="FAILED to build"
    else
        echo "== tests ($variant)"
        ctest --test-dir "$dir" --output-on-failure -j "$jobs" 2>&1 | tee "$log"
        status=${PIPESTATUS[0]}
        # ctest's own tally, e.g. "100% tests passed, 0 tests failed out of 412".
        tally=$(grep -E '^[0-9]+% tests passed' "$log" | tail -1)
        [[ -n $tally ]] || tally="no tests ran"
        skipped=$(grep -cE '^[[:space:]]*[0-9]+ - .*\(Skipped\)$' "$log")
        ((skipped == 0)) || tally+=", $skipped skipped"
        if ((status == 0)); then result="passed: $tally"; else result="FAILED: $tally"; fi
    fi
    rm -f "$log"
    [[ $result == passed* ]] || failed=1
    summary+=("== $variant build: $result ($((SECONDS - started)) s)")
done
echo
printf '%s\n' "${summary[@]}"
exit $failed
