#!/usr/bin/env bash
# The suite without the device: builds what it needs, then runs the real utility (and, on a click on
# "DRC off", the real agent) beside an emulated QLX-MV26 and a mock logind. Each request the device
# receives is printed as it happens; the terminal takes plug, unplug and resume. All of it runs in a
# sandbox: a private home, mount and PID namespaces, and an /Applications of its own, so your own
# login items, install folder and processes are never touched. Closing the window or Ctrl-C ends it.
# Uses your desktop's display when there is one (X11, or XWayland), otherwise a private Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ${1:-} != --inside ]]; then
    scripts/install-deps.sh
    # How the sandbox gets its namespaces, settled before the build so that a run that cannot have
    # them stops at once: as root; else in a user namespace of the user's own, where the kernel
    # allows one (Debian's default); else through sudo.
    if [[ $(id -u) -eq 0 ]]; then
        way=root
    elif unshare --user --map-root-user --mount --pid --fork --mount-proc /bin/true 2> /dev/null; then
        way=user-namespace
    elif command -v sudo > /dev/null; then
        way=sudo
    else
        cat >&2 <<MESSAGE
The demo's sandbox needs namespaces, and here this user may not make them: the kernel refuses
unprivileged user namespaces, and there is no sudo to ask for administrator rights. Either
allow user namespaces (as root: sysctl -w kernel.unprivileged_userns_clone=1, Debian's default),
or run scripts/demo.sh as root (after 'su -', from this folder), or install sudo and join the
group sudo:
    su - -c 'apt-get install sudo && adduser $(id -un) sudo'
Nothing was built.
MESSAGE
        exit 1
    fi
    source scripts/give-build-back.sh
    trap give_build_back EXIT
    echo "Building the suite and the emulated QLX-MV26 (the first time takes a few minutes)"
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQLX_BUILD_TESTS=OFF > /dev/null
    cmake --build build/release -j "$(nproc)" > /dev/null
    cmake -S . -B build/test-plain -G Ninja -DQLX_WERROR=ON -DCMAKE_BUILD_TYPE=Debug > /dev/null
    cmake --build build/test-plain -j "$(nproc)" --target demo_device > /dev/null
    give_build_back
    stage=$(mktemp -d)
    trap 'rm -rf "$stage"' EXIT
    DESTDIR=$stage cmake --install build/release > /dev/null
    display=()
    if [[ -n ${DISPLAY:-} ]]; then
        xauthority=${XAUTHORITY:-$HOME/.Xauthority}
        display=(env "DISPLAY=$DISPLAY" "XAUTHORITY=$xauthority")
    else
        echo "No desktop display here: the window opens on a private Xvfb display; use the on/off commands"
        display=(scripts/with-display.sh)
    fi
    sudo=()
    [[ $way != sudo ]] || { sudo=(sudo); echo "Asking for administrator rights, for the sandbox's namespaces only"; }
    # The demo itself runs as you, inside the namespaces.
    status=0
    "${sudo[@]}" scripts/sandbox.sh unshare --pid --fork --mount-proc --kill-child -- "${display[@]}" \
        scripts/demo.sh --inside "$stage" "$(id -u)" "$(id -g)" "$way" || status=$?
    exit $status
fi

stage=$2 uid=$3 gid=$4 way=$5
installdir=$(cmake -N -LA build/release | sed -n 's/^QLX_MV26_INSTALLDIR:STRING=//p')
mkdir -p "$(dirname "$installdir")"
cp -R --preserve=mode,timestamps "$stage$installdir" "$installdir"
home=$(mktemp -d /tmp/qlx-demo-home.XXXXXX)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/runtime"
if [[ $way == user-namespace ]]; then
    # Root here is you already; a user namespace inside maps you back to your own uid.
    as_you=(unshare --user --map-user="$uid" --map-group="$gid" --)
else
    chown -R "$uid:$gid" "$home"
    as_you=(setpriv --reuid="$uid" --regid="$gid" --init-groups --)
fi
echo "Sandbox ready: install folder \"$installdir\", home $home (both private to the demo)"
# The mock logind's and the private bus's own chatter is left out. Not exec'd: this shell is the PID namespace's first process and reaps the agent once it is orphaned;
# when it ends, the kernel ends everything left in the namespace.
"${as_you[@]}" env HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=xcb \
    LD_PRELOAD=libumockdev-preload.so.0 build/test-plain/tests/demo_device "$installdir/QLX-MV26Utility.app/QLX-MV26Utility" \
    2> >(grep --line-buffered -v "Failed to set fd limit" >&2) | grep --line-buffered -v "^[0-9.]* emit /org/freedesktop/login1"
