// Starting the agent in the simulated world and reading what it sent to the devices.
#pragma once

#include "support/DrcWireBytes.h"

#include <AppKit/AppKit.h>
#include <gtest/gtest.h>
#include <sim/World.h>

#include <array>
#include <cstdint>
#include <vector>

namespace agenttest {

inline constexpr std::uint16_t kVendor = 0x0D8C;
inline constexpr std::uint16_t kProduct = 0x0103;
inline constexpr auto kWriteSetup = testsupport::kDrcWriteSetup;

// As the session starts it; returns once nothing more happens without the test.
inline void launchAgent()
{
    ASSERT_EQ(NSApplicationMain(0, nullptr), 0);
}

// The DRC values sent, in order; anything other than a DRC write fails the test.
inline std::vector<UInt8> valuesWritten(const std::vector<platform::sim::RecordedRequest>& requests)
{
    std::vector<UInt8> values;
    for (const auto& request : requests) {
        EXPECT_EQ(request.setup, kWriteSetup);
        EXPECT_EQ(request.data.size(), 1u);
        if (!request.data.empty())
            values.push_back(request.data[0]);
    }
    return values;
}

inline std::vector<UInt8> valuesWrittenTo(const platform::sim::SimUsbBus& usb, platform::backend::UsbDeviceKey device)
{
    return valuesWritten(usb.requestsTo(device));
}

}  // namespace agenttest
