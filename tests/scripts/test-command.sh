#!/usr/bin/env bash
# scripts/test.sh with cmake and ctest stood in for: both builds run whatever the first one does,
# one summary line per build closes the output, and the exit status says whether anything failed.
# Also: QLX_SKIP_RIG=1 skips the rig even where QEMU would run.
#   test-command.sh <source dir>
set -uo pipefail
source=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

mkdir -p "$scratch/repo/scripts" "$scratch/bin"
cp "$source/scripts/test.sh" "$scratch/repo/scripts/"
printf '#!/bin/sh\nexit 0\n' > "$scratch/repo/scripts/install-deps.sh"
# The stand-ins fail where $FAIL names the step: "build:sanitize", "tests:plain", ...
cat > "$scratch/bin/cmake" <<'STUB'
#!/usr/bin/env bash
variant=plain; [[ "$*" == *test-sanitize* ]] && variant=sanitize
step=configure; [[ "$*" == *--build* ]] && step=build
echo "$step $variant" >> "$LEDGER"
[[ " $FAIL " == *" $step:$variant "* ]] && exit 1
exit 0
STUB
cat > "$scratch/bin/ctest" <<'STUB'
#!/usr/bin/env bash
variant=plain; [[ "$*" == *test-sanitize* ]] && variant=sanitize
echo "tests $variant" >> "$LEDGER"
if [[ " $FAIL " == *" tests:$variant "* ]]; then
    printf '90%% tests passed, 1 tests failed out of 10\n'
    exit 8
fi
printf '100%% tests passed, 0 tests failed out of 10\n\nThe following tests did not run:\n\t7 - RealKernelRig (Skipped)\n'
STUB
chmod +x "$scratch/repo/scripts/"*.sh "$scratch/bin/"*

# failing steps | exit status | the two summary lines, as patterns
cases=(
    "|0|== plain build: passed: 100% tests passed, 0 tests failed out of 10, 1 skipped|== sanitize build: passed"
    "build:plain|1|== plain build: FAILED to build|== sanitize build: passed"
    "tests:plain|1|== plain build: FAILED: 90% tests passed, 1 tests failed out of 10|== sanitize build: passed"
    "configure:sanitize|1|== plain build: passed|== sanitize build: FAILED to configure"
    "tests:sanitize|1|== plain build: passed|== sanitize build: FAILED: 90%"
)
for each in "${cases[@]}"; do
    IFS='|' read -r failing status first second <<< "$each"
    : > "$scratch/ledger"
    output=$(LEDGER=$scratch/ledger FAIL=$failing PATH="$scratch/bin:$PATH" bash "$scratch/repo/scripts/test.sh" 2>&1)
    got=$?
    [[ $got == "$status" ]] || fail "failing '$failing': exit status $got, not $status"
    grep -q "configure sanitize" "$scratch/ledger" || fail "failing '$failing': the sanitizer build was not configured"
    tail -2 <<< "$output" | head -1 | grep -qF "$first" || fail "failing '$failing': next to last line is not '$first': $(tail -2 <<< "$output" | head -1)"
    tail -1 <<< "$output" | grep -qF "$second" || fail "failing '$failing': last line is not '$second': $(tail -1 <<< "$output")"
done

# The rig skipped as asked, before it looks for QEMU or fetches anything.
rig_output=$(QLX_SKIP_RIG=1 QLX_RIG_QEMU=/bin/true bash "$source/tests/linux/rig/rig.sh" "$scratch" /bin/true 2>&1)
rig_status=$?
[[ $rig_status == 77 ]] || fail "QLX_SKIP_RIG=1: the rig exited $rig_status, not 77 (skipped): $rig_output"
[[ ! -e $scratch/rig ]] || fail "QLX_SKIP_RIG=1: the rig wrote into the build folder"

((failures == 0)) && echo "test command: all checks passed"
exit $((failures > 0))
