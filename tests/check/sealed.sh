#!/usr/bin/env bash
# Runs a command sealed off from this machine's own state, for the check command's tests: in a PID
# namespace (only what starts here runs "for this user"), and in a mount namespace whose
# /Applications, /run and udev rule folders are empty, so that the machine's installation, udev
# rules, udev database and system bus never count. It holds no capabilities, so file permissions
# bind it even when run as root. Without root it takes a user namespace, or is skipped (77).
# usage: sealed.sh [--write FILE TEXT | --copy SOURCE FILE | --link FILE TARGET | --start PROGRAM ARG]... \
#                  -- COMMAND [ARGUMENT...]
# FILE is named as the command sees it; --start runs PROGRAM ARG in the background, beside it.
set -euo pipefail
if [[ ${1:-} != --inside ]]; then
    user=()
    if [[ $(id -u) -ne 0 ]]; then
        unshare --user --map-root-user true 2> /dev/null || { echo "skipped: no user namespaces here"; exit 77; }
        user=(--user --map-root-user)
    fi
    # --kill-child: should this end be killed (a test that gives up), the namespace goes with it.
    exec unshare "${user[@]}" --mount --propagation private --pid --fork --mount-proc --kill-child -- "$0" --inside "$@"
fi
shift
# Mounted here, in this namespace only, so that nothing of it is left on the machine.
mount -t tmpfs -o mode=755 qlx-run /run
root=
if [[ -d /Applications ]]; then
    mount -t tmpfs -o mode=755 qlx-applications /Applications
else
    # No /Applications to cover: a root of binds of the real top-level folders, plus that one folder.
    root=/run/qlx-root
    mkdir "$root"
    mount -t tmpfs -o mode=755 qlx-root "$root"
    for entry in /*; do
        name=${entry#/}
        if [[ -L $entry ]]; then
            cp -P "$entry" "$root/$name"
        elif [[ -d $entry && $name != run ]]; then
            mkdir "$root/$name"
            mount --rbind "$entry" "$root/$name"
        fi
    done
    mkdir "$root/Applications" "$root/run"
    mount -t tmpfs -o mode=755 qlx-run "$root/run"
fi
for folder in /etc/udev/rules.d /usr/local/lib/udev/rules.d /usr/lib/udev/rules.d /lib/udev/rules.d; do
    [[ -d $root$folder ]] && mount -t tmpfs -o mode=755 qlx-rules "$root$folder"
done
while [[ $# -gt 0 && $1 != -- ]]; do
    case $1 in
    --write) mkdir -p "$(dirname "$root$2")"; printf '%s' "$3" > "$root$2"; shift 3 ;;
    --copy) mkdir -p "$(dirname "$root$3")"; cp "$2" "$root$3"; shift 3 ;;
    --link) mkdir -p "$(dirname "$root$2")"; ln -s "$3" "$root$2"; shift 3 ;;
    --start)
        chroot "${root:-/}" setpriv --inh-caps=-all --bounding-set=-all -- "$2" "$3" &
        # Running once its executable is the program, not the chroot or setpriv before it. However
        # long that takes: the command must not look for it before then.
        until [[ $(readlink "/proc/$!/exe" 2> /dev/null) == */"$(basename "$2")" ]]; do
            [[ -e /proc/$! ]] && ! grep -q '^State:.*Z' "/proc/$!/status" 2> /dev/null ||
                { echo "sealed.sh: $2 ended before it ran" >&2; exit 1; }
            sleep 0.05
        done
        shift 3 ;;
    *) echo "sealed.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
shift
# PID 1 of the namespace: once the command ends, the kernel ends whatever was started beside it.
exec chroot "${root:-/}" /usr/bin/env -C "$PWD" setpriv --inh-caps=-all --bounding-set=-all -- "$@"
