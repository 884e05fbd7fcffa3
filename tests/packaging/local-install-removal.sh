#!/usr/bin/env bash
# A local install (cmake --install, as scripts/run.sh does it) removed the way an owner removes it:
# the uninstaller's helper, then scripts/remove-leftovers.sh. In scripts/sandbox.sh, with /usr
# under a writable overlay of its own: afterwards no folder is left that was not there before, and
# of the owner's login items only those for Tolvane go, and only when the owner says yes.
# usage: local-install-removal.sh SOURCE_DIR BUILD_DIR INSTALLDIR
set -euo pipefail
if [[ ${1:-} != --inside ]]; then
    [[ $(id -u) -eq 0 ]] || { echo "skipped: the sandbox with /usr of its own needs root"; exit 77; }
    [[ $3 == /Applications/* ]] || { echo "skipped: $3 is outside /Applications"; exit 77; }
    prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$2/CMakeCache.txt")
    [[ $prefix == /usr/* ]] || { echo "skipped: the prefix $prefix is outside /usr"; exit 77; }
    exec "$1/scripts/sandbox.sh" "$0" --inside "$@"
fi
source=$2 build=$3 installdir=$4
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
[[ ! -e $installdir ]] || { echo "$installdir already exists: not a sandbox" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'umount -l /usr 2> /dev/null || true; umount -l "$scratch/usr" 2> /dev/null || true; rm -rf "$scratch"' EXIT
mkdir "$scratch/usr"
mount -t tmpfs qlx-usr-upper "$scratch/usr"
mkdir "$scratch/usr/upper" "$scratch/usr/work"
mount -t overlay qlx-local-usr -o "lowerdir=/usr,upperdir=$scratch/usr/upper,workdir=$scratch/usr/work" /usr
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
folders() { find "$prefix" /usr/share/polkit-1 -type d 2> /dev/null | sort; }

folders > "$scratch/before"
cmake --install "$build" > /dev/null
record=$prefix/libexec/qlx-mv26/created-folders
[[ -s $record ]] || fail "the install recorded no folders it created"
while read -r folder; do
    grep -qxF -- "$folder" "$scratch/before" && fail "recorded as created, but there before: $folder"
done < "$record"
folders > "$scratch/installed"
[[ $(comm -13 "$scratch/before" "$scratch/installed" | grep -c '') -gt 0 ]] || fail "the install created no folder here"

# The owner's login items: one for Tolvane the session would not start, one for another program.
home=$scratch/home
mkdir -p "$home/.config/autostart"
printf '[Desktop Entry]\nType=Application\nName=Tolvane\nExec="%s/Tolvane.app/Tolvane"\nHidden=true\n' \
    "$installdir" > "$home/.config/autostart/Tolvane.desktop"
printf '[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/true\n' > "$home/.config/autostart/other.desktop"
# Nothing reaches the machine's udevd.
mkdir "$scratch/bin"
printf '#!/bin/sh\nexit 0\n' > "$scratch/bin/udevadm"
chmod 755 "$scratch/bin/udevadm"
leftovers() { env HOME="$home" XDG_CONFIG_HOME="$home/.config" PATH="$scratch/bin:$PATH" \
    "$source/scripts/remove-leftovers.sh" "$prefix"; }

# Here /Applications is the sandbox's mount point and stays; a folder of the record that the install
# folder's removal leaves empty stands in for it.
mkdir "$prefix/qlx-emptied-by-the-removal"
echo "$prefix/qlx-emptied-by-the-removal" >> "$record"
"$prefix/libexec/qlx-mv26/qlx-mv26-remove-installation" || fail "the helper failed on a local install"
[[ ! -e $installdir ]] || fail "the helper left the install folder"
[[ ! -e $prefix/qlx-emptied-by-the-removal ]] || fail "the helper left an empty folder the install created"
[[ -d $prefix/libexec/qlx-mv26 ]] || fail "the helper removed a folder that was not empty"
leftovers < /dev/null > "$scratch/said" || fail "remove-leftovers.sh failed: $(cat "$scratch/said")"
grep -q "Tolvane.desktop" "$scratch/said" || fail "remove-leftovers.sh did not offer the switched-off login item"
[[ -f $home/.config/autostart/Tolvane.desktop ]] || fail "the login item went without a yes"
folders > "$scratch/after"
new=$(comm -13 "$scratch/before" "$scratch/after")
[[ -z $new ]] || fail "folders left that were not there before the install: $new"
echo y | leftovers > "$scratch/said" || fail "remove-leftovers.sh failed the second time: $(cat "$scratch/said")"
[[ ! -e $home/.config/autostart/Tolvane.desktop ]] || fail "the switched-off login item stayed after a yes"
[[ -f $home/.config/autostart/other.desktop ]] || fail "another program's login item was removed"

[[ $failures -eq 0 ]] && echo "local install removed: no folder and no login item of the suite left"
exit $((failures > 0))
