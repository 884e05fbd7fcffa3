#!/usr/bin/env bash
# The removal helper against the real dpkg, in scripts/sandbox.sh: an /Applications and a dpkg
# database of its own, and dpkg's log kept in there too. A folder our package installed goes
# through dpkg, so that dpkg's records agree with the disk; one another package owns is left alone;
# a local install's folder is deleted.
# usage: package-removal.sh SOURCE_DIR HELPER INSTALLDIR
set -euo pipefail
if [[ ${1:-} != --inside ]]; then
    [[ $(id -u) -eq 0 ]] || { echo "skipped: the sandbox with a dpkg database of its own needs root"; exit 77; }
    [[ $3 == /Applications/* ]] || { echo "skipped: $3 is outside /Applications"; exit 77; }
    exec "$1/scripts/sandbox.sh" "$0" --inside "$@"
fi
helper=$3 installdir=$4
[[ ! -e $installdir ]] || { echo "$installdir already exists: not a sandbox" >&2; exit 1; }
[[ -s /var/lib/dpkg/status ]] && { echo "dpkg's database is not the sandbox's own" >&2; exit 1; }
mount -t tmpfs -o mode=755 qlx-dpkg-log /var/log
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# A package NAME whose files are the bundles in the install folder.
package() {
    local tree=$scratch/$1
    mkdir -p "$tree/DEBIAN" "$tree$installdir/QLX-MV26Utility.app" "$tree$installdir/Tolvane.app"
    printf '#!/bin/sh\n' > "$tree$installdir/QLX-MV26Utility.app/QLX-MV26Utility"
    printf '#!/bin/sh\n' > "$tree$installdir/Tolvane.app/Tolvane"
    chmod 755 "$tree$installdir/QLX-MV26Utility.app/QLX-MV26Utility" "$tree$installdir/Tolvane.app/Tolvane"
    printf 'Package: %s\nVersion: 1.0.0\nArchitecture: all\nMaintainer: Test <test@example.invalid>\nDescription: test\n test\n' \
        "$1" > "$tree/DEBIAN/control"
    dpkg-deb --root-owner-group --build "$tree" "$scratch/$1.deb" > /dev/null
    dpkg --install "$scratch/$1.deb" > /dev/null
}
installed() { [[ $(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2> /dev/null) == ii* ]]; }

echo "== installed from our package"
package qlx-mv26-utility
status=0
"$helper" > "$scratch/said" 2>&1 || status=$?
[[ $status -eq 0 ]] || fail "the helper ended with $status: $(cat "$scratch/said")"
[[ ! -e $installdir ]] || fail "the install folder is still there"
! installed qlx-mv26-utility || fail "dpkg still lists qlx-mv26-utility as installed"
[[ -z $(dpkg --verify) ]] || fail "dpkg --verify finds files missing: $(dpkg --verify)"
[[ -z $(dpkg --audit) ]] || fail "dpkg --audit: $(dpkg --audit)"

echo "== owned by another package"
package someone-elses-suite
status=0
"$helper" > /dev/null 2>&1 || status=$?
[[ $status -ne 0 ]] || fail "the helper said it removed another package's folder"
[[ -x $installdir/Tolvane.app/Tolvane ]] || fail "another package's files were removed"
installed someone-elses-suite || fail "another package was removed"
[[ -z $(dpkg --verify) ]] || fail "dpkg --verify finds files missing: $(dpkg --verify)"
dpkg --purge someone-elses-suite > /dev/null

echo "== a local install"
mkdir -p "$installdir/Tolvane.app"
touch "$installdir/Tolvane.app/Tolvane"
status=0
"$helper" > /dev/null 2>&1 || status=$?
[[ $status -eq 0 ]] || fail "the helper ended with $status on a local install"
[[ ! -e $installdir ]] || fail "the local install folder is still there"

[[ $failures -eq 0 ]] && echo "all cases passed"
exit $((failures > 0))
