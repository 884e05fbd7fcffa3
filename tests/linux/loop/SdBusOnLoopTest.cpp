// An sd-bus connection on the poll loop misses nothing that sd-bus took in while the program was
// waiting for a reply.
#include "support/PrivateSystemBus.h"

#include "loop/PollEventLoop.h"
#include "loop/SdBusOnLoop.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using platform::host::PollEventLoop;
using platform::host::SdBusOnLoop;
using testsupport::PrivateSystemBus;

// The match passes the address of the test's counter as user data; returning 0 lets sd-bus go on
// to other handlers.
int countSignal(sd_bus_message*, void* counter, sd_bus_error*)
{
    ++*static_cast<int*>(counter);
    return 0;
}

TEST(SdBusOnLoop, SignalsReadDuringASynchronousCallAreStillDispatched)
{
    PrivateSystemBus bus;
    bus.startLogind();
    PollEventLoop loop;
    sd_bus* connection = nullptr;
    ASSERT_GE(sd_bus_open_system(&connection), 0);
    int signals = 0;
    int afterProcessing = 0;
    // The callback holds its counter by reference, so the counter is declared first and outlives
    // onLoop.
    SdBusOnLoop onLoop(connection, loop, [&] { ++afterProcessing; }, nullptr);
    sd_bus_slot* match = nullptr;
    ASSERT_GE(sd_bus_match_signal(connection, &match, nullptr, "/org/freedesktop/login1",
                                  "org.freedesktop.login1.Manager", "PrepareForSleep", countSignal, &signals),
              0);
    onLoop.pump();

    // Emitted only once the match is installed, as the bus would not route the signals here before
    // that.
    bus.emitPrepareForSleep(true);
    bus.emitPrepareForSleep(false);
    // Both signals are on their way before this reply, so sd-bus reads them into its queue.
    ASSERT_GE(sd_bus_call_method(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "GetId", nullptr, nullptr, ""),
              0);
    // Reading the reply may have emptied the socket, leaving poll nothing to report while both
    // signals sit in the queue.
    onLoop.pump();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Short waits let the deadline be checked, so a lost signal fails the test after about five
    // seconds instead of hanging it.
    while (signals < 2 && std::chrono::steady_clock::now() < deadline)
        loop.waitForEvents(std::chrono::milliseconds(100));
    EXPECT_EQ(signals, 2);
    EXPECT_GT(afterProcessing, 0);
    sd_bus_slot_unref(match);
}

TEST(SdBusOnLoop, ALostConnectionIsReportedOnceAndTakenOffTheLoop)
{
    PrivateSystemBus bus;
    PollEventLoop loop;
    sd_bus* connection = nullptr;
    ASSERT_GE(sd_bus_open_system(&connection), 0);
    int lost = 0;
    SdBusOnLoop onLoop(connection, loop, nullptr, [&] { ++lost; });
    onLoop.pump();
    bus.stopBus();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The loss is noticed through the loop, so the waits go on until onLoop says it is closed.
    while (onLoop.isOpen() && std::chrono::steady_clock::now() < deadline)
        loop.waitForEvents(std::chrono::milliseconds(100));
    EXPECT_FALSE(onLoop.isOpen());
    // One more wait and pump after the loss give a second report its chance: it would make the
    // count 2.
    loop.waitForEvents(std::chrono::milliseconds(10));
    onLoop.pump();
    EXPECT_EQ(lost, 1);
}

}  // namespace
