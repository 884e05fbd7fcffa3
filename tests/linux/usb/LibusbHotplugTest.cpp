#include "DRCControlRequest.h"
#include "DeviceAdded.h"
#include "EmulatedUsb.h"
#include "LinuxWorld.h"
#include "OpenedDevice.h"
#include "getDictionary.h"
#include "support/MatchingListener.h"

#include <IOKit/IOKitLib.h>
#include <gtest/gtest.h>

#include <optional>

namespace {

using emulation::EmulatedUsb;
using emulation::LinuxWorld;

using Listener = testsupport::MatchingListener;

class LibusbHotplugTest : public ::testing::Test {
protected:
    LibusbHotplugTest()
    {
        port = IONotificationPortCreate(kIOMasterPortDefault);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port), kCFRunLoopDefaultMode);
    }
    ~LibusbHotplugTest() override
    {
        IONotificationPortDestroy(port);
        for (const io_iterator_t iterator : iterators)
            IOObjectRelease(iterator);
        EXPECT_EQ(world->outstandingHandles(), std::vector<std::string>{});
    }
    // Registers and makes the first pass, as the utility and the agent do.
    void add(const char* type, Listener& listener)
    {
        io_iterator_t iterator = 0;
        ASSERT_EQ(IOServiceAddMatchingNotification(port, type, getDictionary(), Listener::callback, &listener,
                                                   &iterator),
                  0);
        iterators.push_back(iterator);
        listener.seen += Listener::drain(iterator);
    }

    EmulatedUsb usb;
    std::optional<LinuxWorld> world{std::in_place};
    IONotificationPortRef port = nullptr;
    std::vector<io_iterator_t> iterators;
};

TEST_F(LibusbHotplugTest, AnArrivalRunsTheAgentsDeviceAddedFromTheRunLoopAndGetsItsWrite)
{
    io_iterator_t added = 0;
    ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOFirstMatchNotification, getDictionary(), agent::DeviceAdded,
                                               nullptr, &added),
              0);
    iterators.push_back(added);
    agent::DeviceAdded(nullptr, added);

    const auto device = usb.plug();
    EXPECT_TRUE(usb.requests(device).empty()) << "written before the run loop ran";
    ASSERT_TRUE(world->runUntil([&] { return !usb.requests(device).empty(); }));
    EXPECT_EQ(usb.requests(device).size(), 1u);
    EXPECT_TRUE(usb.released(device));

    // Armed again by that walk: the next plug-in is written too.
    usb.unplug(device);
    const auto again = usb.plug();
    ASSERT_TRUE(world->runUntil([&] { return !usb.requests(again).empty(); }));
}

TEST_F(LibusbHotplugTest, OnlyMatchingArrivalsAndDeparturesReachTheirCallbacks)
{
    Listener arrivals;
    Listener departures;
    add(kIOFirstMatchNotification, arrivals);
    add(kIOTerminatedNotification, departures);

    const auto other = usb.plug({.vendorId = 0x0D8C, .productId = 0x0104});
    const auto qlx = usb.plug();
    ASSERT_TRUE(world->runUntil([&] { return arrivals.seen == 1; }));
    usb.unplug(other);
    usb.unplug(qlx);
    ASSERT_TRUE(world->runUntil([&] { return departures.seen == 1; }));
    EXPECT_EQ(arrivals.seen, 1);
    EXPECT_EQ(departures.calls, 1);
}

TEST_F(LibusbHotplugTest, ANotificationWhoseIteratorWasNotDrainedStaysQuiet)
{
    Listener lazy;
    lazy.drains = false;
    Listener drains;
    add(kIOFirstMatchNotification, lazy);
    add(kIOFirstMatchNotification, drains);

    usb.plug();
    ASSERT_TRUE(world->runUntil([&] { return drains.seen == 1; }));
    usb.plug();
    ASSERT_TRUE(world->runUntil([&] { return drains.seen == 2; }));
    EXPECT_EQ(lazy.calls, 1);
}

TEST_F(LibusbHotplugTest, ADeviceWhoseArrivalIsOnItsWayAsTheFirstPassRunsIsReportedOnce)
{
    // Plugged after libusb started, so its arrival is on its way while the registration lists what
    // is there: it is in that first pass or comes as an arrival, never both.
    usb.plug();
    Listener arrivals;
    add(kIOFirstMatchNotification, arrivals);

    // Events come in order: once the next arrival is in, the first one has been dealt with.
    usb.plug();
    ASSERT_TRUE(world->runUntil([&] { return arrivals.seen >= 2; }));
    EXPECT_EQ(arrivals.seen, 2);
}

TEST_F(LibusbHotplugTest, AnArrivalHeardWhileARequestWaitsIsReportedWithNoFurtherEvent)
{
    Listener arrivals;
    add(kIOFirstMatchNotification, arrivals);
    const auto silent = usb.plug();
    ASSERT_TRUE(world->runUntil([&] { return arrivals.seen == 1; }));
    usb.script(silent, {emulation::Answer::Silence});
    {
        emulation::OpenedDevice opened;
        ASSERT_EQ(opened.openStatus(), kIOReturnSuccess);
        // Plugged in as the request starts: libusb hears of it while it waits out the request's
        // time-out, outside the loop's own turn with libusb.
        usb.plug();
        UInt8 drc = 1;
        IOUSBDevRequest write = drcWriteRequest(&drc);
        EXPECT_EQ(opened.request(write), kIOReturnTimeout);
        // Still open: closing it would give libusb an event of its own, and the loop a turn with it.
        EXPECT_TRUE(world->runUntil([&] { return arrivals.seen == 2; })) << "the arrival waits for another event";
    }
}

// Plugged in before libusb starts, so that none of its uevents is still on its way to the loop.
TEST(LibusbHotplugIdle, AnIdleMainLoopWithArmedNotificationsDoesNotWakeUp)
{
    EmulatedUsb usb;
    usb.plug();
    LinuxWorld world;
    IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port), kCFRunLoopDefaultMode);
    Listener arrivals;
    Listener departures;
    std::vector<io_iterator_t> iterators;
    for (auto [type, listener] : {std::pair{kIOFirstMatchNotification, &arrivals}, {kIOTerminatedNotification, &departures}}) {
        io_iterator_t iterator = 0;
        ASSERT_EQ(IOServiceAddMatchingNotification(port, type, getDictionary(), Listener::callback, listener, &iterator), 0);
        iterators.push_back(iterator);
        listener->seen += Listener::drain(iterator);
    }
    EXPECT_EQ(arrivals.seen, 1) << "the device present at start is in the first pass";
    // libusb's report of the device it found at start is waiting already; handled, nothing is left.
    world.loop().waitForEvents(std::chrono::milliseconds(0));

    const unsigned long before = world.loop().wakeUps();
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.5, false);
    // One wake-up is the end of the wait itself.
    EXPECT_LE(world.loop().wakeUps() - before, 1u);
    IONotificationPortDestroy(port);
    for (const io_iterator_t iterator : iterators)
        IOObjectRelease(iterator);
    EXPECT_EQ(world.outstandingHandles(), std::vector<std::string>{});
}

}  // namespace
