/*
 * Checks how a request gets to a device whose interface is already held, by the audio driver or by
 * another program. The tests follow the possible ways: through the driver's mixer control, past
 * the driver by detaching it for a while, or not at all, with a status for the caller. Closing an
 * OpenedDevice is what brings a detached driver back, so the inner scopes mark the moment from
 * which the driver must be bound or its retries begin. Locking tests use a second open of the
 * node, and timing tests replace real time with a clock moved by hand.
 */
#include "DRCControlRequest.h"
#include "DeviceAdded.h"
#include "EmulatedUsb.h"
#include "InstallPaths.h"
#include "LinuxWorld.h"
#include "ManualClock.h"
#include "OpenedDevice.h"
#include "support/DrcWireBytes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <type_traits>

namespace {

using emulation::DeviceSpec;
using emulation::EmulatedUsb;
using emulation::LinuxWorld;
using emulation::OpenedDevice;
using namespace std::chrono_literals;

using Setup = std::array<std::uint8_t, 8>;
constexpr auto kWriteSetup = testsupport::kDrcWriteSetup;
constexpr auto kReadSetup = testsupport::kDrcReadSetup;

class LibusbHeldInterfaceTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so the world can still be asked. A test that has
    // already taken its world down skips this check.
    ~LibusbHeldInterfaceTest() override
    {
        if (world) {
            EXPECT_EQ(world->outstandingHandles(), std::vector<std::string>{});
        }
    }
    // Moved by hand where a test is about the retries' times; it outlives the world that reads it.
    emulation::ManualClock clock;
    EmulatedUsb usb;
    // Declared last and so destroyed first, while the bus and the clock it uses are still there.
    std::optional<LinuxWorld> world;
};

TEST_F(LibusbHeldInterfaceTest, TheAudioDriversMixerControlCarriesTheWriteAndNothingIsUnbound)
{
    // With 1 on the device a login item wants 0, so the driver reads and then writes. With 0 there
    // and no login item, 1 is written. With 0 there and 0 wanted, the driver's read is the only
    // traffic.
    const struct {
        std::uint8_t onDevice;
        bool loginItem;
        bool written;  // the driver sends SET_CUR only for a change
    } cases[] = {{1, true, true}, {0, false, true}, {0, true, false}};
    for (const auto& each : cases) {
        SCOPED_TRACE(std::to_string(each.onDevice) + (each.loginItem ? " login item" : " no login item"));
        const auto device = usb.plug({.heldByAudioDriver = true});
        usb.setReadAnswer(device, each.onDevice);
        world.emplace();
        if (each.loginItem)
            world->loginItems().add(STARTUPAPP);
        utility::DeviceAdded(nullptr, 0);

        const auto sent = usb.requests(device);
        // The utility's own read-back never shows up as a request: two records are the driver's
        // read and its write, one is the read alone.
        ASSERT_EQ(sent.size(), each.written ? 2u : 1u) << "the driver reads first; the read-back comes from it";
        EXPECT_EQ(sent[0].setup, kReadSetup);
        if (each.written) {
            EXPECT_EQ(sent[1].setup, kWriteSetup);
            EXPECT_EQ(sent[1].data, std::vector<std::uint8_t>{each.loginItem ? std::uint8_t{0} : std::uint8_t{1}});
            EXPECT_TRUE(sent[1].fromAudioDriver);
        }
        // No detach may happen even for a moment, as that would cut off a sound that is playing.
        EXPECT_EQ(usb.driverDetaches(device), 0);
        EXPECT_TRUE(usb.released(device));
        world.reset();
        usb.unplug(device);
    }
}

TEST_F(LibusbHeldInterfaceTest, AWriteTheAudioDriverCouldNotMakeIsAFailureAndStaysOnThatRoute)
{
    const auto device = usb.plug({.heldByAudioDriver = true});
    usb.setReadAnswer(device, 1);
    // Answers are used in order: the driver's first read completes, and the write that follows it
    // stalls.
    usb.script(device, {emulation::Answer::Complete, emulation::Answer::Stall});
    world.emplace();
    {
        OpenedDevice opened;
        UInt8 drc = 0;
        IOUSBDevRequest write = drcWriteRequest(&drc);
        // Only failure is asked for, not a particular status, since the error comes by way of the
        // driver.
        EXPECT_NE(opened.request(write), kIOReturnSuccess);
    }
    // A third request or a detach would mean that the failed write had been tried again past the
    // driver.
    EXPECT_EQ(usb.requests(device).size(), 2u);
    EXPECT_EQ(usb.driverDetaches(device), 0);
}

TEST_F(LibusbHeldInterfaceTest, AControlDeviceThatCannotBeSpokenToLeavesTheWayPastTheAudioDriver)
{
    // In both cases the driver holds the interface but its control is of no use, because the node
    // is absent or speaks another protocol version.
    for (const auto node : {emulation::MixerNode::Missing, emulation::MixerNode::OtherProtocol}) {
        SCOPED_TRACE(node == emulation::MixerNode::Missing ? "no node" : "another protocol");
        const auto device = usb.plug({.heldByAudioDriver = true, .mixerNode = node});
        world.emplace();
        {
            OpenedDevice opened;
            UInt8 drc = 1;
            IOUSBDevRequest write = drcWriteRequest(&drc);
            EXPECT_EQ(opened.request(write), kIOReturnSuccess);
        }
        const auto sent = usb.requests(device);
        // A single record, with no read before it, shows that the write went straight to the
        // device and not through the driver.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].setup, kWriteSetup);
        EXPECT_FALSE(sent[0].fromAudioDriver);
        EXPECT_EQ(usb.driverDetaches(device), 1);
        // Checked after the connection has closed, which is when the driver is put back.
        EXPECT_TRUE(usb.driverBound(device));
        EXPECT_TRUE(usb.released(device));
        world.reset();
        usb.unplug(device);
    }
}

TEST_F(LibusbHeldInterfaceTest, WithoutAMixerControlTheAudioDriverStepsAsideForTheWriteAndComesBack)
{
    // The interface is held, but the card offers no Loudness control that could carry the write.
    const auto device = usb.plug({.heldByAudioDriver = true, .masterLoudness = false});
    world.emplace();
    utility::DeviceAdded(nullptr, 0);

    const auto sent = usb.requests(device);
    // Both requests have to fit into one detach: taking the driver off again for the read would
    // interrupt the audio twice.
    ASSERT_EQ(sent.size(), 2u) << "the write, then its read";
    EXPECT_EQ(sent[0].setup, kWriteSetup);
    EXPECT_EQ(sent[0].data, std::vector<std::uint8_t>{1});
    EXPECT_FALSE(sent[0].fromAudioDriver);
    EXPECT_EQ(sent[1].setup, kReadSetup);
    EXPECT_EQ(usb.driverDetaches(device), 1) << "the read-back stepped the driver aside a second time";
    EXPECT_EQ(usb.driverReattaches(device), 1);
    EXPECT_TRUE(usb.driverBound(device));
    EXPECT_TRUE(usb.released(device));
}

TEST_F(LibusbHeldInterfaceTest, WhileOneConnectionHasTheDriverOffAnotherWaitsItsTurnAndTouchesNothing)
{
    // The suite's other program, as far as the lock on the node goes: another open of it.
    const auto device = usb.plug({.heldByAudioDriver = true, .masterLoudness = false});
    // With the manual clock the wait for the lock takes no real time and can be measured exactly.
    world.emplace(platform::host::LibusbBus::kRequestTimeout, emulation::kAgentBundle,
                  platform::host::LibusbBus::kSettleTime, clock);
    {
        OpenedDevice first;
        UInt8 drc = 1;
        IOUSBDevRequest write = drcWriteRequest(&drc);
        ASSERT_EQ(first.request(write), kIOReturnSuccess);
        // The rest of the test depends on this: the first connection keeps the driver off, and the
        // lock with it, for as long as it stays open.
        ASSERT_FALSE(usb.driverBound(device));
        {
            OpenedDevice second;
            UInt8 other = 1;
            IOUSBDevRequest late = drcWriteRequest(&other);
            // The test never advances the clock in this scope, so the time that passes is what the
            // second request spent waiting.
            const auto asked = clock.now();
            EXPECT_EQ(second.request(late), kIOReturnBusy);
            EXPECT_GE(clock.now() - asked, platform::host::LibusbBus::kTurnPatience) << "gave up without waiting";
        }
        // The second connection must have sent nothing and detached nothing; both counts still
        // come from the first.
        EXPECT_EQ(usb.requests(device).size(), 1u) << "the second went past the lock";
        EXPECT_EQ(usb.driverDetaches(device), 1);
        UInt8 answer = 0;
        IOUSBDevRequest read = drcReadRequest(&answer);
        EXPECT_EQ(first.request(read), kIOReturnSuccess) << "the first lost its way to the device";
    }
    // The first connection has closed by now, and that alone brings the driver back, once.
    EXPECT_TRUE(usb.driverBound(device));
    EXPECT_EQ(usb.driverReattaches(device), 1);
    EXPECT_TRUE(usb.released(device));

    // Its turn over, the next one goes through.
    {
        OpenedDevice next;
        UInt8 drc = 0;
        IOUSBDevRequest write = drcWriteRequest(&drc);
        EXPECT_EQ(next.request(write), kIOReturnSuccess);
    }
    // One detach for each connection that got its turn; the refused one added none.
    EXPECT_EQ(usb.driverDetaches(device), 2);
    EXPECT_TRUE(usb.driverBound(device));
}

TEST_F(LibusbHeldInterfaceTest, TheLockIsOnTheNodeItselfHeldForEachRequestAndLetGoAfterIt)
{
    // Whoever locks the node by its path, as the suite's other program does, keeps a request out;
    // and a request lets the lock go when it is done, though its connection stays open.
    const struct {
        DeviceSpec spec;
        bool heldAfterTheWrite;  // the driver stays off for the read-back, and the lock with it
    } cases[] = {{{}, false}, {{.heldByAudioDriver = true, .masterLoudness = false}, true}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.spec.heldByAudioDriver ? "the driver stepped aside" : "no driver");
        const auto device = usb.plug(each.spec);
        world.emplace(platform::host::LibusbBus::kRequestTimeout, emulation::kAgentBundle,
                      platform::host::LibusbBus::kSettleTime, clock);
        // A flock belongs to the open file description, so this separate open conflicts with the
        // program code's lock although both are in one process.
        const int other = ::open(usb.nodeFile(device).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(other, 0);
        // Tries the lock without blocking and gives it straight back if it was free, so that
        // asking does not change the state.
        const auto lockedByOther = [&] {
            const bool busy = ::flock(other, LOCK_EX | LOCK_NB) != 0;
            if (!busy)
                ::flock(other, LOCK_UN);
            return busy;
        };
        {
            OpenedDevice opened;
            // Taken after the device was opened: it is the request that must respect the lock, not
            // the opening.
            ASSERT_EQ(::flock(other, LOCK_EX), 0);
            UInt8 drc = 1;
            IOUSBDevRequest write = drcWriteRequest(&drc);
            EXPECT_EQ(opened.request(write), kIOReturnBusy);
            EXPECT_TRUE(usb.requests(device).empty()) << "went past the lock";
            EXPECT_EQ(usb.driverDetaches(device), 0);
            ::flock(other, LOCK_UN);

            // The same connection is used again, so a refusal must not leave it unusable.
            IOUSBDevRequest again = drcWriteRequest(&drc);
            EXPECT_EQ(opened.request(again), kIOReturnSuccess);
            EXPECT_EQ(usb.requests(device).size(), 1u);
            // Without a driver the lock is already free here. With one stepped aside it is still
            // held, or another program could step in before the driver is back.
            EXPECT_EQ(lockedByOther(), each.heldAfterTheWrite);
        }
        EXPECT_FALSE(lockedByOther()) << "still locked once the connection closed";
        // The first case has no driver to come back, so being bound is asked of the second alone.
        EXPECT_TRUE(usb.driverBound(device) || !each.spec.heldByAudioDriver);
        ::close(other);
        world.reset();
        usb.unplug(device);
    }
}

TEST_F(LibusbHeldInterfaceTest, TheAudioDriverComesBackAfterAFailedWriteToo)
{
    const auto device = usb.plug({.heldByAudioDriver = true, .masterLoudness = false});
    // The stall hits the write after the driver has been detached, so the way back has to be taken
    // on the error path as well.
    usb.script(device, {emulation::Answer::Stall});
    world.emplace();
    {
        OpenedDevice opened;
        UInt8 drc = 0;
        IOUSBDevRequest write = drcWriteRequest(&drc);
        EXPECT_EQ(opened.request(write), kIOUSBPipeStalled);
    }
    EXPECT_TRUE(usb.driverBound(device));
    EXPECT_TRUE(usb.released(device));
}

TEST_F(LibusbHeldInterfaceTest, ADriverThatCouldNotBeBoundAgainIsRetriedUntilItIsBackOrGivenUp)
{
    // The attempt at closing counts as the first. With 2 failing probes the third attempt
    // succeeds, and the next wait would have been 0.5 s, so 0.6 s of quiet is enough. With 100 all
    // six fail, and 2.2 s exceeds the longest wait of 2 s.
    const struct {
        int failingProbes;
        int attempts;  // the one straight after the write included
        bool back;
        double quietFor;  // longer than the next retry would be in coming
    } cases[] = {{2, 3, true, 0.6}, {100, 6, false, 2.2}};
    for (const auto& each : cases) {
        SCOPED_TRACE(std::to_string(each.failingProbes) + " failing probes");
        const auto device = usb.plug({.heldByAudioDriver = true, .masterLoudness = false});
        usb.failRebinds(device, each.failingProbes);
        // No manual clock is passed, so the retries here run in real time.
        world.emplace();
        // A program on the run loop, as the agent and the utility are with their notifications.
        IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
        // CoreFoundation returns at once from a mode that has nothing to wait for; the port's
        // source keeps the loop waiting.
        CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port), kCFRunLoopDefaultMode);
        {
            OpenedDevice opened;
            UInt8 drc = 1;
            IOUSBDevRequest write = drcWriteRequest(&drc);
            EXPECT_EQ(opened.request(write), kIOReturnSuccess);
        }
        // The attempt made on closing has failed; what follows is left to the retries.
        EXPECT_FALSE(usb.driverBound(device));
        // The retries come from timers, which no run-loop source reports: the loop runs in slices.
        for (int slice = 0; slice < 200 && usb.rebindAttempts(device) < each.attempts; ++slice)
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, false);
        // The loop above also ends after 200 slices of 0.05 s, about ten seconds, so retries that
        // never come fail here instead of hanging the run.
        EXPECT_EQ(usb.driverBound(device), each.back);
        // Then nothing more is tried, and no timer wakes the loop (one wake-up ends the wait),
        // once libusb is through with the last attempt's handle.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, false);
        // Counted as a difference, since the loop has woken many times during the retries.
        const unsigned long before = world->loop().wakeUps();
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, each.quietFor, false);
        EXPECT_LE(world->loop().wakeUps() - before, 1u);
        EXPECT_EQ(usb.rebindAttempts(device), each.attempts);
        EXPECT_TRUE(usb.released(device));
        IONotificationPortDestroy(port);
        world.reset();
        usb.unplug(device);
    }
}

TEST_F(LibusbHeldInterfaceTest, AnInterfaceAnotherProgramHoldsIsLeftAloneWithAStatus)
{
    // The holder is a program and not a kernel driver, so detaching would not be the answer: the
    // request must end in a status with the device untouched.
    const auto device = usb.plug({.claimedByOtherProgram = true});
    world.emplace();
    {
        OpenedDevice opened;
        UInt8 drc = 0;
        IOUSBDevRequest write = drcWriteRequest(&drc);
        EXPECT_EQ(opened.request(write), kIOReturnExclusiveAccess);
    }
    EXPECT_TRUE(usb.requests(device).empty());
    EXPECT_EQ(usb.driverDetaches(device), 0);
}

TEST_F(LibusbHeldInterfaceTest, ABindRefusedAsBusyIsTriedAgainByTheProgramThatTookTheDriverOff)
{
    // Another program held interface 0 through usbfs for a moment: nobody else binds the driver.
    const auto device = usb.plug({.heldByAudioDriver = true, .masterLoudness = false});
    // The attempt at closing and the first retry are refused; the second retry, the third attempt
    // in all, gets through.
    usb.busyRebinds(device, 2);
    world.emplace(platform::host::LibusbBus::kRequestTimeout, emulation::kAgentBundle,
                  platform::host::LibusbBus::kSettleTime, clock);
    // The smart pointer destroys the port even when an ASSERT in the loop below leaves the test
    // early. It wants the pointed-to type, hence the pointer is stripped from the Ref.
    std::unique_ptr<std::remove_pointer_t<IONotificationPortRef>, decltype(&IONotificationPortDestroy)> port(
        IONotificationPortCreate(kIOMasterPortDefault), IONotificationPortDestroy);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port.get()), kCFRunLoopDefaultMode);
    {
        OpenedDevice opened;
        UInt8 drc = 1;
        IOUSBDevRequest write = drcWriteRequest(&drc);
        EXPECT_EQ(opened.request(write), kIOReturnSuccess);
    }
    EXPECT_FALSE(usb.driverBound(device));
    // The first two waits of the retry schedule: 100 ms, then a further 250 ms.
    for (const auto wait : {100ms, 250ms}) {
        const int before = usb.rebindAttempts(device);
        clock.advance(wait);
        // Moving the clock makes the retry due, but the run loop has to turn before the attempt is
        // seen. The limit of 5 s bounds a retry that never comes.
        ASSERT_TRUE(world->runInSlicesUntil([&] { return usb.rebindAttempts(device) == before + 1; }, 5s))
            << "a busy bind was given up";
    }
    EXPECT_TRUE(usb.driverBound(device));
    EXPECT_EQ(usb.rebindAttempts(device), 3);
    // Once the driver is back no timer may be left armed.
    EXPECT_TRUE(world->runInSlicesUntil([&] { return !clock.armed(); }));
    port.reset();
}

TEST_F(LibusbHeldInterfaceTest, OnTheClockAFailedBindIsRetriedAfterATenthOfASecondThenLessOftenThenGivenUp)
{
    // After the failed bind straight after the write, the wait before each further try.
    constexpr std::chrono::milliseconds kSchedule[] = {100ms, 250ms, 500ms, 1000ms, 2000ms};
    // One failing probe: the retry after 100 ms succeeds, two attempts in all. Three failing: the
    // waits of 100, 250 and 500 ms lead to the fourth attempt. With 100 failing, all five waits
    // are used up and the sixth attempt is the last.
    const struct {
        int failingProbes;
        int attempts;
        bool back;
    } cases[] = {{1, 2, true}, {3, 4, true}, {100, 6, false}};
    for (const auto& each : cases) {
        SCOPED_TRACE(std::to_string(each.failingProbes) + " failing probes");
        const auto device = usb.plug({.heldByAudioDriver = true, .masterLoudness = false});
        usb.failRebinds(device, each.failingProbes);
        world.emplace(platform::host::LibusbBus::kRequestTimeout, emulation::kAgentBundle,
                      platform::host::LibusbBus::kSettleTime, clock);
        // A program on the run loop, as the agent and the utility are with their notifications.
        std::unique_ptr<std::remove_pointer_t<IONotificationPortRef>, decltype(&IONotificationPortDestroy)> port(
            IONotificationPortCreate(kIOMasterPortDefault), IONotificationPortDestroy);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port.get()),
                           kCFRunLoopDefaultMode);
        {
            OpenedDevice opened;
            UInt8 drc = 1;
            IOUSBDevRequest write = drcWriteRequest(&drc);
            EXPECT_EQ(opened.request(write), kIOReturnSuccess);
        }
        // The attempt made on closing, before the clock has moved at all.
        EXPECT_EQ(usb.rebindAttempts(device), 1);
        for (int retry = 0; usb.rebindAttempts(device) < each.attempts; ++retry) {
            // The schedule has five entries; this stops the test before a further retry would
            // index past them.
            ASSERT_LT(retry, 5);
            SCOPED_TRACE("retry " + std::to_string(retry + 1));
            const int before = usb.rebindAttempts(device);
            const unsigned long rung = clock.rung();
            // Stops one millisecond short, at 99 ms for the first retry, where no timer may have
            // rung; the last millisecond then has to bring exactly one more attempt.
            clock.advance(kSchedule[retry] - 1ms);
            EXPECT_EQ(clock.rung(), rung) << "tried again too soon";
            clock.advance(1ms);
            ASSERT_TRUE(world->runInSlicesUntil([&] { return usb.rebindAttempts(device) == before + 1; }, 5s));
        }
        EXPECT_EQ(usb.driverBound(device), each.back);
        // Holds for success and for giving up alike: neither may leave a timer behind.
        EXPECT_FALSE(clock.armed()) << "still waiting to try again";
        // Far longer than any wait in the schedule, so a retry still planned would come due.
        clock.advance(1h);
        // The condition is never true, so the loop runs its full 50 ms and a stray attempt has
        // time to show in the count.
        world->runUntil([] { return false; }, 50ms);
        EXPECT_EQ(usb.rebindAttempts(device), each.attempts);
        EXPECT_TRUE(usb.released(device));
        // The port goes before the world it was created in, and both before the next case starts
        // its own.
        port.reset();
        world.reset();
        usb.unplug(device);
    }
}

}  // namespace
