#!/usr/bin/env bash
# Runs a command as root in a private mount namespace that has an empty /Applications of its own, so
# that installing, running and uninstalling the suite there leaves the machine as it was. Where the
# machine has no /Applications, the namespace gets a root of its own made of binds of the real
# top-level folders plus that one empty folder, and the command runs chrooted into it. The command
# also gets a PID namespace with its own /proc and tini as init: the uninstaller there sees and
# signals only what runs in the sandbox, and everything started there ends with it. dpkg's database
# there is an empty one of its own: the suite in the sandbox is nobody's package, and the uninstaller
# there can never remove the machine's own package.
set -euo pipefail
[[ $(id -u) -eq 0 ]] || { echo "sandbox.sh needs root (for unshare and mount)" >&2; exit 1; }
[[ $# -gt 0 ]] || { echo "usage: sandbox.sh COMMAND [ARGUMENT...]" >&2; exit 2; }
root=$(mktemp -d /run/qlx-sandbox.XXXXXX)
trap 'rmdir "$root"' EXIT
unshare --mount --pid --fork --kill-child --mount-proc --propagation private -- /bin/bash -c '
set -euo pipefail
root=$1
shift
workdir=$PWD
own_dpkg_database() {
    [[ -d $1/var/lib/dpkg ]] || return 0
    mount -t tmpfs -o mode=755 qlx-dpkg "$1/var/lib/dpkg"
    mkdir "$1/var/lib/dpkg/info" "$1/var/lib/dpkg/updates" "$1/var/lib/dpkg/triggers"
    touch "$1/var/lib/dpkg/status" "$1/var/lib/dpkg/available"
}
if [[ -d /Applications ]]; then
    mount -t tmpfs -o mode=755 qlx-applications /Applications
    own_dpkg_database ""
    exec tini -- "$@"
fi
mount -t tmpfs -o mode=755 qlx-sandbox "$root"
for entry in /*; do
    name=${entry#/}
    if [[ -L $entry ]]; then
        cp -P "$entry" "$root/$name"
    elif [[ -d $entry ]]; then
        mkdir "$root/$name"
        mount --rbind "$entry" "$root/$name"
    fi
done
mkdir "$root/Applications"
own_dpkg_database "$root"
exec chroot "$root" /usr/bin/tini -- /usr/bin/env -C "$workdir" "$@"
' sandbox "$root" "$@"
