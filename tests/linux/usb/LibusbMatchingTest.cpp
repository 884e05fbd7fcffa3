/*
 * Checks that a lookup with getDictionary() picks one device out of three, the others being one
 * off in product id or vendor id.
 */
#include "EmulatedUsb.h"
#include "LinuxWorld.h"
#include "getDictionary.h"

#include <IOKit/IOKitLib.h>
#include <gtest/gtest.h>

namespace {

using emulation::DeviceSpec;
using emulation::EmulatedUsb;
using emulation::LinuxWorld;

// Releases each service and the iterator, so the caller can expect no outstanding handles.
int countMatches()
{
    io_iterator_t iterator = 0;
    EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, getDictionary(), &iterator), 0);
    int count = 0;
    while (io_service_t service = IOIteratorNext(iterator)) {
        IOObjectRelease(service);
        ++count;
    }
    IOObjectRelease(iterator);
    return count;
}

TEST(LibusbMatchingTest, OnlyTheQLXMV26MatchesAmongItsNeighbours)
{
    EmulatedUsb usb;
    usb.plug({.vendorId = 0x0D8C, .productId = 0x0104});
    usb.plug({.vendorId = 0x0D8D, .productId = 0x0103});
    usb.plug({.vendorId = 0x0D8C, .productId = 0x0103});
    // Started after the plug-ins, so the lookup needs no run loop turn to find them.
    LinuxWorld world;
    EXPECT_EQ(countMatches(), 1);
    EXPECT_TRUE(world.outstandingHandles().empty());
}

}  // namespace
