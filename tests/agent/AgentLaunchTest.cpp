// The agent from its start to its end: what it does while launching, and what it gives back.
#include "AgentRun.h"
#include "DRCUtilityAppDelegate.h"
#include "InstallPaths.h"
#include "support/CallNames.h"

#include <functional>
#include <string>

namespace {

using agenttest::kProduct;
using agenttest::kVendor;
using agenttest::launchAgent;
using agenttest::valuesWrittenTo;
using platform::sim::DeviceScript;
using platform::sim::World;
using testsupport::callNames;

// A bundle path outside the install location, for an agent started from somewhere else.
const char* const kElsewhere = "/home/ada/Downloads/Tolvane.app";

// Gives null when no call has that name, so a caller must first make sure the call was made or
// test the result.
const platform::PlatformCall* firstCall(const platform::CallLog& log, const std::string& name)
{
    for (const auto& call : log.calls())
        if (call.name == name)
            return &call;
    return nullptr;
}

TEST(AgentLaunch, WritesThePresentDevicesWhileItsDelegateIsMadeAndWatchesWakesOnlyAfterLaunching)
{
    World world;
    world.process().setMainBundlePath(STARTUPAPP);
    world.loginItems().add(STARTUPAPP);
    const auto device = world.usb().plug(kVendor, kProduct);
    launchAgent();

    // Serves as both the set of names to watch and the order they must come in. DeviceRequest
    // before applicationDidFinishLaunching: places the first pass in the making of the delegate,
    // and its single entry leaves no room for a read-back.
    const std::vector<std::string> expected{"IONotificationPortCreate", "CFRunLoopAddSource",
                                            "IOServiceAddMatchingNotification", "DeviceRequest",
                                            "applicationDidFinishLaunching:", "addObserver:selector:name:object:"};
    // An ASSERT, because the lines below dereference what firstCall returns.
    ASSERT_EQ(callNames(world.log(), {expected.begin(), expected.end()}), expected);
    EXPECT_EQ(firstCall(world.log(), "CFRunLoopAddSource")->detail, "kCFRunLoopDefaultMode");
    EXPECT_EQ(firstCall(world.log(), "IOServiceAddMatchingNotification")->detail, kIOFirstMatchNotification);
    EXPECT_EQ(firstCall(world.log(), "addObserver:selector:name:object:")->subject, NSWorkspaceDidWakeNotification);
    EXPECT_EQ(valuesWrittenTo(world.usb(), device), std::vector<UInt8>{0});
}

TEST(AgentLaunch, IsOneWindowlessDelegateThatKeepsRunning)
{
    World world;
    launchAgent();

    EXPECT_NE(dynamic_cast<DRCUtilityAppDelegate*>(NSApp->delegate()), nullptr);
    EXPECT_EQ(testsupport::countCalls(world.log(), "IONotificationPortCreate"), 1);
    EXPECT_TRUE(world.ui().windows().empty());
    EXPECT_FALSE(NSApp->isTerminated());
    EXPECT_TRUE(world.workspace().watchingWake());
}

// The middle row is the telling one: there is an entry for the install location, but the agent
// runs from elsewhere, so its own path does not match and it writes 1. The utility, which asks
// about the install location, would get 0. The last row shows that an agent outside the install
// location still finds an entry of its own.
TEST(AgentLaunch, AsksAboutItsOwnBundleAndNotAboutTheInstallLocation)
{
    struct Row {
        const char* runsFrom;
        const char* loginItem;
        UInt8 expected;
    };
    const std::vector<Row> rows{
        {STARTUPAPP, STARTUPAPP, 0},
        {kElsewhere, STARTUPAPP, 1},
        {kElsewhere, kElsewhere, 0},
    };
    for (const Row& row : rows) {
        World world;
        world.process().setMainBundlePath(row.runsFrom);
        world.loginItems().add(row.loginItem);
        const auto device = world.usb().plug(kVendor, kProduct);
        launchAgent();
        EXPECT_EQ(valuesWrittenTo(world.usb(), device), std::vector<UInt8>{row.expected})
            << "running from " << row.runsFrom << " with a login item for " << row.loginItem;
    }
}

// A device that fails at the plug-in, the device interface or the open is left before a request is
// made, so it gets nothing. A failing write was still sent, so its 1 is recorded. No login item
// exists, which makes 1 the value throughout.
TEST(AgentLaunch, EveryDevicePresentIsWrittenInOrderWhateverTheFirstOneDoes)
{
    struct Row {
        const char* failure;
        std::function<void(DeviceScript&)> script;
        std::vector<UInt8> firstGets;
    };
    const std::vector<Row> rows{
        {"nothing", [](DeviceScript&) {}, {1}},
        {"plug-in", [](DeviceScript& s) { s.plugIn = kIOReturnNoResources; }, {}},
        {"device interface", [](DeviceScript& s) { s.deviceInterface = kIOReturnUnsupported; }, {}},
        {"open", [](DeviceScript& s) { s.open = kIOReturnExclusiveAccess; }, {}},
        {"write", [](DeviceScript& s) { s.otherRequests = kIOUSBPipeStalled; }, {1}},
    };
    for (const Row& row : rows) {
        World world;
        DeviceScript failing;
        row.script(failing);
        const auto first = world.usb().plug(kVendor, kProduct, failing);
        const auto second = world.usb().plug(kVendor, kProduct);
        launchAgent();

        EXPECT_EQ(valuesWrittenTo(world.usb(), first), row.firstGets) << "first device failing at " << row.failure;
        EXPECT_EQ(valuesWrittenTo(world.usb(), second), std::vector<UInt8>{1}) << "after a failing " << row.failure;
        ASSERT_FALSE(world.usb().requests().empty()) << row.failure;
        // The last request going to the second device shows the order, and that the walk went on
        // past the first.
        EXPECT_EQ(world.usb().requests().back().device, second) << row.failure;
        // Holds for the failing write as well, since the device is closed whatever the request
        // returned.
        EXPECT_EQ(world.usb().openConnections(), 0) << row.failure;
    }
}

// Both ways of losing arrivals: the registration is refused, or there is no port to register on.
TEST(AgentLaunch, WithoutArrivalsThereIsNoFirstPassButEveryWakeStillWritesEveryDevice)
{
    struct Row {
        const char* situation;
        std::function<void(World&)> arrange;
        long registrations;  // none is tried without a port to register on
    };
    const std::vector<Row> rows{
        {"arrival registration refused",
         [](World& w) { w.usb().failSubscriptions(platform::backend::UsbEvent::Arrival, kIOReturnNoResources); }, 1},
        {"no notification port", [](World& w) { w.usb().failNotificationPorts(true); }, 0},
    };
    for (const Row& row : rows) {
        World world;
        row.arrange(world);
        const auto present = world.usb().plug(kVendor, kProduct);
        launchAgent();
        EXPECT_EQ(testsupport::countCalls(world.log(), "IOServiceAddMatchingNotification"), row.registrations)
            << row.situation;
        // One device is there before the launch and one comes after it, so both the first pass and
        // a later arrival are shown to be missing. The wake then has to find the two of them.
        const auto arriving = world.usb().plug(kVendor, kProduct);
        world.runLoop();
        EXPECT_TRUE(world.usb().requests().empty()) << row.situation;
        EXPECT_FALSE(NSApp->isTerminated()) << row.situation;

        world.workspace().wake();
        EXPECT_EQ(valuesWrittenTo(world.usb(), present), std::vector<UInt8>{1}) << row.situation;
        EXPECT_EQ(valuesWrittenTo(world.usb(), arriving), std::vector<UInt8>{1}) << row.situation;
    }
}

TEST(AgentTeardown, ReleasesThePortThenTheIteratorEachOnlyWhenItWasObtained)
{
    struct Row {
        const char* situation;
        std::function<void(World&)> arrange;
        std::vector<std::string> released;
    };
    // Each row takes away one more thing to give back: with both obtained the port goes first and
    // then the iterator, a refused registration leaves just the port, and without a port there is
    // neither.
    const std::vector<Row> rows{
        {"registered", [](World&) {}, {"IONotificationPortDestroy", "IOObjectRelease"}},
        {"registration refused",
         [](World& w) { w.usb().failSubscriptions(platform::backend::UsbEvent::Arrival, kIOReturnNoResources); },
         {"IONotificationPortDestroy"}},
        {"no port", [](World& w) { w.usb().failNotificationPorts(true); }, {}},
    };
    for (const Row& row : rows) {
        World world;
        world.usb().plug(kVendor, kProduct);
        row.arrange(world);
        NSBundle::mainBundle();  // the platform keeps it for the process; not the delegate's to release
        const auto before = world.outstandingHandles();
        {
            DRCUtilityAppDelegate delegate;
            // Making the delegate visits the plugged device, and each visit releases its service
            // with IOObjectRelease. Clearing the log here leaves just the calls of the destructor.
            world.log().clear();
        }
        EXPECT_EQ(callNames(world.log(), {"IONotificationPortDestroy", "IOObjectRelease"}), row.released)
            << row.situation;
        if (const auto* released = firstCall(world.log(), "IOObjectRelease")) {
            // A rfind from position 0 that yields 0 means the subject begins with this text, so
            // the object released is an iterator and not a device.
            EXPECT_EQ(released->subject.rfind("io_iterator", 0), 0u) << released->subject;
        }
        EXPECT_EQ(world.outstandingHandles(), before) << row.situation;
    }
}

// The launch callback is called by hand, since no application runs here, and it is what starts the
// watching of wakes. An observer left registered would let the wake call into a destroyed
// delegate.
TEST(AgentTeardown, AWakeAfterTheDelegateHasGoneReachesNothing)
{
    World world;
    const auto device = world.usb().plug(kVendor, kProduct);
    {
        DRCUtilityAppDelegate delegate;
        delegate.applicationDidFinishLaunching(nullptr);
    }
    // Making the delegate already wrote to the device, so the test compares with this count and
    // not with zero.
    const auto written = world.usb().requestsTo(device).size();
    world.workspace().wake();
    EXPECT_EQ(world.usb().requestsTo(device).size(), written);
}

}  // namespace
