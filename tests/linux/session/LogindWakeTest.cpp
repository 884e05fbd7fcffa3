// Resumes reach the program from logind over a private system bus, and from nobody else.
#include "support/PrivateSystemBus.h"

#include "session/LinuxWorkspace.h"
#include "loop/PollEventLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

using platform::host::LinuxWorkspace;
using platform::host::PollEventLoop;
using testsupport::PrivateSystemBus;

struct CountingObserver final : platform::backend::WakeObserver {
    void systemDidWake() override { ++wakes; }
    int wakes = 0;
};

// The agent's loop, with the workspace listening for wakes as it does once an observer is added.
struct WakeListener {
    WakeListener() { workspace.watchWake(&observer); }
    ~WakeListener() { workspace.watchWake(nullptr); }

    template <typename Done>
    bool runUntil(Done done, std::chrono::seconds limit = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            loop.waitForEvents(std::chrono::milliseconds(100));
        }
        return true;
    }
    bool runUntilWakes(int count) { return runUntil([&] { return observer.wakes >= count; }); }
    bool knowsLogind(const std::string& owner)
    {
        return runUntil([&] { return workspace.wakeWatch()->logindOwner() == owner; });
    }

    PollEventLoop loop;
    LinuxWorkspace workspace{loop};
    CountingObserver observer;
};

TEST(LogindWake, OnlyTheEndOfASleepFromLogindItselfIsAWake)
{
    PrivateSystemBus bus;
    const std::string logind = bus.startLogind();
    WakeListener listener;
    ASSERT_TRUE(listener.knowsLogind(logind));

    bus.emitPrepareForSleep(true);
    bus.spoofPrepareForSleep(listener.workspace.wakeWatch()->uniqueName(), false);
    // Everything above is ahead of this one on the way to us.
    bus.emitPrepareForSleep(false);
    ASSERT_TRUE(listener.runUntilWakes(1));
    EXPECT_EQ(listener.observer.wakes, 1);
}

// Once watching has begun, the bus has the matches and logind's owner is known: a resume logind
// sends from then on is told, however soon it comes.
TEST(LogindWake, ListeningIsInPlaceOnTheBusWhenWatchingBegins)
{
    PrivateSystemBus bus;
    const std::string logind = bus.startLogind();
    WakeListener listener;
    ASSERT_TRUE(listener.workspace.wakeWatch()->subscribed());
    EXPECT_EQ(listener.workspace.wakeWatch()->logindOwner(), logind);
    EXPECT_GE(bus.matchRulesOf(listener.workspace.wakeWatch()->uniqueName()), 2U);
    bus.emitPrepareForSleep(false);
    EXPECT_TRUE(listener.runUntilWakes(1));
}

TEST(LogindWake, SignalsArrivingTogetherAreEachTold)
{
    // Both may come in one read; the second then waits in the bus library's queue, not on the socket.
    PrivateSystemBus bus;
    const std::string logind = bus.startLogind();
    WakeListener listener;
    ASSERT_TRUE(listener.knowsLogind(logind));

    bus.emitPrepareForSleep(false);
    bus.emitPrepareForSleep(true);
    bus.emitPrepareForSleep(false);
    EXPECT_TRUE(listener.runUntilWakes(2));
    EXPECT_EQ(listener.observer.wakes, 2);
}

TEST(LogindWake, ALogindThatRestartsOrComesLateIsFollowed)
{
    PrivateSystemBus bus;
    WakeListener listener;
    ASSERT_TRUE(listener.runUntil([&] { return listener.workspace.wakeWatch()->connected(); }));

    const std::string first = bus.startLogind();
    ASSERT_TRUE(listener.knowsLogind(first));
    bus.emitPrepareForSleep(false);
    ASSERT_TRUE(listener.runUntilWakes(1));

    bus.stopLogind();
    ASSERT_TRUE(listener.knowsLogind(""));
    const std::string second = bus.startLogind();
    ASSERT_NE(first, second);
    ASSERT_TRUE(listener.knowsLogind(second));
    bus.emitPrepareForSleep(false);
    EXPECT_TRUE(listener.runUntilWakes(2));
    EXPECT_TRUE(listener.workspace.wakeWatch()->connected());
}

TEST(LogindWake, WithoutABusTheProgramGoesOnWithoutWakes)
{
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string restore = saved ? saved : "";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/qlx-no-bus", 1);
    {
        WakeListener listener;
        EXPECT_FALSE(listener.workspace.wakeWatch()->connected());
        EXPECT_TRUE(listener.loop.waitForEvents(std::chrono::milliseconds(10)));
        EXPECT_EQ(listener.observer.wakes, 0);
    }
    if (saved)
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", restore.c_str(), 1);
    else
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(LogindWake, ABusThatGoesAwayIsLetGoOf)
{
    PrivateSystemBus bus;
    const std::string logind = bus.startLogind();
    WakeListener listener;
    ASSERT_TRUE(listener.knowsLogind(logind));

    bus.stopBus();
    // Let go means its descriptors are off the loop: a hung-up socket would wake it for ever.
    EXPECT_TRUE(listener.runUntil([&] { return !listener.workspace.wakeWatch()->connected(); }));
    EXPECT_TRUE(listener.loop.waitForEvents(std::chrono::milliseconds(10)));
    EXPECT_EQ(listener.observer.wakes, 0);
}

}  // namespace
