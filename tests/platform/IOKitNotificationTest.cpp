/*
 * Registers for device arrivals and departures through IOKit calls and checks when the callback
 * runs, using a simulated USB bus. The fixture puts a notification port on the current run loop's
 * default mode, and add() ties the listener and an iterator to that port. Plugging or unplugging
 * only queues an event; world.runLoop() delivers it. Draining the iterator after registration arms
 * the callback, so tests that expect a call drain first.
 */
#include "getDictionary.h"
#include "support/MatchingListener.h"

#include <IOKit/IOKitLib.h>
#include <gtest/gtest.h>
#include <sim/World.h>

namespace {

using platform::backend::UsbEvent;
using platform::sim::World;

constexpr std::uint16_t kVendor = 0x0D8C;
constexpr std::uint16_t kProduct = 0x0103;

using Listener = testsupport::MatchingListener;

class IOKitNotificationTest : public ::testing::Test {
protected:
    // The world member is already built when this body runs, so the port is created inside the
    // simulation.
    IOKitNotificationTest()
    {
        port = IONotificationPortCreate(kIOMasterPortDefault);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port), kCFRunLoopDefaultMode);
    }
    // Port and iterator go first, then the world is asked for handles still open. A test that
    // frees either one itself must reset the member, or it would be freed twice here.
    ~IOKitNotificationTest() override
    {
        if (port)
            IONotificationPortDestroy(port);
        if (iterator)
            IOObjectRelease(iterator);
        EXPECT_TRUE(world.outstandingHandles().empty());
    }
    kern_return_t add(const char* type)
    {
        // The registration consumes a reference to the matching dictionary, so every call gets a
        // new one. The iterator member is overwritten: release an old one before calling again.
        return IOServiceAddMatchingNotification(port, type, getDictionary(), Listener::callback, &listener, &iterator);
    }

    World world;
    IONotificationPortRef port = nullptr;
    io_iterator_t iterator = 0;
    Listener listener;
};

TEST_F(IOKitNotificationTest, AFirstMatchIteratorStartsWithTheMatchingDevicesAlreadyPresent)
{
    world.usb().plug(kVendor, kProduct);
    // Differs in the product id alone, so two of the three devices count.
    world.usb().plug(kVendor, 0x0104);
    world.usb().plug(kVendor, kProduct);
    ASSERT_EQ(add(kIOFirstMatchNotification), 0);
    EXPECT_EQ(Listener::drain(iterator), 2);
}

TEST_F(IOKitNotificationTest, ATerminateIteratorStartsEmptyAndCollectsMatchingDepartures)
{
    const auto qlx = world.usb().plug(kVendor, kProduct);
    // Same product but another vendor: its departure must not be counted.
    const auto other = world.usb().plug(0x0D8D, kProduct);
    ASSERT_EQ(add(kIOTerminatedNotification), 0);
    EXPECT_EQ(Listener::drain(iterator), 0);

    world.usb().unplug(other);
    world.usb().unplug(qlx);
    world.runLoop();
    EXPECT_EQ(listener.calls, 1);
    EXPECT_EQ(listener.seen, 1);
}

TEST_F(IOKitNotificationTest, TheCallbackComesAgainOnlyAfterTheIteratorWasDrained)
{
    ASSERT_EQ(add(kIOFirstMatchNotification), 0);
    world.usb().plug(kVendor, kProduct);
    world.runLoop();
    EXPECT_EQ(listener.calls, 0) << "not armed before the first drain";

    // This takes the device plugged above as well, so the callback later sees just the two new
    // ones.
    Listener::drain(iterator);
    world.usb().plug(kVendor, kProduct);
    world.usb().plug(kVendor, kProduct);
    world.runLoop();
    EXPECT_EQ(listener.calls, 1) << "two arrivals before the loop ran: one callback";
    EXPECT_EQ(listener.seen, 2);

    // The callback now leaves its arrival in the iterator: the first plug raises calls from 1 to
    // 2, the second adds nothing.
    listener.drains = false;
    world.usb().plug(kVendor, kProduct);
    world.runLoop();
    world.usb().plug(kVendor, kProduct);
    world.runLoop();
    EXPECT_EQ(listener.calls, 2) << "a callback that left the iterator disarms it";
}

TEST_F(IOKitNotificationTest, CallbacksRunOnlyFromTheRunLoopInItsDefaultMode)
{
    // A mode without sources returns at once; with one of its own, the loop really runs there.
    IONotificationPortRef modal = IONotificationPortCreate(kIOMasterPortDefault);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(modal),
                       CFSTR("NSModalPanelRunLoopMode"));
    ASSERT_EQ(add(kIOFirstMatchNotification), 0);
    Listener::drain(iterator);
    world.usb().plug(kVendor, kProduct);
    EXPECT_EQ(listener.calls, 0) << "not from inside the bus";
    world.runLoop(CFSTR("NSModalPanelRunLoopMode"));
    EXPECT_EQ(listener.calls, 0) << "held back in another mode";
    IONotificationPortDestroy(modal);
    // The arrival was held, not lost: the same event is delivered once the default mode runs.
    world.runLoop();
    EXPECT_EQ(listener.calls, 1);
}

TEST_F(IOKitNotificationTest, NothingArrivesAfterThePortOrTheIteratorIsGone)
{
    ASSERT_EQ(add(kIOFirstMatchNotification), 0);
    Listener::drain(iterator);
    IOObjectRelease(iterator);
    // Zero keeps the fixture from releasing the handle again.
    iterator = 0;
    world.usb().plug(kVendor, kProduct);
    world.runLoop();
    EXPECT_EQ(listener.calls, 0);

    ASSERT_EQ(add(kIOFirstMatchNotification), 0);
    Listener::drain(iterator);
    // Now the other order: the port goes while the iterator is still held, and the fixture
    // releases that one.
    IONotificationPortDestroy(port);
    port = nullptr;
    world.usb().plug(kVendor, kProduct);
    world.runLoop();
    EXPECT_EQ(listener.calls, 0);
}

TEST_F(IOKitNotificationTest, AFailedRegistrationGivesItsStatusAndNoIterator)
{
    world.usb().failSubscriptions(UsbEvent::Arrival, kIOReturnNoResources);
    EXPECT_EQ(add(kIOFirstMatchNotification), kIOReturnNoResources);
    EXPECT_EQ(iterator, 0u);
    EXPECT_EQ(add(kIOTerminatedNotification), 0) << "the other kind still works";
}

TEST_F(IOKitNotificationTest, ALookupReportsItsFailureAndLeavesNoIterator)
{
    world.usb().plug(kVendor, kProduct);
    world.usb().failLookups(kIOReturnNoResources);
    // A nonzero start value shows that the failing call itself writes 0.
    io_iterator_t lookup = 0xdead;
    EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, getDictionary(), &lookup), kIOReturnNoResources);
    EXPECT_EQ(lookup, 0u);
}

}  // namespace
