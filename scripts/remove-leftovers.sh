#!/usr/bin/env bash
# Removes what the uninstaller leaves behind on purpose after a local install (scripts/run.sh,
# `cmake --install`): the menu entries, the icon, the AppStream metainfo, the documents, the polkit
# action, its helper and the udev rule; then the folders that install created, once empty. The
# install folder itself is the uninstaller's to remove. It also offers to remove your own login
# items for Tolvane that the uninstaller left because the session does not start them.
# For the .deb, `sudo apt remove qlx-mv26-utility` removes all of it instead.
# usage: remove-leftovers.sh [PREFIX]   (the install prefix; default: build/release's, or /usr/local)
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=${1:-}
if [[ -z $prefix ]]; then
    prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' build/release/CMakeCache.txt 2>/dev/null || true)
    prefix=${prefix:-/usr/local}
fi
root=${DESTDIR:-}
if [[ -z $root ]] && dpkg-query -W -f='${Status}' qlx-mv26-utility 2>/dev/null | grep -q 'install ok installed'; then
    echo "The suite was installed from its package; remove it with: sudo apt remove qlx-mv26-utility" >&2
    exit 1
fi
leftovers=(
    "$prefix/share/applications/qlx-mv26-utility.desktop"
    "$prefix/share/applications/qlx-mv26-uninstaller.desktop"
    "$prefix/share/icons/hicolor/scalable/apps/qlx-mv26-utility.svg"
    "$prefix"/share/icons/hicolor/{16x16,22x22,24x24,32x32,48x48,64x64,128x128,256x256}/apps/qlx-mv26-utility.png
    "$prefix/share/metainfo/com.velqor.qlx_mv26_utility.metainfo.xml"
    "$prefix/share/doc/qlx-mv26-utility/copyright"
    "$prefix/share/doc/qlx-mv26-utility/changelog.gz"
    "$prefix/share/lintian/overrides/qlx-mv26-utility"
    /usr/share/polkit-1/actions/com.velqor.qlx-mv26.policy
    "$prefix/libexec/qlx-mv26/qlx-mv26-remove-installation"
    "$prefix/lib/udev/rules.d/70-qlx-mv26.rules"
    "$prefix/bin/qlx-mv26-check"
    "$prefix/share/man/man1/qlx-mv26-check.1.gz"
    "$prefix/libexec/qlx-mv26/created-folders"
)
# Only the suite's own folders go, and only once empty.
folders=("$prefix/libexec/qlx-mv26" "$prefix/share/doc/qlx-mv26-utility")
# And those the install made (cmake/CreatedFolders.cmake), deepest first.
created=()
if [[ -f $root$prefix/libexec/qlx-mv26/created-folders ]]; then
    mapfile -t created < <(grep '^/' "$root$prefix/libexec/qlx-mv26/created-folders" | grep -v '/\.\.\?\(/\|$\)' | sort -r)
fi
present=()
for file in "${leftovers[@]}"; do
    [[ -e $root$file || -L $root$file ]] && present+=("$root$file")
done

# Your own entries for Tolvane that the session does not start (switched off in the startup
# applications, or meant for another desktop) name a program that is gone once the install folder is.
offer_login_items() {
    local installdir autostart entry answer
    installdir=$(sed -n 's/^QLX_MV26_INSTALLDIR:STRING=//p' build/release/CMakeCache.txt 2>/dev/null || true)
    installdir=${installdir:-/Applications/VELQOR QLX-MV26 Utility}
    autostart=${XDG_CONFIG_HOME:-$HOME/.config}/autostart
    local entries=()
    for entry in "$autostart"/*.desktop; do
        [[ -f $entry ]] || continue
        grep -qF -- "$installdir/Tolvane.app/Tolvane" <(grep -E '^(Exec|TryExec)[[:space:]]*=' "$entry") &&
            entries+=("$entry")
    done
    [[ ${#entries[@]} -gt 0 ]] || return 0
    echo "Your login items for Tolvane that the uninstaller left (the session does not start them):"
    printf '  %s\n' "${entries[@]}"
    read -r -p "Remove them? [y/N] " answer || answer=
    if [[ $answer == [yY]* ]]; then
        rm -f -- "${entries[@]}"
        echo "Removed."
    else
        echo "Left as they are."
    fi
}

if [[ ${#present[@]} -eq 0 ]]; then
    echo "Nothing of the suite is left under $prefix."
    offer_login_items
    exit 0
fi
as_admin=()
if [[ -z $root ]]; then
    source scripts/admin-rights.sh "remove files from the system's folders"
fi
printf 'Removing %s\n' "${present[@]}"
"${as_admin[@]}" rm -f -- "${present[@]}"
for folder in "${folders[@]}" "${created[@]}"; do
    [[ -d $root$folder ]] && { "${as_admin[@]}" rmdir --ignore-fail-on-non-empty -- "$root$folder" || true; }
done
if [[ -z $root ]]; then
    # The rule stops applying at once; a system without udevd has nothing to tell.
    "${as_admin[@]}" udevadm control --reload-rules 2>/dev/null || true
fi
offer_login_items
