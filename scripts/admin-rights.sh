# shellcheck shell=bash disable=SC2034
# Sourced by the scripts that need administrator rights for one step: sets `as_admin` to the
# command prefix that gets them (nothing for root, sudo otherwise), or says what to do and exits when
# there is no way to get them. $1: what the rights are for.
as_admin=()
if [[ $(id -u) -ne 0 ]]; then
    if ! command -v sudo > /dev/null; then
        cat >&2 <<MESSAGE
Administrator rights are needed to $1, and this system has no sudo to ask for them.
Either run the same command again as root (after 'su -', from this folder), or install sudo and
let yourself use it, then log out and in again:
    su - -c 'apt-get install sudo && adduser $(id -un) sudo'
MESSAGE
        exit 1
    fi
    as_admin=(sudo)
fi
