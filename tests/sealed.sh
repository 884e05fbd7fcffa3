#!/usr/bin/env bash
# Runs a test command in a PID namespace of its own, with its own /proc and tini as its init: the
# test can neither see nor signal any process outside, and whatever it leaves running ends with it,
# also when it is killed (the namespace's init dies with the unshare that made it, and takes every
# process of the namespace along). As root the namespace is made directly; as anyone else inside a
# user namespace that maps the user to itself. Where no namespace can be made the test is skipped
# (77), except for listing a GoogleTest binary's cases, which starts nothing.
# usage: sealed.sh COMMAND [ARGUMENT...]
set -euo pipefail
[[ $# -gt 0 ]] || { echo "usage: sealed.sh COMMAND [ARGUMENT...]" >&2; exit 2; }
[[ ${2:-} == --gtest_list_tests ]] && exec "$@"
own=()
[[ $(id -u) -eq 0 ]] || own=(--user --map-current-user)
namespace=(unshare "${own[@]}" --pid --fork --kill-child --mount-proc --propagation private --)
if ! "${namespace[@]}" /bin/true 2> /dev/null; then
    echo "skipped: no PID namespace can be made here for a sealed test"
    exit 77
fi
exec "${namespace[@]}" tini -- "$@"
