// One message from a uevent socket bound to udev's group, read in place and believed only where
// udev's own library would believe it: sent to udev's group by root, udev's header, and offsets,
// sizes and properties that stay inside what was received. Anyone may send such a socket a
// message; only udevd's say that a device is done with.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

struct msghdr;

namespace platform::host {

// udev's multicast group on NETLINK_KOBJECT_UEVENT; the kernel's own is 1.
inline constexpr std::uint32_t kUdevGroup = 2;
// No udev message is longer: its library takes no more, and drops what is cut off.
inline constexpr std::size_t kUdevMessageMost = 8192;

struct UdevAnnouncement {
    // Views into the received bytes.
    std::string_view action;
    std::string_view subsystem;
    std::string_view devtype;
    std::string_view devpath;
    std::string_view sysname;  // devpath's last part, its '!' not yet made '/'
};

// `received`: what recvmsg(2) returned for `message`, its name, control and flags as it left them.
std::optional<UdevAnnouncement> readUdevAnnouncement(const msghdr& message, std::size_t received);

// The hash udev's header carries of a subsystem's name, for the kernel's socket filters: MurmurHash2
// with seed 0, over the name's bytes as the machine reads four at a time.
constexpr std::uint32_t udevNameHash(std::string_view name)
{
    constexpr std::uint32_t m = 0x5bd1e995;
    std::size_t left = name.size();
    std::uint32_t h = static_cast<std::uint32_t>(left);
    const auto byte = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(name[i])); };
    std::size_t at = 0;
    for (; left >= 4; at += 4, left -= 4) {
        std::uint32_t k = std::endian::native == std::endian::little
                              ? byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24
                              : byte(at + 3) | byte(at + 2) << 8 | byte(at + 1) << 16 | byte(at) << 24;
        k *= m;
        k ^= k >> 24;
        k *= m;
        h *= m;
        h ^= k;
    }
    switch (left) {
    case 3:
        h ^= byte(at + 2) << 16;
        [[fallthrough]];
    case 2:
        h ^= byte(at + 1) << 8;
        [[fallthrough]];
    case 1:
        h ^= byte(at);
        h *= m;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

// Header offsets that the kernel-side filter reads.
inline constexpr std::uint32_t kUdevMagic = 0xfeedcafe;
inline constexpr std::size_t kUdevMagicAt = 8;
inline constexpr std::size_t kUdevSubsystemHashAt = 24;
inline constexpr std::size_t kUdevHeaderSize = 40;

}  // namespace platform::host
