// The DRC requests' setup packets as they must appear on the wire, spelled out once for every test.
#pragma once

#include <array>
#include <cstdint>

namespace testsupport {

using SetupPacket = std::array<std::uint8_t, 8>;
inline constexpr SetupPacket kDrcWriteSetup{0x21, 0x01, 0x00, 0x0A, 0x00, 0x0D, 0x01, 0x00};
inline constexpr SetupPacket kDrcReadSetup{0xA1, 0x81, 0x00, 0x0A, 0x00, 0x0D, 0x01, 0x00};

}  // namespace testsupport
