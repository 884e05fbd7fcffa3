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
# QLX_RIG_BOOT_BOUND=s seconds a guest's kernel has to reach the initramfs before it is booted again (300)
# QLX_RIG_PLUGINS=n    plug-ins per case instead of the table's (for a quick look while working on it)
# QLX_RIG_GUESTS=n     guests booted side by side, the cases shared among them (unless told, one per
#                      QLX_RIG_CPUS of the processors this runs on, at most 6; with fewer than 6,
#                      each case makes fewer plug-ins, at least 3, so that the rig keeps to its time)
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

    # name, who, plug-ins, and what the case took in a loaded run (seconds), for sharing the cases
    # among the guests.
    cases=(
        "loudness user 20 120"
        "loudness-login-item user 20 100"
        "no-loudness user 20 180"
        "late-driver user 20 195"
        "utility user 20 190"
        "udev-rule user 10 70"
        "unplug-settling user 20 75"
        "answers user 10 90"
        "alsa-restore user 20 150"
        "amixer-rule user 10 150"
        "utility-agent user 20 200"
        "utility-agent-no-loudness user 20 275"
        "silent-2 user 5 70"
        "silent-6 user 5 85"
        "silent-12 user 5 120"
        "silent-2-no-loudness user 5 75"
        "silent-6-no-loudness user 5 90"
        "silent-12-no-loudness user 5 130"
        "two-devices user 10 160"
        "wake user 10 235"
        "wake-no-loudness user 10 255"
        "loudness root 10 55"
        "loudness-login-item root 10 40"
        "no-loudness root 10 65"
        "late-driver root 10 70"
        "unplug-settling root 10 65"
        "utility root 10 110"
        "alsa-restore root 10 45"
    )
    # A guest starved of processors is slower than any bound its cases hold udev and the driver to,
    # and more guests than processors finish no sooner: one guest per guest's worth of processors.
    cpus=${QLX_RIG_CPUS:-2}
    guests=${QLX_RIG_GUESTS:-$(($(nproc) / cpus))}
    (( guests > 6 )) && guests=6
    (( guests < 1 )) && guests=1
    picked=()
    for c in "${cases[@]}"; do
        read -r name who plugins cost <<< "$c"
        wants=$plugins
        if [[ -n ${QLX_RIG_PLUGINS:-} ]]; then
            wants=$QLX_RIG_PLUGINS
        elif [[ -z ${QLX_RIG_GUESTS:-} ]] && (( guests < 6 )); then
            wants=$((plugins * guests / 6)); (( wants < 3 )) && wants=3
        fi
        (( wants != plugins )) && { cost=$((cost * wants / plugins + 1)); plugins=$wants; }
        if [[ -z ${QLX_RIG_CASES:-} || " $QLX_RIG_CASES " == *" $name "* ]]; then picked+=("$cost $name $who $plugins"); fi
    done
    wanted=${#picked[@]}
    (( guests > wanted )) && guests=$wanted
    # The costliest first, each to the guest with the least so far.
    declare -a load
    for ((g = 0; g < guests; g++)); do load[g]=0; : > "$rig/cases-$g.txt"; done
    while read -r cost name who plugins; do
        least=0
        for ((g = 1; g < guests; g++)); do (( load[g] < load[least] )) && least=$g; done
        load[least]=$((load[least] + cost))
        echo "$name $who $plugins" >> "$rig/cases-$least.txt"
    done < <(printf '%s\n' "${picked[@]}" | sort -rn)

    say "booting $package $guests times for $wanted cases on $(nproc) processors (consoles: $rig/console-<n>.log)"
    # A guest whose kernel has not reached the initramfs by this bound hung in its own boot (under
    # emulation on a loaded host a vCPU can stall there for good); it is booted again, twice at most.
    boot_bound=${QLX_RIG_BOOT_BOUND:-300}
    boot_guest() {
        local g=$1 console=$rig/console-$1.log attempt qemu_pid waited status=0
        for attempt in 1 2 3; do
            # Ended with this script whatever happens: timeout bounds the whole boot, and both die with their parent.
            # A bound for a guest that hangs: its boot, then twice what its cases took in a loaded run.
            setpriv --pdeathsig KILL timeout --kill-after=10 $((240 + 2 * load[g])) \
                setpriv --pdeathsig KILL "$qemu" -machine q35 -accel tcg -cpu max -smp "$cpus" -m 1536 \
                -nographic -no-reboot -nic none -serial mon:stdio -display none \
                -kernel "$kernel/root/boot/vmlinuz-$version" -initrd "$rig/initrd.cpio" \
                -append "console=ttyS0 quiet loglevel=3 panic=-1 rig_src=$src rig_dir=$rig rig_guest=$guest rig_cases=$rig/cases-$g.txt" \
                -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
                < /dev/null > "$console" 2>&1 &
            qemu_pid=$!
            waited=0
            while kill -0 "$qemu_pid" 2> /dev/null && ! grep -q 'rig-initramfs: kernel' "$console"; do
                if (( waited >= boot_bound )); then kill "$qemu_pid" 2> /dev/null || true; break; fi
                sleep 1; waited=$((waited + 1))
            done
            status=0
            wait "$qemu_pid" || status=$?
            grep -q 'rig-initramfs: kernel' "$console" && return "$status"
            cp "$console" "$rig/console-$g.hung-$attempt.log"
            echo "rig-boot: guest $g did not reach its initramfs in ${boot_bound}s on boot $attempt of 3 (status $status)" \
                >> "$rig/boots-$g.txt"
        done
        return "$status"
    }
    started=$SECONDS
    pids=()
    for ((g = 0; g < guests; g++)); do
        rm -f "$rig/boots-$g.txt" "$rig"/console-"$g".hung-*.log
        boot_guest "$g" &
        pids+=($!)
    done
    statuses=()
    for ((g = 0; g < guests; g++)); do
        status=0
        wait "${pids[g]}" || status=$?
        statuses+=("$status")
    done
    passed=0 failed=0 verdict=0
    for ((g = 0; g < guests; g++)); do
        console=$rig/console-$g.log
        n=$(wc -l < "$rig/cases-$g.txt")
        [[ -e $rig/boots-$g.txt ]] && sed "s/^/[guest $g] /" "$rig/boots-$g.txt"
        tr -d '\r' < "$console" | grep -E '^(rig-|real-kernel|\[ *[0-9.]+\] )' | grep -vE '^rig-(event|failed-event|log) ' | sed "s/^/[guest $g] /" || true
        grep -q 'rig-initramfs: kernel' "$console" || cannot_run "QEMU did not boot the guest (status ${statuses[g]}); see $console"
        grep -q 'rig-guest: up' "$console" || { say "FAIL: guest $g did not come up (status ${statuses[g]}); see $console"; verdict=1; continue; }
        summary=$(tr -d '\r' < "$console" | grep -o 'rig-guest: done pass=[0-9]* fail=[0-9]*' || true)
        if [[ -z $summary ]]; then say "FAIL: guest $g stopped before its cases were done (status ${statuses[g]})"; verdict=1; continue; fi
        # What udev and the device saw of each plug-in that failed (every plug-in's is in the console).
        tr -d '\r' < "$console" | grep -E '^rig-(failed-event|log) ' | head -2000 || true
        p=${summary#*pass=}; p=${p%% *}; fl=${summary##*fail=}
        passed=$((passed + p)); failed=$((failed + fl))
        [[ $summary == "rig-guest: done pass=$n fail=0" ]] || verdict=1
    done
    say "$guests guests ran $((SECONDS - started))s"
    [[ $verdict == 0 ]] || { say "FAIL: pass=$passed fail=$failed of $wanted"; exit 1; }
    say "PASS: pass=$passed fail=0 of $wanted"
}
main "$@"
