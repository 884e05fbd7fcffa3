# shellcheck shell=bash
# Sourced by the scripts that build: run as root in a folder that belongs to someone else (as the
# no-sudo advice has it), what root built is handed back to that owner, so that the owner's next
# build is not stopped by files only root may write.
give_build_back() {
    local owner
    owner=$(stat -c %u:%g .)
    [[ $(id -u) -eq 0 && $owner != 0:0 && -d build ]] || return 0
    chown -R "$owner" build
}
