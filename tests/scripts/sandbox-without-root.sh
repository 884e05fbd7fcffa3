#!/usr/bin/env bash
# scripts/sandbox.sh and scripts/demo.sh for a user without administrator rights. Where the kernel
# lets users make user namespaces, the sandbox is made in one: its /Applications and dpkg database
# are its own, and a user namespace inside it maps the user back to their own uid, as the demo runs
# its programs. Where it does not and there is no sudo either, the demo stops before building and
# says what to do. Run as root, the cases run as nobody; as anyone else, as that user. And as root
# in a folder that is someone else's, what the scripts built goes back to that owner.
# usage: sandbox-without-root.sh SOURCE_DIR
set -euo pipefail
source=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
as_user=()
user=$(id -u)
if [[ $user -eq 0 ]]; then
    user=65534
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups -- env -u XDG_RUNTIME_DIR HOME=/nonexistent)
fi
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
# The clone may sit under a folder only its owner may enter (mktemp -d makes them so): the user
# the cases run as gets the scripts from a copy it can reach, and starts where it may.
mkdir "$scratch/repo" "$scratch/bin"
cp -r "$source/scripts" "$scratch/repo/"
chmod -R a+rwX "$scratch/repo"
cd "$scratch"

echo "== the sandbox, made in a user namespace"
if ! "${as_user[@]}" unshare --user --map-root-user --mount --pid --fork --mount-proc /bin/true 2> /dev/null; then
    echo "skipped: this kernel lets no user make a user namespace"
    exit 77
fi
said=$("${as_user[@]}" "$scratch/repo/scripts/sandbox.sh" /bin/sh -c '
    set -e
    [ -z "$(ls -A /Applications)" ] && touch /Applications/written && echo "applications own"
    [ ! -s /var/lib/dpkg/status ] && echo "dpkg database own"
    unshare --user --map-user='"$user"' --map-group='"$user"' -- id -u' 2>&1) || fail "sandbox.sh failed: $said"
grep -qx "applications own" <<< "$said" || fail "no /Applications of its own: $said"
grep -qx "dpkg database own" <<< "$said" || fail "not a dpkg database of its own: $said"
grep -qx "$user" <<< "$said" || fail "no user namespace inside the sandbox that maps the user back: $said"
[[ ! -e /Applications/written ]] || fail "the sandbox wrote into the machine's /Applications"

echo "== the demo, where no user namespace and no sudo can be had"
for tool in /usr/bin/* /bin/*; do
    name=${tool##*/}
    [[ $name == sudo || -e $scratch/bin/$name ]] || ln -s "$tool" "$scratch/bin/$name"
done
rm -f "$scratch/bin/unshare"
printf '#!/bin/sh\necho "unshare: unshare failed: Operation not permitted" >&2\nexit 1\n' > "$scratch/bin/unshare"
chmod 755 "$scratch/bin/unshare"
status=0
"${as_user[@]}" env PATH="$scratch/bin" "$scratch/repo/scripts/demo.sh" < /dev/null > "$scratch/out" 2> "$scratch/err" ||
    status=$?
[[ $status -eq 1 ]] || fail "the demo ended with $status, not 1: $(cat "$scratch/err")"
grep -q "Nothing was built" "$scratch/err" || fail "the demo did not say what to do: $(cat "$scratch/err")"
[[ ! -e $scratch/repo/build ]] || fail "the demo started building before it knew it could run"

if [[ $(id -u) -eq 0 ]]; then
    echo "== built as root in a folder that is someone else's"
    mkdir -p "$scratch/theirs/build/release"
    chown -R 65534:65534 "$scratch/theirs"
    mkdir -p "$scratch/theirs/build/release/CMakeFiles" "$scratch/theirs/build/test-plain"
    touch "$scratch/theirs/build/release/build.ninja"
    (cd "$scratch/theirs" && source "$source/scripts/give-build-back.sh" && give_build_back)
    left=$(find "$scratch/theirs" ! -user 65534)
    [[ -z $left ]] || fail "root's build left files the folder's owner cannot write: $left"
fi

[[ $failures -eq 0 ]] && echo "all cases passed"
exit $((failures > 0))
