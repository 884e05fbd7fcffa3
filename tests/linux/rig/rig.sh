#!/usr/bin/env bash
# The real-kernel rig, from the host: fetches Debian's kernel package into the build tree (never
# installing it), builds a small initramfs, installs the suite into a staging folder, boots QEMU
# with the host's root shared read-only and judges the cases the guest prints.
#
#   rig.sh <build dir> <qlx_rig_guest>
# QLX_SKIP_RIG=1       skip the rig (ctest reports it as skipped)
# QLX_RIG_CASES="..."  only these cases (names as in the table below)
# QLX_RIG_CPUS=n       the guest's processors (2 unless told)
# QLX_RIG_QEMU=path    the emulator (qemu-system-x86_64 on PATH unless told)
# QLX_RIG_PLUGINS=n    plug-ins per case instead of the table's (for a quick look while working on it)
set -euo pipefail
# All of it in one function, read whole before it runs, so that editing this file mid-run is harmless.
main() {
    build=$(realpath "$1")
    guest=$(realpath "$2")
    src=$(cd "$(dirname "$0")" && pwd)
    rig=$build/rig
    say() { echo "real-kernel rig: $*"; }
    if [[ ${QLX_SKIP_RIG:-} == 1 ]]; then say "skipped, as QLX_SKIP_RIG=1 asks"; exit 77; fi
    cannot_run() {
        say "CANNOT RUN: $*"
        say "set QLX_SKIP_RIG=1 (or configure with -DQLX_RIG=OFF) to skip it where QEMU cannot run"
        exit 1
    }

    qemu=${QLX_RIG_QEMU:-qemu-system-x86_64}
    command -v "$qemu" > /dev/null || cannot_run "$qemu is not installed (Debian: qemu-system-x86)"
    command -v busybox > /dev/null || cannot_run "busybox is not installed (Debian: busybox-static)"
    [[ $src == *' '* || $build == *' '* ]] && cannot_run "the source and build paths must not hold spaces (kernel command line)"

    # Debian's current 6.1 kernel, as the linux-image-amd64 package names it.
    package=$(apt-cache depends linux-image-amd64 2> /dev/null | awk '/Depends: linux-image-[0-9]/ { print $2; exit }')
    [[ -n $package ]] || cannot_run "apt knows no linux-image-amd64"
    version=${package#linux-image-}
    kernel=$rig/kernel
    if [[ ! -e $kernel/$package.unpacked ]]; then
        rm -rf "$kernel" && mkdir -p "$kernel"
        say "fetching $package"
        (cd "$kernel" && apt-get download "$package" 2>&1 | grep -v '^W: Download is performed unsandboxed' || true)
        deb=$(ls "$kernel"/"$package"_*.deb 2> /dev/null | head -1)
        [[ -n $deb ]] || cannot_run "apt-get download $package failed"
        dpkg-deb -x "$deb" "$kernel/root" && rm -f "$deb"
        depmod -b "$kernel/root" "$version"
        touch "$kernel/$package.unpacked"
    fi
    modules=$kernel/root/lib/modules/$version

    # The initramfs: busybox, the modules that reach the 9p root, and its init.
    initramfs=$rig/initramfs
    rm -rf "$initramfs" && mkdir -p "$initramfs"/{bin,mods,dev,proc,sys,lower,upper,newroot}
    cp "$(command -v busybox)" "$initramfs/bin/busybox"
    n=0
    for path in $(for m in virtio_pci 9pnet_virtio 9p overlay; do
                      modprobe -d "$kernel/root" -S "$version" --show-depends "$m"; done | awk '$1 == "insmod" && !seen[$2]++ { print $2 }'); do
        n=$((n + 1))
        cp "$path" "$initramfs/mods/$(printf %02d $n)-$(basename "$path")"
    done
    cp "$src/initramfs-init" "$initramfs/init"
    (cd "$initramfs" && find . | busybox cpio -o -H newc 2> /dev/null) > "$rig/initrd.cpio"

    # The suite as its package installs it, udev rule and all.
    rm -rf "$rig/stage"
    DESTDIR=$rig/stage cmake --install "$build" > /dev/null

    cases=(
        "loudness user 20"
        "loudness-login-item user 20"
        "no-loudness user 20"
        "late-driver user 20"
        "utility user 20"
        "udev-rule user 10"
        "unplug-settling user 20"
        "answers user 10"
        "loudness root 10"
        "loudness-login-item root 10"
        "no-loudness root 10"
        "late-driver root 10"
        "unplug-settling root 10"
        "utility root 10"
    )
    : > "$rig/cases.txt"
    for c in "${cases[@]}"; do
        [[ -n ${QLX_RIG_PLUGINS:-} ]] && c="${c% *} $QLX_RIG_PLUGINS"
        if [[ -z ${QLX_RIG_CASES:-} || " $QLX_RIG_CASES " == *" ${c%% *} "* ]]; then echo "$c" >> "$rig/cases.txt"; fi
    done
    wanted=$(wc -l < "$rig/cases.txt")

    console=$rig/console.log
    say "booting $package with $(wc -l < "$rig/cases.txt") cases (console: $console)"
    started=$SECONDS
    status=0
    # Ended with this script whatever happens: timeout bounds the whole boot, and both die with their parent.
    setpriv --pdeathsig KILL timeout --kill-after=10 1080 \
        setpriv --pdeathsig KILL "$qemu" -machine q35 -accel tcg -cpu max -smp "${QLX_RIG_CPUS:-2}" -m 1536 \
        -nographic -no-reboot -nic none -serial mon:stdio -display none \
        -kernel "$kernel/root/boot/vmlinuz-$version" -initrd "$rig/initrd.cpio" \
        -append "console=ttyS0 quiet loglevel=3 panic=-1 rig_src=$src rig_dir=$rig rig_guest=$guest" \
        -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
        < /dev/null > "$console" 2>&1 || status=$?
    tr -d '\r' < "$console" | grep -E '^(rig-|real-kernel|\[ *[0-9.]+\] )' | grep -vE '^rig-(event|failed-event|log) ' || true
    say "guest ran $((SECONDS - started))s"
    grep -q 'rig-initramfs: kernel' "$console" || cannot_run "QEMU did not boot the guest (status $status); see $console"
    grep -q 'rig-guest: up' "$console" || { say "FAIL: the guest did not come up (status $status); see $console"; exit 1; }
    summary=$(tr -d '\r' < "$console" | grep -o 'rig-guest: done pass=[0-9]* fail=[0-9]*' || true)
    [[ -n $summary ]] || { say "FAIL: the guest stopped before its cases were done (status $status)"; exit 1; }
    # What udev and the device saw of each plug-in that failed (every plug-in's is in the console).
    tr -d '\r' < "$console" | grep -E '^rig-(failed-event|log) ' | head -2000 || true
    [[ $summary == "rig-guest: done pass=$wanted fail=0" ]] || { say "FAIL: $summary of $wanted"; exit 1; }
    say "PASS: $summary"
}
main "$@"
