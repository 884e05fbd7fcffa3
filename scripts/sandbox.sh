#!/usr/bin/env bash
# Runs a command as root in a private mount namespace that has an empty /Applications of its own, so
# that installing, running and uninstalling the suite there leaves the machine as it was; started
# without root, "root" is this user in a user namespace of its own. Where the
# machine has no /Applications, the namespace gets a root of its own made of binds of the real
# top-level folders plus that one empty folder, which becomes its root. The command
# also gets a PID namespace with its own /proc and tini as init: the uninstaller there sees and
# signals only what runs in the sandbox, and everything started there ends with it. dpkg's database
# there is an empty one of its own: the suite in the sandbox is nobody's package, and the uninstaller
# there can never remove the machine's own package.
set -euo pipefail
[[ $# -gt 0 ]] || { echo "usage: sandbox.sh COMMAND [ARGUMENT...]" >&2; exit 2; }
if [[ $(id -u) -ne 0 ]]; then
    # Without administrator rights: a user namespace in which this user is root, where the kernel
    # allows one (Debian's default). The mounts are the sandbox's alone all the same, and nothing
    # in it can do more than this user can outside.
    if unshare --user --map-root-user --mount --pid --fork --mount-proc /bin/true 2> /dev/null; then
        exec unshare --user --map-root-user -- "$0" "$@"
    fi
    echo "sandbox.sh needs root, or a kernel that lets users make user namespaces" >&2
    exit 1
fi
# In a user namespace /run is not ours to write; the user's runtime folder or /tmp is.
parent=/run
[[ -w $parent ]] || parent=${XDG_RUNTIME_DIR:-/tmp}
root=$(mktemp -d "$parent/qlx-sandbox.XXXXXX")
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
mkdir "$root/Applications" "$root/.old-root"
own_dpkg_database "$root"
# pivot_root rather than chroot: a chrooted process may make no user namespace of its own, which the
# demo needs to run as its user where it got its namespaces without root.
cd "$root"
pivot_root . .old-root
cd /
umount -l /.old-root && rmdir /.old-root
exec /usr/bin/tini -- /usr/bin/env -C "$workdir" "$@"
' sandbox "$root" "$@"
