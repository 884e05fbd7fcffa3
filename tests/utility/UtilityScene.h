// The utility running on a fresh simulated world, as its owner sees it: the devices in the order they
// were plugged, the matrix, and what each device was sent.
#pragma once

#include "DRCUtilityAppDelegate.h"
#include "InstallPaths.h"
#include "support/CallNames.h"
#include "support/DrcWireBytes.h"

#include <gtest/gtest.h>
#include <sim/World.h>

#include <array>
#include <ostream>
#include <functional>
#include <string>
#include <vector>

namespace utilitytest {

using platform::backend::UsbDeviceKey;
using platform::sim::DeviceScript;
using platform::sim::SimMatrix;
using platform::sim::World;

using SetupBytes = std::array<UInt8, 8>;
inline constexpr auto kWriteSetup = testsupport::kDrcWriteSetup;
inline constexpr auto kReadSetup = testsupport::kDrcReadSetup;
inline constexpr std::uint16_t kVendor = 0x0D8C;
inline constexpr std::uint16_t kProduct = 0x0103;

// DRC bytes written to each device, in plug order.
using Writes = std::vector<std::vector<UInt8>>;

// How the matrix looks: enabled or not, and the selected column (-1: none).
struct MatrixState {
    bool enabled;
    NSInteger column;
    bool operator==(const MatrixState&) const = default;
};
inline constexpr MatrixState kAsTheInterfaceMadeIt{true, -1};

inline std::ostream& operator<<(std::ostream& out, const MatrixState& state)
{
    return out << (state.enabled ? "enabled" : "disabled") << ", column " << state.column;
}

class Scene {
public:
    World world;
    std::vector<UsbDeviceKey> devices;

    UsbDeviceKey plug(DeviceScript script = {})
    {
        devices.push_back(world.usb().plug(kVendor, kProduct, std::move(script)));
        return devices.back();
    }
    void unplug(std::size_t index) { world.usb().unplug(devices.at(index)); }
    void registerAgent() { world.loginItems().add(STARTUPAPP); }

    void launch() { EXPECT_EQ(NSApplicationMain(0, nullptr), 0); }
    DRCUtilityAppDelegate* delegate() { return dynamic_cast<DRCUtilityAppDelegate*>(NSApp->delegate()); }
    SimMatrix& matrix() { return *world.ui().matrices().at(0); }
    MatrixState matrixState() { return {matrix().isEnabled(), matrix().selectedColumn()}; }
    void click(int column)
    {
        matrix().userClick(0, column);
        world.runLoop();
    }
    void wake()
    {
        world.workspace().wake();
        world.runLoop();
    }

    // Starts a new stretch of observation: writes and logged calls count from here.
    void mark()
    {
        requestsAtMark_ = world.usb().requests().size();
        world.log().clear();
    }
    // The DRC bytes each device was written since the mark.
    Writes writesSinceMark()
    {
        Writes writes(devices.size());
        const auto& requests = world.usb().requests();
        for (std::size_t i = requestsAtMark_; i < requests.size(); ++i)
            for (std::size_t device = 0; device < devices.size(); ++device)
                if (requests[i].device == devices[device] && requests[i].setup == kWriteSetup)
                    writes[device].insert(writes[device].end(), requests[i].data.begin(), requests[i].data.end());
        return writes;
    }
    // Whether anything since the mark told the matrix to change.
    bool matrixToldSinceMark()
    {
        return !testsupport::callNames(world.log(), {"setEnabled:", "selectCellAtRow:column:"}).empty();
    }
    bool loginItemsReadSinceMark() { return testsupport::countCalls(world.log(), "LSSharedFileListCreate") > 0; }

private:
    std::size_t requestsAtMark_ = 0;
};

}  // namespace utilitytest
