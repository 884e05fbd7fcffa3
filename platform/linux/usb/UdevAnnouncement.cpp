/*
 * Checks one received netlink message and picks udev's properties out of it without copying them.
 * readUdevAnnouncement() works from the outside in: sender and flags, header, bounds, and only
 * then the text, so no offset is followed before it is known to lie within the received bytes.
 * Whatever fails a check gives nullopt, never a half-filled result. The views returned point into
 * the caller's buffer and hold only until it is reused.
 */
#include "usb/UdevAnnouncement.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <sys/socket.h>

#include <cstring>

namespace platform::host {

namespace {

constexpr std::size_t kHeaderSizeAt = 12;
constexpr std::size_t kPropertiesAt = 16;
constexpr std::size_t kPropertiesLengthAt = 20;

std::uint32_t wordAt(const unsigned char* bytes, std::size_t at)
{
    // Copied, since the bytes need not be aligned for a word. The value is in the machine's own
    // order; the magic alone is in network order, hence the htonl() where it is compared.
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
    // The kernel attaches the sender's credentials when the socket has SO_PASSCRED set; without
    // them nobody vouches for the sender, and the message is refused.
    if (!control || control->cmsg_level != SOL_SOCKET || control->cmsg_type != SCM_CREDENTIALS ||
        control->cmsg_len < CMSG_LEN(sizeof(ucred)))
        return false;
    ucred credentials;
    std::memcpy(&credentials, CMSG_DATA(control), sizeof credentials);
    return credentials.uid == 0;
}

bool knownAction(std::string_view action)
{
    // The literal's own terminator follows the last name's zero and reads as an empty name, which
    // ends the loop.
    static constexpr char kActions[] = "add\0remove\0change\0move\0online\0offline\0bind\0unbind\0";
    for (const char* known = kActions; *known; known += std::strlen(known) + 1)
        if (action == known)
            return true;
    return false;
}

bool sequenceNumber(std::string_view value)
{
    // Nineteen digits always fit 64 bits without overflow. Zero is refused below, though leading
    // zeros are not: "007" passes.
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
    // The length is held against what is left after the offset, as a sum of the two could wrap:
    // with 200 bytes received and an offset of 40, at most 160 may follow. The zero required at
    // the end keeps strlen() below inside the message.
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
        const char* const last = entry + std::strlen(entry);
        // "KEY=a\nb" yields the value "a", while last still marks the entry's real end, from which
        // the loop goes on.
        const auto* cut = static_cast<const char*>(std::memchr(entry, '\n', last - entry));
        const char* const stop = cut ? cut : last;
        const auto* equals = static_cast<const char*>(std::memchr(entry, '=', stop - entry));
        // Two zeros in a row make an empty entry, which is refused here as well.
        if (!equals)
            return std::nullopt;
        const std::string_view key(entry, equals - entry);
        const std::string_view value(equals + 1, stop - equals - 1);
        // A key given twice keeps its last value. DEVTYPE may be missing and then stays empty.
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
        entry = last + 1;
    }
    if (!sequenced || !knownAction(said.action) || said.subsystem.empty() || said.devpath.size() < 2 ||
        said.devpath.front() != '/' || said.devpath.back() == '/')
        return std::nullopt;
    // "/devices/usb1/1-3" gives "1-3". The checks above make sure that there is a slash and that
    // something follows the last one.
    const std::size_t slash = said.devpath.rfind('/');
    said.sysname = std::string_view(said.devpath.data() + slash + 1, said.devpath.size() - slash - 1);
    return said;
}

}  // namespace platform::host
