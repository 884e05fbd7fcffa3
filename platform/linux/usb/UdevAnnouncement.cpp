#include "usb/UdevAnnouncement.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <sys/socket.h>

#include <array>
#include <cstring>

namespace platform::host {

namespace {

constexpr std::size_t kHeaderSizeAt = 12;
constexpr std::size_t kPropertiesAt = 16;
constexpr std::size_t kPropertiesLengthAt = 20;

std::uint32_t wordAt(const unsigned char* bytes, std::size_t at)
{
    std::uint32_t word;
    std::memcpy(&word, bytes + at, sizeof word);
    return word;
}

bool fromRootInUdevGroup(const msghdr& message)
{
    if (!message.msg_name || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)))
        return false;
    // Only root may send to a group; a unicast (group 0) can come from anyone, and the kernel's
    // own group says nothing of udev's work.
    sockaddr_nl sender;
    std::memcpy(&sender, message.msg_name, sizeof sender);
    if (sender.nl_family != AF_NETLINK || sender.nl_groups != kUdevGroup)
        return false;
    const cmsghdr* control = CMSG_FIRSTHDR(&message);
    if (!control || control->cmsg_level != SOL_SOCKET || control->cmsg_type != SCM_CREDENTIALS ||
        control->cmsg_len < CMSG_LEN(sizeof(ucred)))
        return false;
    ucred credentials;
    std::memcpy(&credentials, CMSG_DATA(control), sizeof credentials);
    return credentials.uid == 0;
}

bool knownAction(std::string_view action)
{
    static constexpr std::array<std::string_view, 8> kActions{"add",    "remove",  "change", "move",
                                                              "online", "offline", "bind",   "unbind"};
    for (const std::string_view known : kActions)
        if (action == known)
            return true;
    return false;
}

bool sequenceNumber(std::string_view value)
{
    if (value.empty() || value.size() > 19)
        return false;
    bool nonZero = false;
    for (const char c : value) {
        if (c < '0' || c > '9')
            return false;
        nonZero = nonZero || c != '0';
    }
    return nonZero;
}

}  // namespace

std::optional<UdevAnnouncement> readUdevAnnouncement(const msghdr& message, std::size_t received)
{
    if (received < kUdevHeaderSize || message.msg_iovlen < 1 || received > message.msg_iov[0].iov_len ||
        !fromRootInUdevGroup(message))
        return std::nullopt;
    const auto* bytes = static_cast<const unsigned char*>(message.msg_iov[0].iov_base);
    if (std::memcmp(bytes, "libudev", 8) != 0 || wordAt(bytes, kUdevMagicAt) != htonl(kUdevMagic))
        return std::nullopt;
    const std::size_t headerSize = wordAt(bytes, kHeaderSizeAt);
    const std::size_t at = wordAt(bytes, kPropertiesAt);
    const std::size_t length = wordAt(bytes, kPropertiesLengthAt);
    if (headerSize < kUdevHeaderSize || at < headerSize || length == 0 || at > received || length > received - at ||
        bytes[at + length - 1] != '\0')
        return std::nullopt;

    // "KEY=value\0" after each other; udev's library takes a value up to a newline, and refuses the
    // whole message for an entry without '=' or without the four it needs.
    UdevAnnouncement said;
    bool sequenced = false;
    const char* entry = reinterpret_cast<const char*>(bytes + at);
    const char* const end = entry + length;
    while (entry < end) {
        const std::size_t whole = std::strlen(entry);
        const char* const next = entry + whole + 1;
        const std::string_view line(entry, whole);
        const std::string_view kept = line.substr(0, line.find('\n'));
        const std::size_t equals = kept.find('=');
        if (equals == std::string_view::npos)
            return std::nullopt;
        const std::string_view key = kept.substr(0, equals);
        const std::string_view value = kept.substr(equals + 1);
        if (key == "ACTION")
            said.action = value;
        else if (key == "DEVPATH")
            said.devpath = value;
        else if (key == "SUBSYSTEM")
            said.subsystem = value;
        else if (key == "DEVTYPE")
            said.devtype = value;
        else if (key == "SEQNUM") {
            if (!sequenceNumber(value))
                return std::nullopt;
            sequenced = true;
        }
        entry = next;
    }
    if (!sequenced || !knownAction(said.action) || said.subsystem.empty() || said.devpath.size() < 2 ||
        said.devpath.front() != '/' || said.devpath.back() == '/')
        return std::nullopt;
    said.sysname = said.devpath.substr(said.devpath.rfind('/') + 1);
    return said;
}

std::uint32_t udevNameHash(std::string_view name)
{
    // MurmurHash2 with seed 0, as udev's header carries it.
    constexpr std::uint32_t m = 0x5bd1e995;
    constexpr int r = 24;
    std::size_t left = name.size();
    std::uint32_t h = static_cast<std::uint32_t>(left);
    const auto* data = reinterpret_cast<const unsigned char*>(name.data());
    while (left >= 4) {
        std::uint32_t k;
        std::memcpy(&k, data, sizeof k);
        k *= m;
        k ^= k >> r;
        k *= m;
        h *= m;
        h ^= k;
        data += 4;
        left -= 4;
    }
    switch (left) {
    case 3:
        h ^= std::uint32_t(data[2]) << 16;
        [[fallthrough]];
    case 2:
        h ^= std::uint32_t(data[1]) << 8;
        [[fallthrough]];
    case 1:
        h ^= data[0];
        h *= m;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

}  // namespace platform::host
