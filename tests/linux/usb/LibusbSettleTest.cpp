// A QLX-MV26 being plugged in, stage by stage as a real kernel and udev hand it over: reported to
// the first-match notification only once it has settled, or once its settle time is up.
#include "DeviceAdded.h"
#include "EmulatedUsb.h"
#include "LinuxWorld.h"
#include "ManualClock.h"
#include "OrdinaryFileAccess.h"
#include "getDictionary.h"
#include "support/DrcWireBytes.h"
#include "support/MatchingListener.h"

#include <IOKit/IOKitLib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>

namespace {

using emulation::DeviceId;
using emulation::DeviceSpec;
using emulation::EmulatedUsb;
using emulation::LinuxWorld;
using emulation::Stage;
using Clock = std::chrono::steady_clock;
using Listener = testsupport::MatchingListener;
using namespace std::chrono_literals;

constexpr auto kWriteSetup = testsupport::kDrcWriteSetup;
// Never reached where a test waits for udev: only the events decide there.
constexpr std::chrono::milliseconds kPatientSettle{60000};
constexpr std::chrono::milliseconds kShortSettle{300};
constexpr std::chrono::milliseconds kShortProbe{1200};
// Long enough for every event already sent to have been taken in and acted on.
constexpr std::chrono::milliseconds kQuiet{150};

const DeviceSpec kLoudness{.heldByAudioDriver = true};
const DeviceSpec kNoAudioDriver{};
const DeviceSpec kNoControlNode{.heldByAudioDriver = true, .mixerNode = emulation::MixerNode::Missing};

const char* name(Stage stage)
{
    switch (stage) {
    case Stage::Enumerated:
        return "enumerated";
    case Stage::InterfaceUp:
        return "interface up";
    case Stage::Probing:
        return "driver probing";
    case Stage::CardUp:
        return "control device not yet accessible";
    case Stage::ControlOpen:
        return "udev still running the control device's rules";
    case Stage::Settled:
        return "settled";
    }
    return "?";
}

int writes(const std::vector<emulation::ControlRecord>& sent)
{
    return static_cast<int>(std::count_if(sent.begin(), sent.end(), [](const auto& each) { return each.setup == kWriteSetup; }));
}

int lookedUp()
{
    io_iterator_t iterator = 0;
    if (IOServiceGetMatchingServices(kIOMasterPortDefault, getDictionary(), &iterator) != 0)
        return -1;
    const int found = Listener::drain(iterator);
    IOObjectRelease(iterator);
    return found;
}

class LibusbSettleTest : public ::testing::Test {
protected:
    ~LibusbSettleTest() override { stop(); }

    // The agent's registration: its DeviceAdded writes each device the notification reports, and
    // a listener beside it counts the reports.
    void start(std::chrono::milliseconds settle,
               platform::host::MonotonicClock& on = platform::host::systemMonotonicClock(),
               std::chrono::milliseconds probe = kPatientSettle)
    {
        world.emplace(platform::host::LibusbBus::kRequestTimeout, emulation::kAgentBundle, settle, on, probe);
        port = IONotificationPortCreate(kIOMasterPortDefault);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port), kCFRunLoopDefaultMode);
        io_iterator_t iterator = 0;
        ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOFirstMatchNotification, getDictionary(), agent::DeviceAdded,
                                                   nullptr, &iterator),
                  0);
        iterators.push_back(iterator);
        agent::DeviceAdded(nullptr, iterator);
        ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOFirstMatchNotification, getDictionary(),
                                                   Listener::callback, &reports, &iterator),
                  0);
        iterators.push_back(iterator);
        reports.seen += Listener::drain(iterator);
    }
    void stop()
    {
        if (!world)
            return;
        for (const io_iterator_t iterator : iterators)
            IOObjectRelease(iterator);
        iterators.clear();
        IONotificationPortDestroy(port);
        EXPECT_EQ(world->outstandingHandles(), std::vector<std::string>{});
        world.reset();
    }
    void idle(std::chrono::milliseconds span = kQuiet)
    {
        world->runUntil([] { return false; }, span);
    }
    bool reported(int count = 1)
    {
        return world->runUntil([&] { return reports.seen >= count; });
    }

    // Moved by hand where a test is about the settle time; it outlives the world that reads it.
    emulation::ManualClock clock;
    EmulatedUsb usb;
    emulation::OrdinaryFileAccess asDesktopUser;
    std::optional<LinuxWorld> world;
    IONotificationPortRef port = nullptr;
    std::vector<io_iterator_t> iterators;
    Listener reports;
};

TEST_F(LibusbSettleTest, TheAudioDriversDeviceIsReportedOnlyOnceSettledAndThenWrittenThroughItsControl)
{
    start(kPatientSettle);
    for (const Stage stage : {Stage::Enumerated, Stage::InterfaceUp, Stage::Probing, Stage::CardUp, Stage::ControlOpen}) {
        SCOPED_TRACE(name(stage));
        reports.seen = 0;
        const DeviceId device = usb.plugStaged(kLoudness, stage);
        idle();
        EXPECT_EQ(reports.seen, 0);
        EXPECT_EQ(lookedUp(), 0) << "a lookup saw it before it settled";
        EXPECT_TRUE(usb.requests(device).empty());

        usb.advance(device, Stage::Settled);
        ASSERT_TRUE(reported());
        ASSERT_TRUE(world->runUntil([&] { return writes(usb.requests(device)) == 1; }));
        for (const auto& sent : usb.requests(device))
            EXPECT_TRUE(sent.fromAudioDriver) << "a request went past the driver";
        EXPECT_EQ(usb.requests(device).back().data, std::vector<std::uint8_t>{1});
        EXPECT_EQ(usb.driverDetaches(device), 0);
        EXPECT_TRUE(usb.released(device));
        usb.unplug(device);
    }
}

TEST_F(LibusbSettleTest, WithoutAnAudioDriverTheDeviceIsWrittenOnceUdevIsDoneWithItsInterface)
{
    start(kPatientSettle);
    for (const Stage stage : {Stage::Enumerated, Stage::InterfaceUp}) {
        SCOPED_TRACE(name(stage));
        reports.seen = 0;
        const DeviceId device = usb.plugStaged(kNoAudioDriver, stage);
        idle();
        EXPECT_EQ(reports.seen, 0) << "udev may still be loading the driver";

        usb.advance(device, Stage::Settled);
        ASSERT_TRUE(reported());
        ASSERT_TRUE(world->runUntil([&] { return !usb.requests(device).empty(); }));
        EXPECT_EQ(writes(usb.requests(device)), 1);
        EXPECT_FALSE(usb.requests(device).front().fromAudioDriver);
        EXPECT_TRUE(usb.released(device));
        usb.unplug(device);
    }
}

TEST_F(LibusbSettleTest, AUsbNodeThisUserMayNotOpenYetIsWaitedFor)
{
    start(kPatientSettle);
    const DeviceId device = usb.plugStaged(kNoAudioDriver, Stage::Enumerated);
    usb.setUsbNodeAccess(device, false);
    usb.advance(device, Stage::Settled);
    idle();
    EXPECT_EQ(reports.seen, 0);

    usb.setUsbNodeAccess(device, true);
    ASSERT_TRUE(reported());
    ASSERT_TRUE(world->runUntil([&] { return writes(usb.requests(device)) == 1; }));
}

TEST_F(LibusbSettleTest, AtItsSettleTimeADeviceIsReportedAnywayAndNoProbingDriverIsTakenOff)
{
    const struct {
        DeviceSpec spec;
        Stage stuck;
        std::chrono::milliseconds waited;
        int detaches;  // the write's own way past the driver, once it is done probing
        bool written;
    } cases[] = {
        // udev busy at the control device has as long as a probe.
        {kLoudness, Stage::CardUp, kShortProbe, 1, true},  // the control device never opens to this user
        {kLoudness, Stage::ControlOpen, kShortProbe, 0, true},  // udev never announces it: through the driver
        {kLoudness, Stage::Probing, kShortProbe, 0, false},  // a probe waits its own, longer bound
        {kNoAudioDriver, Stage::InterfaceUp, kShortSettle, 0, true},  // udev never says it is done
    };
    start(kShortSettle, platform::host::systemMonotonicClock(), kShortProbe);
    for (const auto& each : cases) {
        SCOPED_TRACE(name(each.stuck));
        reports.seen = 0;
        const auto plugged = Clock::now();
        const DeviceId device = usb.plugStaged(each.spec, each.stuck);
        ASSERT_TRUE(reported());
        EXPECT_GE(Clock::now() - plugged, each.waited);
        idle();
        EXPECT_EQ(writes(usb.requests(device)), each.written ? 1 : 0);
        EXPECT_EQ(usb.driverDetaches(device), each.detaches);
        EXPECT_EQ(usb.detachesWhileProbing(device), 0);
        EXPECT_EQ(usb.driverBound(device), each.spec.heldByAudioDriver);
        EXPECT_TRUE(usb.released(device));
        usb.unplug(device);
    }
}

TEST_F(LibusbSettleTest, AProbeThatOutlastsTheSettleTimeIsWaitedForAndTheDriverKept)
{
    start(kShortSettle, clock, platform::host::LibusbBus::kProbeTime);
    const DeviceId device = usb.plugStaged(kLoudness, Stage::Probing);
    ASSERT_TRUE(world->runInSlicesUntil([&] { return clock.armed(); }));
    clock.advance(platform::host::LibusbBus::kProbeTime - 1ms);
    idle();
    EXPECT_EQ(reports.seen, 0) << "reported while the driver still probed";
    EXPECT_TRUE(usb.requests(device).empty());

    usb.advance(device, Stage::Settled);
    ASSERT_TRUE(reported());
    ASSERT_TRUE(world->runUntil([&] { return writes(usb.requests(device)) == 1; }));
    EXPECT_TRUE(usb.requests(device).back().fromAudioDriver);
    EXPECT_EQ(usb.driverDetaches(device), 0);
}

TEST_F(LibusbSettleTest, AWriteThatTimedOutSoonAfterThePlugInIsMadeAgainWithTheValueThatHoldsThen)
{
    start(kPatientSettle, clock);
    const DeviceId device = usb.plugStaged(kNoAudioDriver, Stage::Settled);
    usb.script(device, {emulation::Answer::Silence});
    ASSERT_TRUE(world->runInSlicesUntil([&] { return usb.released(device) && clock.armed(); }));
    EXPECT_EQ(writes(usb.requests(device)), 1);
    world->loginItems().add(emulation::kAgentBundle);  // "DRC off" chosen meanwhile

    clock.advance(platform::host::LibusbBus::kWriteRetries[0] - 1ms);
    idle();
    EXPECT_EQ(reports.seen, 1) << "made again before its time";
    clock.advance(1ms);
    ASSERT_TRUE(reported(2));
    ASSERT_TRUE(world->runUntil([&] { return writes(usb.requests(device)) == 2 && usb.released(device); }));
    EXPECT_EQ(usb.requests(device).back().data, std::vector<std::uint8_t>{0});
    EXPECT_FALSE(clock.armed()) << "written, and still to be made again";
}

TEST_F(LibusbSettleTest, WriteRetriesAreBoundedAndADeviceLongPluggedInIsNotRetried)
{
    start(kPatientSettle, clock);
    const DeviceId fresh = usb.plugStaged(kNoAudioDriver, Stage::Settled);
    usb.script(fresh, std::deque<emulation::Answer>(8, emulation::Answer::Silence));
    for (const auto after : platform::host::LibusbBus::kWriteRetries) {
        ASSERT_TRUE(world->runInSlicesUntil([&] { return usb.released(fresh) && clock.armed(); }));
        clock.advance(after);
    }
    const int tries = 1 + static_cast<int>(platform::host::LibusbBus::kWriteRetries.size());
    ASSERT_TRUE(world->runUntil([&] { return writes(usb.requests(fresh)) == tries; }));
    ASSERT_TRUE(world->runInSlicesUntil([&] { return usb.released(fresh); }));
    EXPECT_FALSE(clock.armed()) << "tried without end";
    usb.unplug(fresh);

    // An hour in, a device that does not answer is hung, not slow to start.
    reports.seen = 0;
    const DeviceId old = usb.plug();
    usb.script(old, {emulation::Answer::Silence});
    ASSERT_TRUE(reported());
    ASSERT_TRUE(world->runUntil([&] { return writes(usb.requests(old)) == 1; }));
    ASSERT_TRUE(world->runInSlicesUntil([&] { return usb.released(old); }));
    EXPECT_FALSE(clock.armed());
}

TEST_F(LibusbSettleTest, ADeviceThatLeavesBeforeItSettlesIsNeverReportedAndNothingStaysArmed)
{
    start(kShortSettle);
    for (const Stage stage : {Stage::Enumerated, Stage::Probing, Stage::CardUp, Stage::ControlOpen}) {
        SCOPED_TRACE(name(stage));
        const DeviceId device = usb.plugStaged(kLoudness, stage);
        idle();
        usb.unplug(device);
        idle(kShortSettle * 2);
        EXPECT_EQ(reports.seen, 0);
        EXPECT_TRUE(usb.requests(device).empty());
    }
    // Nothing left to wait for: no timer wakes the loop (one wake-up is the end of the wait).
    const unsigned long before = world->loop().wakeUps();
    idle(kShortSettle * 2);
    EXPECT_LE(world->loop().wakeUps() - before, 1u);

    // And the next plug-in is reported as ever.
    usb.plug();
    EXPECT_TRUE(reported());
    EXPECT_EQ(reports.seen, 1);
}

TEST_F(LibusbSettleTest, OfTheDevicesPresentAtStartTheSettledOneIsInTheFirstPassAndTheOtherArrivesOnceSettled)
{
    const DeviceId settled = usb.plug(kLoudness);
    const DeviceId settling = usb.plugStaged(kLoudness, Stage::CardUp);
    start(kPatientSettle);
    EXPECT_EQ(reports.seen, 1);
    EXPECT_EQ(writes(usb.requests(settled)), 1);
    idle();
    EXPECT_EQ(reports.seen, 1);
    EXPECT_TRUE(usb.requests(settling).empty());

    usb.advance(settling, Stage::Settled);
    ASSERT_TRUE(reported(2));
    ASSERT_TRUE(world->runUntil([&] { return writes(usb.requests(settling)) == 1; }));
    EXPECT_EQ(usb.driverDetaches(settling), 0);
    EXPECT_EQ(reports.seen, 2);
}

// Plugged in while the program started: what udev said of it is lost, and udev may not even have
// read the kernel's event for its control device yet, though its queue is empty.
TEST_F(LibusbSettleTest, ADeviceFoundAtStartCountsAsDoneWithOnlyOnceUdevsDatabaseHasItAndItsQueueIsEmpty)
{
    const DeviceSpec openToAll{.heldByAudioDriver = true, .mixerNodeOpenFromTheStart = true};
    const struct {
        const char* name;
        DeviceSpec spec;
        std::optional<Stage> stage;  // none: settled before the program started
        bool inFirstPass;
    } cases[] = {
        {"udev has not read the control device's event", openToAll, Stage::CardUp, false},
        {"udev runs the control device's programs", kLoudness, Stage::ControlOpen, false},
        {"udev is done", kLoudness, std::nullopt, true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        reports.seen = 0;
        DeviceSpec spec = each.spec;
        spec.connectedFor = 0ms;
        const DeviceId device = each.stage ? usb.plugStaged(spec, *each.stage) : usb.plug(spec);
        start(kShortSettle, clock, kShortProbe);
        EXPECT_EQ(reports.seen, each.inFirstPass ? 1 : 0);
        if (!each.inFirstPass) {
            idle();
            EXPECT_TRUE(usb.requests(device).empty()) << "written before udev was done";
            usb.advance(device, Stage::Settled);
            ASSERT_TRUE(reported());
        }
        ASSERT_TRUE(world->runUntil([&] { return writes(usb.requests(device)) == 1; }));
        EXPECT_TRUE(usb.requests(device).back().fromAudioDriver);
        stop();
        usb.unplug(device);
    }
}

TEST_F(LibusbSettleTest, AnArrivalIsReportedThoughALookupRanWhileItWasOnItsWayAndBothWrite)
{
    start(kPatientSettle);
    const DeviceId device = usb.plug();
    // libusb's own thread takes the plug-in meanwhile; the main loop has not run.
    std::this_thread::sleep_for(kQuiet);
    utility::DeviceAdded(nullptr, 0);  // a wake pass
    ASSERT_TRUE(reported());
    ASSERT_TRUE(world->runUntil([&] { return writes(usb.requests(device)) >= 1; }));

    const int before = writes(usb.requests(device));
    utility::DeviceAdded(nullptr, 0);
    EXPECT_EQ(writes(usb.requests(device)), before + 1);
    EXPECT_EQ(reports.seen, 1);
}

// The settle time on a clock the test moves: a timer that fires early, late, or not at all shows as
// a report at the wrong moment, whatever the machine's speed.
TEST_F(LibusbSettleTest, OnTheClockAStuckDeviceIsReportedAtItsSettleTimeAndNotAMillisecondBefore)
{
    const struct {
        DeviceSpec spec;
        Stage stuck;
        std::chrono::milliseconds bound;
        bool busy;  // its write, made again later
        bool udevRuns = true;
    } cases[] = {
        // udev is slow at the control device, not stuck: its rules' programs would undo a write.
        {kLoudness, Stage::CardUp, kShortProbe, false},
        {kLoudness, Stage::ControlOpen, kShortProbe, false},
        {kLoudness, Stage::Probing, kShortProbe, true},  // a probe has a longer bound of its own
        {kNoAudioDriver, Stage::InterfaceUp, kShortSettle, false},
        // Without udevd nothing will announce it; a control device that never appears has no rules.
        {kLoudness, Stage::CardUp, kShortSettle, false, false},
        {kLoudness, Stage::ControlOpen, kShortSettle, false, false},
        {kNoControlNode, Stage::CardUp, kShortSettle, false},
    };
    start(kShortSettle, clock, kShortProbe);
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(name(each.stuck)) + (each.udevRuns ? "" : ", no udevd") +
                     (each.spec.mixerNode == emulation::MixerNode::Missing ? ", no control node" : ""));
        usb.setUdevRunning(each.udevRuns);
        reports.seen = 0;
        const DeviceId device = usb.plugStaged(each.spec, each.stuck);
        ASSERT_TRUE(world->runInSlicesUntil([&] { return clock.armed(); }));
        const unsigned long rung = clock.rung();
        clock.advance(each.bound - 1ms);
        EXPECT_EQ(clock.rung(), rung) << "its timer came before its time";
        idle();
        EXPECT_EQ(reports.seen, 0);

        clock.advance(1ms);
        ASSERT_TRUE(reported());
        EXPECT_EQ(clock.armed(), each.busy);
        usb.unplug(device);
        ASSERT_TRUE(world->runInSlicesUntil([&] { return !clock.armed(); })) << "a retry outlived its device";
    }
}

// Cold module loads, a busy udev after resume and a slow restore of the mixer state take seconds,
// on a loaded machine more than the settle time; the default bounds cover them, whichever stage the
// device is held up at.
TEST_F(LibusbSettleTest, ADeviceSlowToSettleIsWaitedForSecondsAndThenWrittenThroughTheDriver)
{
    start(platform::host::LibusbBus::kSettleTime, clock, platform::host::LibusbBus::kProbeTime);
    for (const Stage slow : {Stage::Probing, Stage::CardUp, Stage::ControlOpen}) {
        SCOPED_TRACE(name(slow));
        reports.seen = 0;
        const DeviceId device = usb.plugStaged(kLoudness, slow);
        ASSERT_TRUE(world->runInSlicesUntil([&] { return clock.armed(); }));
        clock.advance(platform::host::LibusbBus::kSettleTime + 2s);
        idle();
        EXPECT_EQ(reports.seen, 0) << "reported before it settled";
        EXPECT_TRUE(usb.requests(device).empty());

        usb.advance(device, Stage::Settled);
        ASSERT_TRUE(reported());
        ASSERT_TRUE(world->runUntil([&] { return writes(usb.requests(device)) == 1; }));
        EXPECT_TRUE(usb.requests(device).back().fromAudioDriver);
        EXPECT_EQ(usb.driverDetaches(device), 0);
        usb.unplug(device);
        ASSERT_TRUE(world->runInSlicesUntil([&] { return !clock.armed(); }));
    }
}

TEST_F(LibusbSettleTest, ADeviceFoundPluggedInIsGivenWhatIsLeftOfItsSettleTimeAsTheKernelCountsIt)
{
    usb.setUdevRunning(false);  // nothing but the settle time bounds the wait
    constexpr std::chrono::milliseconds settle{5000};
    const struct {
        std::chrono::milliseconds connectedFor;  // power/connected_duration, in milliseconds
        std::chrono::milliseconds left;
    } cases[] = {{3000ms, 2000ms}, {4999ms, 1ms}, {5000ms, 0ms}, {1h, 0ms}};
    for (const auto& each : cases) {
        SCOPED_TRACE(std::to_string(each.connectedFor.count()) + " ms plugged in");
        reports.seen = 0;
        const DeviceId device = usb.plugStaged(kLoudness, Stage::CardUp, each.connectedFor);
        start(settle, clock);
        if (each.left == 0ms) {
            EXPECT_EQ(reports.seen, 1) << "its time was up before the program started";
        } else {
            EXPECT_EQ(reports.seen, 0);
            const unsigned long rung = clock.rung();
            clock.advance(each.left - 1ms);
            EXPECT_EQ(clock.rung(), rung);
            idle();
            EXPECT_EQ(reports.seen, 0);
            clock.advance(1ms);
            EXPECT_TRUE(reported());
        }
        stop();
        usb.unplug(device);
    }
}

TEST_F(LibusbSettleTest, ADeviceTheKernelToldOfLateGetsItsWholeSettleTimeFromItsArrival)
{
    usb.setUdevRunning(false);  // nothing but the settle time bounds the wait
    // A probe that waited seconds on the device holds its arrival back as long: plugged in long
    // before, it has only just come, and udev is still at its card.
    start(kShortSettle, clock);
    const DeviceId device = usb.plugStaged(kLoudness, Stage::CardUp, 6s);
    ASSERT_TRUE(world->runInSlicesUntil([&] { return clock.armed(); })) << "reported at once";
    EXPECT_EQ(reports.seen, 0);
    clock.advance(kShortSettle - 1ms);
    idle();
    EXPECT_EQ(reports.seen, 0);
    clock.advance(1ms);
    EXPECT_TRUE(reported());
    usb.unplug(device);
}

TEST_F(LibusbSettleTest, TwoStuckDevicesAreEachReportedAtTheirOwnTime)
{
    usb.setUdevRunning(false);  // nothing but the settle time bounds the wait
    // Plugged in 150 ms apart, as the kernel's connected_duration tells.
    const DeviceId first = usb.plugStaged(kLoudness, Stage::CardUp, 150ms);
    const DeviceId second = usb.plugStaged(kLoudness, Stage::CardUp);
    start(kShortSettle, clock);
    EXPECT_EQ(reports.seen, 0);

    clock.advance(kShortSettle - 150ms);
    ASSERT_TRUE(reported(1));
    EXPECT_TRUE(world->runUntil([&] { return writes(usb.requests(first)) == 1; }));
    ASSERT_TRUE(clock.armed()) << "not armed again for the second";
    const unsigned long rung = clock.rung();
    clock.advance(150ms - 1ms);
    EXPECT_EQ(clock.rung(), rung);
    idle();
    EXPECT_EQ(reports.seen, 1);
    EXPECT_TRUE(usb.requests(second).empty());

    clock.advance(1ms);
    ASSERT_TRUE(reported(2));
    EXPECT_TRUE(world->runUntil([&] { return writes(usb.requests(second)) == 1; }));
    EXPECT_TRUE(world->runInSlicesUntil([&] { return !clock.armed(); }));
}

TEST_F(LibusbSettleTest, ADeviceThatLeavesWhileSettlingTakesItsTimerAlongAndLeavesTheOthersOwn)
{
    usb.setUdevRunning(false);  // nothing but the settle time bounds the wait
    const DeviceId first = usb.plugStaged(kLoudness, Stage::CardUp, 150ms);
    const DeviceId second = usb.plugStaged(kLoudness, Stage::CardUp);
    start(kShortSettle, clock);
    const auto secondDue = clock.now() + kShortSettle;
    ASSERT_TRUE(clock.armed());
    EXPECT_NE(clock.nextWake(), secondDue);

    usb.unplug(first);
    EXPECT_TRUE(world->runInSlicesUntil([&] { return clock.nextWake() == secondDue; }))
        << "still armed for the device that left";
    usb.unplug(second);
    EXPECT_TRUE(world->runInSlicesUntil([&] { return !clock.armed(); })) << "armed with nothing left to wait for";
    clock.advance(1h);
    idle();
    EXPECT_EQ(reports.seen, 0);
}

}  // namespace
