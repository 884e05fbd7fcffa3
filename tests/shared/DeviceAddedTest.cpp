/*
 * Runs the utility's and the agent's DeviceAdded against simulated USB devices and login items,
 * and checks the traffic they cause. Each test arranges a World, plugs in devices, makes a pass,
 * and then reads the recorded requests, call log and open handles. The login items decide the byte
 * written to a device: 0 when the agent is registered, 1 when it is not. The utility also reads
 * back after a successful write and reports to a display handed over as the refCon, while the
 * agent does neither. Callers that obtain an iterator release it themselves before handles are
 * counted.
 */
#include "DeviceAdded.h"

#include "DRCStatusDisplay.h"
#include "InstallPaths.h"
#include "getDictionary.h"
#include "support/CallNames.h"
#include "support/DrcWireBytes.h"

#include <gtest/gtest.h>
#include <sim/World.h>

#include <functional>

namespace {

using platform::sim::DeviceScript;
using platform::sim::SimLoginItems;
using platform::sim::World;
using testsupport::callNames;
using testsupport::countCalls;

using SetupBytes = std::array<UInt8, 8>;
constexpr auto kWriteSetup = testsupport::kDrcWriteSetup;
constexpr auto kReadSetup = testsupport::kDrcReadSetup;
constexpr std::uint16_t kVendor = 0x0D8C;
constexpr std::uint16_t kProduct = 0x0103;

// The calls that make up a visit to one device. Filtering the log by this set drops registry
// queries and lookups, so the order of acquiring and releasing can be compared directly.
const std::set<std::string> kVisitCalls{"IOCreatePlugInInterfaceForService", "QueryInterface", "USBDeviceOpen",
                                        "DeviceRequest", "USBDeviceClose", "Release", "IODestroyPlugInInterface",
                                        "IOObjectRelease"};

// Stands in for the window: it keeps each status in order, so a test sees both the value shown and
// how often it was shown.
struct RecordingDisplay final : DRCStatusDisplay {
    void displayStatus(UInt8 status) override { shown.push_back(status); }
    std::vector<UInt8> shown;
};

enum class Variant { Utility, Agent };

std::string nameOf(Variant variant)
{
    return variant == Variant::Utility ? "utility" : "agent";
}

// Gives each test its own World, with the main bundle path set to the installed agent, since the
// agent's registry query asks about the bundle it runs from.
class DeviceAddedTest : public ::testing::Test {
protected:
    DeviceAddedTest() { world.process().setMainBundlePath(STARTUPAPP); }

    // One pass of the variant over the devices present now, as its notification would make it.
    void pass(Variant variant, void* refCon = nullptr)
    {
        // The iterator is obtained and released here, so DeviceAdded is only lent it. A failed
        // lookup ends the pass before either variant is called.
        io_iterator_t iterator = 0;
        ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, getDictionary(), &iterator), 0);
        if (variant == Variant::Utility)
            utility::DeviceAdded(refCon, iterator);
        else
            agent::DeviceAdded(refCon, iterator);
        IOObjectRelease(iterator);
    }

    // Must stay declared before usb and loginItems, which are references into it and are bound in
    // declaration order.
    World world;
    platform::sim::SimUsbBus& usb = world.usb();
    SimLoginItems& loginItems = world.loginItems();
};

TEST(DeviceAdded, WritesTheDRCValueOfTheLoginItemStateWithTheExactSetupBytes)
{
    // An entry that exists but cannot be resolved counts as no registration, so its row expects 1
    // just like the empty list.
    struct Row {
        const char* state;
        std::function<void(SimLoginItems&)> arrange;
        UInt8 expected;
    };
    const std::vector<Row> rows{
        {"agent registered", [](SimLoginItems& items) { items.add(STARTUPAPP); }, 0},
        {"no login items", [](SimLoginItems&) {}, 1},
        {"agent entry unresolvable",
         [](SimLoginItems& items) { items.add(STARTUPAPP, SimLoginItems::Resolves::Fails); }, 1},
    };
    for (const Variant variant : {Variant::Utility, Variant::Agent})
        for (const Row& row : rows) {
            // A new World for each combination keeps requests and login items of one row out of
            // the next.
            World fresh;
            fresh.process().setMainBundlePath(STARTUPAPP);
            row.arrange(fresh.loginItems());
            fresh.usb().plug(kVendor, kProduct);
            io_iterator_t iterator = 0;
            IOServiceGetMatchingServices(kIOMasterPortDefault, getDictionary(), &iterator);
            variant == Variant::Utility ? utility::DeviceAdded(nullptr, iterator) : agent::DeviceAdded(nullptr, iterator);
            IOObjectRelease(iterator);

            // Only the first request is examined, because the utility follows its write with a
            // read while the agent stops after the write.
            const auto& sent = fresh.usb().requests();
            ASSERT_FALSE(sent.empty()) << nameOf(variant) << ", " << row.state;
            EXPECT_EQ(sent[0].setup, kWriteSetup) << nameOf(variant) << ", " << row.state;
            EXPECT_EQ(sent[0].data, std::vector<UInt8>{row.expected}) << nameOf(variant) << ", " << row.state;
        }
}

TEST(DeviceAdded, OnlyTheUtilityReadsBackAndOnlyAfterASuccessfulWrite)
{
    struct Row {
        Variant variant;
        IOReturn writeStatus;
        std::vector<SetupBytes> expected;
    };
    // The read-back setup is expected in a single row: the utility with a successful write. A
    // stalled write must leave one request for either variant, with no retry and no read.
    const std::vector<Row> rows{
        {Variant::Utility, kIOReturnSuccess, {kWriteSetup, kReadSetup}},
        {Variant::Utility, kIOUSBPipeStalled, {kWriteSetup}},
        {Variant::Agent, kIOReturnSuccess, {kWriteSetup}},
        {Variant::Agent, kIOUSBPipeStalled, {kWriteSetup}},
    };
    for (const Row& row : rows) {
        World fresh;
        DeviceScript script;
        // Scripted results are used up in order, so this one entry settles the write and leaves
        // the read to its default.
        script.requests = {row.writeStatus};
        script.readAnswer = 0x5A;
        fresh.usb().plug(kVendor, kProduct, script);
        io_iterator_t iterator = 0;
        IOServiceGetMatchingServices(kIOMasterPortDefault, getDictionary(), &iterator);
        row.variant == Variant::Utility ? utility::DeviceAdded(nullptr, iterator) : agent::DeviceAdded(nullptr, iterator);
        IOObjectRelease(iterator);

        std::vector<SetupBytes> sent;
        for (const auto& request : fresh.usb().requests())
            sent.push_back(request.setup);
        EXPECT_EQ(sent, row.expected) << nameOf(row.variant) << " with write status " << row.writeStatus;
        // The device was opened in every row, so it must be closed exactly once even where the
        // write stalled.
        EXPECT_EQ(countCalls(fresh.log(), "USBDeviceClose"), 1) << nameOf(row.variant);
        EXPECT_EQ(fresh.usb().openConnections(), 0);
    }
}

TEST(DeviceAdded, AFailingDeviceReleasesWhatItObtainedInReverseOrderAndTheWalkGoesOn)
{
    struct Row {
        const char* failure;
        std::function<void(DeviceScript&)> script;
        std::vector<std::string> firstVisit;
    };
    // A complete visit by the utility. The first DeviceRequest is the write and the second the
    // read; after them everything obtained is given back, last obtained first.
    const std::vector<std::string> full{"IOCreatePlugInInterfaceForService",
                                        "QueryInterface",
                                        "USBDeviceOpen",
                                        "DeviceRequest",
                                        "DeviceRequest",
                                        "USBDeviceClose",
                                        "Release",
                                        "IODestroyPlugInInterface",
                                        "IOObjectRelease"};
    // Each list runs up to the failing call and then releases only what had been obtained. When
    // opening fails, for example, USBDeviceClose is absent but Release, IODestroyPlugInInterface
    // and IOObjectRelease still follow. A failing read or close changes nothing in the sequence,
    // so both rows expect the full list.
    const std::vector<Row> rows{
        {"plug-in", [](DeviceScript& s) { s.plugIn = kIOReturnNoResources; }, {"IOCreatePlugInInterfaceForService", "IOObjectRelease"}},
        {"device interface",
         [](DeviceScript& s) { s.deviceInterface = kIOReturnUnsupported; },
         {"IOCreatePlugInInterfaceForService", "QueryInterface", "IODestroyPlugInInterface", "IOObjectRelease"}},
        {"open",
         [](DeviceScript& s) { s.open = kIOReturnExclusiveAccess; },
         {"IOCreatePlugInInterfaceForService", "QueryInterface", "USBDeviceOpen", "Release", "IODestroyPlugInInterface",
          "IOObjectRelease"}},
        {"write",
         [](DeviceScript& s) { s.requests = {kIOReturnTimeout}; },
         {"IOCreatePlugInInterfaceForService", "QueryInterface", "USBDeviceOpen", "DeviceRequest", "USBDeviceClose",
          "Release", "IODestroyPlugInInterface", "IOObjectRelease"}},
        {"read", [](DeviceScript& s) { s.requests = {kIOReturnSuccess, kIOUSBPipeStalled}; }, full},
        {"close", [](DeviceScript& s) { s.close = kIOReturnNotOpen; }, full},
    };
    for (const Row& row : rows) {
        World fresh;
        fresh.loginItems().add(STARTUPAPP);
        DeviceScript failing;
        row.script(failing);
        fresh.usb().plug(kVendor, kProduct, failing);
        // Plugged in second so that the walk reaches it after the failing device; the comparison
        // below relies on that order.
        const auto healthy = fresh.usb().plug(kVendor, kProduct);
        io_iterator_t iterator = 0;
        IOServiceGetMatchingServices(kIOMasterPortDefault, getDictionary(), &iterator);
        // Drops what the setup logged, so that only calls made during the walk are compared.
        fresh.log().clear();
        utility::DeviceAdded(nullptr, iterator);

        const auto visits = callNames(fresh.log(), kVisitCalls);
        // Stops here if the log is too short, since slicing past the end of the vector would be
        // undefined behaviour.
        ASSERT_GE(visits.size(), row.firstVisit.size()) << row.failure;
        EXPECT_EQ(std::vector<std::string>(visits.begin(), visits.begin() + static_cast<long>(row.firstVisit.size())),
                  row.firstVisit)
            << row.failure;
        // Everything after the first visit has to equal one full visit. This shows that the walk
        // went on, and also that no late or repeated release for the first device slipped in.
        EXPECT_EQ(std::vector<std::string>(visits.begin() + static_cast<long>(row.firstVisit.size()), visits.end()), full)
            << "second device after a failing " << row.failure;
        // The healthy device gets its write and its read. The written byte is 0 because the agent
        // was registered at the top of the loop.
        const auto second = fresh.usb().requestsTo(healthy);
        ASSERT_EQ(second.size(), 2u) << row.failure;
        EXPECT_EQ(second[0].data, std::vector<UInt8>{0}) << row.failure;

        // The test's own iterator has to go first, or it would be counted among the outstanding
        // handles.
        IOObjectRelease(iterator);
        EXPECT_TRUE(fresh.outstandingHandles().empty()) << row.failure;
        EXPECT_EQ(fresh.usb().openConnections(), 0) << row.failure;
    }
}

TEST_F(DeviceAddedTest, TheAgentWritesOnceAndExaminesNothingEvenWhenTheWriteFails)
{
    // The first device stalls its request, which must neither cause a second one nor keep the
    // agent from the next device.
    DeviceScript stalls;
    stalls.otherRequests = kIOUSBPipeStalled;
    const auto first = usb.plug(kVendor, kProduct, stalls);
    const auto second = usb.plug(kVendor, kProduct);
    RecordingDisplay display;
    // The display is passed only to show that the agent leaves its refCon unused.
    pass(Variant::Agent, &display);

    EXPECT_EQ(usb.requestsTo(first).size(), 1u);
    EXPECT_EQ(usb.requestsTo(second).size(), 1u);
    EXPECT_EQ(countCalls(world.log(), "USBDeviceClose"), 2);
    EXPECT_TRUE(display.shown.empty()) << "the agent has nothing to display";
}

// Each decoy differs from the real device in one number only, the first in its product and the
// second in its vendor, so a match on half the pair would be noticed. The two expected requests
// are the write and the read for the real device.
TEST_F(DeviceAddedTest, MatchesOnlyTheQLXMV26)
{
    usb.plug(0x0D8C, 0x0104);
    usb.plug(0x0D8D, 0x0103);
    const auto qlx = usb.plug(kVendor, kProduct);
    utility::DeviceAdded(nullptr, 0);

    ASSERT_EQ(usb.requests().size(), 2u);
    for (const auto& request : usb.requests())
        EXPECT_EQ(request.device, qlx);
}

TEST_F(DeviceAddedTest, TheUtilityLooksDevicesUpItselfAndReleasesThatLookup)
{
    usb.plug(kVendor, kProduct);
    usb.plug(kVendor, kProduct);
    // Passing 0 as iterator leaves the utility nothing to walk but its own lookup. Two devices
    // with a write and a read each give the 4 requests, all from a single lookup, and the empty
    // handle list shows that its result was released.
    utility::DeviceAdded(nullptr, 0);

    EXPECT_EQ(usb.requests().size(), 4u);
    EXPECT_EQ(countCalls(world.log(), "IOServiceGetMatchingServices"), 1);
    EXPECT_TRUE(world.outstandingHandles().empty());
}

// The device's answer is always scripted to contradict the registry: it reads back 1 where the
// agent is registered and 0 where it is not. A display fed from the device would therefore show
// the wrong value in the rows that reach one.
TEST(DeviceAdded, AfterTheWalkTheUtilityShowsAFreshRegistryAnswerWhateverTheDevicesDid)
{
    struct Row {
        const char* situation;
        bool registered;
        bool devicePresent;
        bool lookupFails;
        UInt8 shown;
    };
    const std::vector<Row> rows{
        {"registered, device read back 1", true, true, false, 0},
        {"not registered, device read back 0", false, true, false, 1},
        {"registered, no device", true, false, false, 0},
        {"not registered, lookup fails", false, true, true, 1},
    };
    for (const Row& row : rows) {
        World fresh;
        if (row.registered)
            fresh.loginItems().add(STARTUPAPP);
        DeviceScript script;
        script.readAnswer = row.registered ? 1 : 0;
        if (row.devicePresent)
            fresh.usb().plug(kVendor, kProduct, script);
        if (row.lookupFails)
            fresh.usb().failLookups(kIOReturnNoResources);
        RecordingDisplay display;
        utility::DeviceAdded(&display, 0);

        EXPECT_EQ(display.shown, std::vector<UInt8>{row.shown}) << row.situation;
        // With the lookup failing, the plugged device is never contacted, yet the status is still
        // shown.
        if (row.lookupFails) {
            EXPECT_TRUE(fresh.usb().requests().empty()) << row.situation;
        }
        EXPECT_TRUE(fresh.outstandingHandles().empty()) << row.situation;
    }
}

// With no display to inspect, the number of list creations reveals whether a status query was
// made: a second one would mean the utility asked on behalf of a display that is not there.
TEST_F(DeviceAddedTest, WithoutARefConTheUtilityShowsNothing)
{
    loginItems.add(STARTUPAPP);
    usb.plug(kVendor, kProduct);
    utility::DeviceAdded(nullptr, 0);
    // One query for the device, none for a display.
    EXPECT_EQ(countCalls(world.log(), "LSSharedFileListCreate"), 1);
}

TEST_F(DeviceAddedTest, AWakeWithTwoDevicesAsksTheRegistryThreeTimes)
{
    loginItems.add(STARTUPAPP);
    usb.plug(kVendor, kProduct);
    usb.plug(kVendor, kProduct);
    RecordingDisplay display;
    utility::DeviceAdded(&display, 0);

    // One query for each of the two devices before its write, plus one after the walk for the
    // display. The display itself is updated once per pass, not once per device.
    EXPECT_EQ(countCalls(world.log(), "LSSharedFileListCreate"), 3);
    EXPECT_EQ(display.shown, std::vector<UInt8>{0});
}

}  // namespace
