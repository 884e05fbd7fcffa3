// The USB/IP messages that pass between the kernel's vhci-hcd and a device served from user space,
// once the socket is attached: every field is big-endian and each header is 48 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace rig {

inline constexpr std::uint32_t kCmdSubmit = 1;
inline constexpr std::uint32_t kCmdUnlink = 2;
inline constexpr std::uint32_t kRetSubmit = 3;
inline constexpr std::uint32_t kRetUnlink = 4;
inline constexpr std::uint32_t kDirIn = 1;
inline constexpr std::size_t kHeaderSize = 48;

using WireHeader = std::array<std::uint8_t, kHeaderSize>;

inline std::uint32_t wireWord(const WireHeader& h, std::size_t at)
{
    return std::uint32_t(h[at]) << 24 | std::uint32_t(h[at + 1]) << 16 | std::uint32_t(h[at + 2]) << 8 | h[at + 3];
}

inline void putWireWord(WireHeader& h, std::size_t at, std::uint32_t value)
{
    h[at] = std::uint8_t(value >> 24);
    h[at + 1] = std::uint8_t(value >> 16);
    h[at + 2] = std::uint8_t(value >> 8);
    h[at + 3] = std::uint8_t(value);
}

// What the kernel asks: a submitted URB, or the cancelling of an earlier one.
struct WireCommand {
    std::uint32_t command = 0;
    std::uint32_t seqnum = 0;
    std::uint32_t direction = 0;
    std::uint32_t endpoint = 0;
    std::int32_t length = 0;          // transfer_buffer_length
    std::int32_t isoPackets = 0;      // number_of_packets
    std::uint32_t unlinkSeqnum = 0;   // CMD_UNLINK only
    std::array<std::uint8_t, 8> setup{};
};

inline WireCommand readCommand(const WireHeader& h)
{
    WireCommand c;
    c.command = wireWord(h, 0);
    c.seqnum = wireWord(h, 4);
    c.direction = wireWord(h, 12);
    c.endpoint = wireWord(h, 16);
    c.unlinkSeqnum = wireWord(h, 20);
    c.length = std::int32_t(wireWord(h, 24));
    c.isoPackets = std::int32_t(wireWord(h, 32));
    for (std::size_t i = 0; i < 8; ++i)
        c.setup[i] = h[40 + i];
    return c;
}

inline WireHeader retSubmit(std::uint32_t seqnum, std::int32_t status, std::int32_t actualLength)
{
    WireHeader h{};
    putWireWord(h, 0, kRetSubmit);
    putWireWord(h, 4, seqnum);
    putWireWord(h, 20, std::uint32_t(status));
    putWireWord(h, 24, std::uint32_t(actualLength));
    return h;
}

inline WireHeader retUnlink(std::uint32_t seqnum, std::int32_t status)
{
    WireHeader h{};
    putWireWord(h, 0, kRetUnlink);
    putWireWord(h, 4, seqnum);
    putWireWord(h, 20, std::uint32_t(status));
    return h;
}

}  // namespace rig
