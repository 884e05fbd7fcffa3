// The QLX-MV26 as it appears on the wire, spelled out once for every test: its ids in the device
// descriptor and the DRC requests' setup packets.
#pragma once

#include <array>
#include <cstdint>

namespace testsupport {

inline constexpr std::uint16_t kQlxVendorId = 0x0D8C;
inline constexpr std::uint16_t kQlxProductId = 0x0103;

using SetupPacket = std::array<std::uint8_t, 8>;
inline constexpr SetupPacket kDrcWriteSetup{0x21, 0x01, 0x00, 0x0A, 0x00, 0x0D, 0x01, 0x00};
inline constexpr SetupPacket kDrcReadSetup{0xA1, 0x81, 0x00, 0x0A, 0x00, 0x0D, 0x01, 0x00};

}  // namespace testsupport
