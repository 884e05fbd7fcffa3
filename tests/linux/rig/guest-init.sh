#!/bin/bash
# PID 1 of the rig's guest, on the host's root seen read-only under a tmpfs: brings up what a
# desktop has around a USB audio device (udevd, the audio group, a seat that grants uaccess nodes),
# installs the suite as its package would, runs every case of its cases file ($rig_cases) and
# powers off.
# All of it in one function, read whole before it runs: the file lives on the host and may change.
main() {
    set -u
    export PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8
    say() { echo "rig-guest: $*"; }
    off() { sync; echo o > /proc/sysrq-trigger; sleep 30; }
    trap off EXIT

    mount -t proc proc /proc
    mount -t sysfs sys /sys
    # A fresh tmpfs, unless the rig's own trees lie below: the overlay's folder is writable anyway.
    fresh() {
        local tree
        for tree in "$rig_src" "$rig_dir" "$rig_guest"; do
            case "$tree/" in "$1"/*) return 0 ;; esac
        done
        mount -t tmpfs -o "$2" tmpfs "$1"
    }
    fresh /run mode=755
    fresh /tmp mode=1777
    # As systemd's tmpfiles make it: alsactl takes its lock there (/var/lock).
    mkdir -p /run/lock && chmod 1777 /run/lock
    mkdir -p /dev/pts /dev/shm && mount -t devpts devpts /dev/pts && mount -t tmpfs tmpfs /dev/shm
    # Without cgroup2 here, libudev monitors hear no udev events at all.
    mount -t cgroup2 cgroup2 /sys/fs/cgroup
    mkdir -p /usr/lib/modules && mount --bind "$rig_dir/kernel/root/lib/modules" /usr/lib/modules
    hostname qlx-rig

    # The suite as installed (the udev rule among it), and the person at the seat.
    cp -a "$rig_dir/stage/." /
    echo 'rig:x:4242:4242:rig:/home/rig:/bin/bash' >> /etc/passwd
    echo 'rig:x:4242:' >> /etc/group
    sed -i 's/^audio:x:\([0-9]*\):\(.*\)$/audio:x:\1:\2,rig/; s/^audio:x:\([0-9]*\):,rig$/audio:x:\1:rig/' /etc/group
    mkdir -p /home/rig && chown 4242:4242 /home/rig
    # logind's part at the seat: an ACL for the active user on every node udev tags uaccess, applied
    # while udevd handles the event, as its uaccess builtin does on a desktop.
    mkdir -p /etc/udev/rules.d
    cat > /etc/udev/rules.d/73-seat-late.rules <<'RULES'
ACTION=="remove", GOTO="seat_late_end"
TAG=="uaccess", ENV{MAJOR}!="", RUN+="/usr/bin/setfacl -m u:rig:rw $devnode"
LABEL="seat_late_end"
RULES

    # The rig's hold: while /run/rig-hold exists, udev handles a QLX-MV26's control device only once
    # the rig lets go of its lock, so the rig can pull it before the seat may open it, every time.
    cat > /etc/udev/rules.d/01-rig-hold.rules <<'RULES'
ACTION=="add", SUBSYSTEM=="sound", KERNEL=="controlC*", ATTRS{idVendor}=="0d8c", TEST=="/run/rig-hold", PROGRAM="/usr/bin/flock /run/rig-hold /bin/true"
RULES

    modprobe vhci-hcd || { say "no vhci-hcd"; exit 1; }
    /usr/lib/systemd/systemd-udevd --daemon 2>/run/udevd.log || { say "udevd did not start"; exit 1; }
    # Only what the cases look at needs udev's cold-plug pass.
    udevadm trigger --action=add --subsystem-match=usb --subsystem-match=sound --subsystem-match=platform
    udevadm settle --timeout=60
    modprobe snd_usb_audio
    say "up: $(uname -r), udevd $(udevadm --version), $(nproc) cpus, $(cut -d' ' -f1 /proc/uptime)s after boot"

    pass=0 fail=0
    while read -r name who plugins; do
        [[ -z $name || $name == \#* ]] && continue
        started=$EPOCHREALTIME
        # A case that hangs fails alone; the others still run.
        if timeout --kill-after=5 600 "$rig_guest" "$name" "$who" "$plugins"; then
            pass=$((pass + 1))
        else
            fail=$((fail + 1))
        fi
        say "case $name as $who took $(awk "BEGIN { printf \"%.1f\", $EPOCHREALTIME - $started }")s"
    done < "$rig_cases"
    say "done pass=$pass fail=$fail"
}
main
