// The running agent: arrivals, removals, wakes and login-item changes made by others.
#include "AgentRun.h"
#include "InstallPaths.h"
#include "support/CallNames.h"

#include <functional>
#include <string>

namespace {

using agenttest::kProduct;
using agenttest::kVendor;
using agenttest::launchAgent;
using agenttest::valuesWritten;
using agenttest::valuesWrittenTo;
using platform::sim::DeviceScript;
using platform::sim::World;
using testsupport::callNames;
using testsupport::countCalls;

// Every agent here runs from its install location.
struct Installed {
    // The agent looks for a login item under its main bundle path, so with this path an entry for
    // STARTUPAPP is its own and makes the value 0. The world is already constructed when this body
    // runs.
    Installed() { world.process().setMainBundlePath(STARTUPAPP); }
    World world;
};

// The login item is added after the launch and before the plug. A value remembered from the launch
// would be 1, so the expected 0 shows that the login items are asked at the time of the write.
TEST(AgentArrival, ADeviceArrivingLaterGetsTheValueOfThatMoment)
{
    Installed agent;
    World& world = agent.world;
    launchAgent();
    EXPECT_TRUE(world.usb().requests().empty()) << "nothing is written before a device is there";

    world.loginItems().add(STARTUPAPP);
    const auto device = world.usb().plug(kVendor, kProduct);
    world.runLoop();
    EXPECT_EQ(valuesWrittenTo(world.usb(), device), std::vector<UInt8>{0});
}

TEST(AgentArrival, UnpluggingDoesNothingAndThePluggedBackDeviceIsWrittenAgain)
{
    Installed agent;
    World& world = agent.world;
    const std::string item = world.loginItems().add(STARTUPAPP);
    const auto device = world.usb().plug(kVendor, kProduct);
    launchAgent();
    // Taken after the launch, so the port and iterator the agent holds while it runs are part of
    // the baseline.
    const auto before = world.outstandingHandles();
    // Emptied so that a single platform call made because of the unplugging would show.
    world.log().clear();

    world.usb().unplug(device);
    world.runLoop();
    EXPECT_TRUE(world.log().calls().empty());
    EXPECT_EQ(world.outstandingHandles(), before);

    // Changing the setting while the device is away tells the new write from the one at launch:
    // that one sent 0, this one must send 1.
    world.loginItems().remove(item);
    const auto back = world.usb().plug(kVendor, kProduct);
    world.runLoop();
    EXPECT_EQ(valuesWrittenTo(world.usb(), back), std::vector<UInt8>{1});
}

// The launch writes 0, the trigger after the removal 1, and the trigger after the re-adding 0. In
// the arrival row each trigger plugs in a further device, and only the new one is written, so the
// requests of the whole bus still add up to three. In the wake row the same device gets all three.
TEST(AgentLoginItem, RemovingAndReAddingTheItemFlipsTheNextWriteWithoutARestart)
{
    struct Row {
        const char* nextWrite;
        std::function<void(World&)> trigger;
    };
    const std::vector<Row> rows{
        {"arrival",
         [](World& w) {
             w.usb().plug(kVendor, kProduct);
             w.runLoop();
         }},
        {"wake", [](World& w) { w.workspace().wake(); }},
    };
    for (const Row& row : rows) {
        Installed agent;
        World& world = agent.world;
        std::string item = world.loginItems().add(STARTUPAPP);
        world.usb().plug(kVendor, kProduct);
        launchAgent();

        world.loginItems().remove(item);
        row.trigger(world);
        item = world.loginItems().add(STARTUPAPP);
        row.trigger(world);

        EXPECT_EQ(valuesWritten(world.usb().requests()), (std::vector<UInt8>{0, 1, 0})) << row.nextWrite;
        EXPECT_FALSE(NSApp->isTerminated()) << row.nextWrite;
        // One port over the whole run shows that the agent did not set itself up again to notice
        // the change.
        EXPECT_EQ(countCalls(world.log(), "IONotificationPortCreate"), 1) << row.nextWrite;
    }
}

TEST(AgentWake, AWakeWithNoDeviceReleasesItsOwnLookupAndDoesNothingElse)
{
    Installed agent;
    World& world = agent.world;
    launchAgent();
    const auto before = world.outstandingHandles();
    world.log().clear();

    world.workspace().wake();
    // Names that must not appear are watched too: a new port or registration, a device visit, or a
    // look at the login items, which is needed only when there is a device to write to.
    const std::set<std::string> watched{"IONotificationPortCreate", "IONotificationPortDestroy",
                                        "IOServiceAddMatchingNotification", "IOServiceGetMatchingServices",
                                        "IOIteratorNext", "IOCreatePlugInInterfaceForService",
                                        "LSSharedFileListCreate", "IOObjectRelease"};
    EXPECT_EQ(callNames(world.log(), watched),
              (std::vector<std::string>{"IOServiceGetMatchingServices", "IOIteratorNext", "IOObjectRelease"}));
    std::vector<std::string> subjects;
    for (const auto& call : world.log().calls())
        if (call.name == "IOIteratorNext" || call.name == "IOObjectRelease")
            subjects.push_back(call.subject);
    // Stops the test before the two subjects are indexed.
    ASSERT_EQ(subjects.size(), 2u);
    EXPECT_EQ(subjects[0], subjects[1]) << "the iterator walked is the one released";
    EXPECT_EQ(world.outstandingHandles(), before);
}

TEST(AgentWake, AFailedLookupSkipsThatWakeAndTheNextWakeTriesAgain)
{
    Installed agent;
    World& world = agent.world;
    launchAgent();
    const auto device = world.usb().plug(kVendor, kProduct);
    // The arrival's iterator is drained even though the device cannot be reached, so this arrival
    // is used up without a write. Whatever is written later must then come from a wake.
    world.usb().script(device).deviceInterface = kIOReturnNoResources;  // the arrival cannot reach it
    world.runLoop();
    world.usb().script(device).deviceInterface = kIOReturnSuccess;
    const auto before = world.outstandingHandles();

    world.usb().failLookups(kIOReturnNoResources);
    world.workspace().wake();
    EXPECT_TRUE(world.usb().requests().empty());
    EXPECT_EQ(world.outstandingHandles(), before);

    world.usb().failLookups(kIOReturnSuccess);
    world.workspace().wake();
    // No login item was added, so the value is 1. The single entry also shows that the failed wake
    // left nothing behind to be written later.
    EXPECT_EQ(valuesWrittenTo(world.usb(), device), std::vector<UInt8>{1});
}

// The wake makes its own lookup, so the arrival it overlaps is still told, and each writes afresh.
TEST(AgentWake, ADeviceReportedByAWakeAndByAnArrivalIsWrittenTwiceEachWithItsMomentsValue)
{
    Installed agent;
    World& world = agent.world;
    const std::string item = world.loginItems().add(STARTUPAPP);
    launchAgent();

    // The order makes the two values differ. The plug leaves the arrival pending until the run
    // loop turns, the wake finds the device and writes 0 while the item exists, and the arrival is
    // delivered after the removal and writes 1.
    const auto device = world.usb().plug(kVendor, kProduct);
    world.workspace().wake();
    world.loginItems().remove(item);
    world.runLoop();

    EXPECT_EQ(valuesWrittenTo(world.usb(), device), (std::vector<UInt8>{0, 1}));
}

TEST(AgentDevices, EveryPassSendsEachOpenedDeviceOneWriteAndNoRead)
{
    Installed agent;
    World& world = agent.world;
    world.loginItems().add(STARTUPAPP);
    DeviceScript answers;
    // The devices would answer a read, so the absence of one is the agent's doing. A read would
    // also fail the test inside valuesWritten, which accepts just the DRC write setup.
    answers.readAnswer = 0x5A;
    const auto atStart = world.usb().plug(kVendor, kProduct, answers);
    launchAgent();
    const auto arriving = world.usb().plug(kVendor, kProduct, answers);
    world.runLoop();
    world.workspace().wake();

    // launch + wake, arrival + wake
    EXPECT_EQ(valuesWrittenTo(world.usb(), atStart), (std::vector<UInt8>{0, 0}));
    EXPECT_EQ(valuesWrittenTo(world.usb(), arriving), (std::vector<UInt8>{0, 0}));
    // The launch opens one device, the arrival one and the wake both: 1 + 1 + 2 = 4, each matched
    // by a close.
    EXPECT_EQ(countCalls(world.log(), "USBDeviceOpen"), 4);
    EXPECT_EQ(countCalls(world.log(), "USBDeviceClose"), 4);
    EXPECT_EQ(world.usb().openConnections(), 0);
}

}  // namespace
