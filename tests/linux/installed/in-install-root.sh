#!/usr/bin/env bash
# Installs the build with `cmake --install` and runs a test program against that installation, in a
# throw-away root: a mount namespace with an /Applications of its own (scripts/sandbox.sh) and an
# Xvfb display of its own. The machine's own /Applications, /usr and display are never touched.
# Beside the test, outside its own PID namespace but as the same user and from the same install
# folder, a utility and an agent run as a developer's would: the test's uninstaller must not reach
# them, and they must still run when the test is over.
# usage: in-install-root.sh SOURCE_DIR BUILD_DIR INSTALLDIR TEST_PROGRAM [ARGUMENT...]
set -euo pipefail
if [[ ${1:-} != --inside ]]; then
    source=$1 build=$2 installdir=$3
    shift 3
    # 77: CTest's skip, for a run without the rights a mount namespace takes.
    [[ $(id -u) -eq 0 ]] || { echo "skipped: the throw-away install root needs root"; exit 77; }
    [[ $installdir == /Applications/* ]] || { echo "skipped: $installdir is outside /Applications"; exit 77; }
    stage=$(mktemp -d)
    trap 'rm -rf "$stage"' EXIT
    # Staged first: the rest of the installation (menu entries, polkit action, udev rule) would
    # otherwise land in the machine's own /usr, which the namespace shares.
    DESTDIR=$stage cmake --install "$build" > /dev/null
    status=0
    timeout --kill-after=5 150 "$source/scripts/sandbox.sh" "$0" --inside "$source" "$stage" "$installdir" "$@" ||
        status=$?
    exit $status
fi
source=$2 stage=$3 installdir=$4
shift 4
[[ ! -e $installdir ]] || { echo "$installdir already exists: not a throw-away root" >&2; exit 1; }
mkdir -p "$(dirname "$installdir")"
cp -a "$stage$installdir" "$installdir"
# The rest of the installation (the removal helper the uninstaller runs as root) where it belongs.
mount -t overlay qlx-installed-usr -o "lowerdir=$stage/usr:/usr" /usr

utility=$installdir/QLX-MV26Utility.app/QLX-MV26Utility
agent=$installdir/Tolvane.app/Tolvane
bystanders=$(mktemp -d)
mkdir -m 700 "$bystanders/runtime"
env HOME="$bystanders" XDG_CONFIG_HOME="$bystanders/.config" XDG_RUNTIME_DIR="$bystanders/runtime" \
    DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/qlx-no-bus QT_QPA_PLATFORM=offscreen "$utility" \
    > /dev/null 2>&1 &
utility_pid=$!
env HOME="$bystanders" XDG_CONFIG_HOME="$bystanders/.config" DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/qlx-no-bus \
    "$agent" > /dev/null 2>&1 &
agent_pid=$!
runs() {  # PID EXECUTABLE: that process still runs that program (deleted or not)
    local running
    running=$(readlink "/proc/$1/exe" 2> /dev/null) || return 1
    [[ $running == "$2" || $running == "$2 (deleted)" ]] && ! grep -q '^State:.*Z' "/proc/$1/status"
}
alive() { [[ -e /proc/$1 ]] && ! grep -q '^State:.*Z' "/proc/$1/status" 2> /dev/null; }
# However slow their start: only one that ended before it ran fails the test here.
until runs $utility_pid "$utility" && runs $agent_pid "$agent"; do
    alive $utility_pid && alive $agent_pid ||
        { echo "the utility and the agent beside the test did not start" >&2; exit 1; }
    sleep 0.05
done

# The test in a PID namespace of its own: its uninstaller sees only what the test started. The
# emulated USB bus lives in the test process; the programs it starts inherit the preload.
status=0
"$source/tests/sealed.sh" "$source/scripts/with-display.sh" env LD_PRELOAD=libumockdev-preload.so.0 "$@" ||
    status=$?

for each in "utility $utility_pid $utility" "agent $agent_pid $agent"; do
    read -r name pid executable <<< "$each"
    if ! runs "$pid" "$executable"; then
        echo "FAILED: the $name started beside the test, as the same user from $executable, was ended by it" >&2
        [[ $status -ne 0 ]] || status=1
    fi
done
[[ $status -ne 0 ]] || echo "the utility and the agent beside the test, same user, same paths, still run"
kill $utility_pid $agent_pid 2> /dev/null || true
wait 2> /dev/null || true
rm -rf "$bystanders"
exit $status
