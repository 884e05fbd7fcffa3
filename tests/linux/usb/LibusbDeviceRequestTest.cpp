/*
 * Sends the DRC requests to emulated devices through the agent's and the utility's own DeviceAdded
 * and through a directly opened device, then compares what arrived on the bus and which status
 * came back. A test plugs a device in, scripts its answers if need be, and then starts the world
 * the program code runs in. In the loops the world is taken down before the device is unplugged,
 * and a fresh one is started at the end because the fixture's teardown looks into it.
 */
#include "DRCControlRequest.h"
#include "DeviceAdded.h"
#include "EmulatedUsb.h"
#include "InstallPaths.h"
#include "LinuxWorld.h"
#include "OpenedDevice.h"
#include "getDictionary.h"
#include "support/DrcWireBytes.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using emulation::Answer;
using emulation::ControlRecord;
using emulation::EmulatedUsb;
using emulation::LinuxWorld;
using emulation::OpenedDevice;

using Setup = std::array<std::uint8_t, 8>;
constexpr auto kWriteSetup = testsupport::kDrcWriteSetup;
constexpr auto kReadSetup = testsupport::kDrcReadSetup;
// Short enough that the time-out cases do not hold the run up.
constexpr std::chrono::milliseconds kTestTimeout{200};

// One pass of the agent over the devices now plugged in. A failed ASSERT here returns from this
// helper alone, so the calling test goes on to its own checks.
void agentPass()
{
    io_iterator_t iterator = 0;
    ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, getDictionary(), &iterator), 0);
    agent::DeviceAdded(nullptr, iterator);
    IOObjectRelease(iterator);
}

class LibusbDeviceRequestTest : public ::testing::Test {
protected:
    // Dereferences the world unconditionally, so a test must end with one started. The handles are
    // checked while that world still exists, and each device ever plugged in must have been let
    // go, unplugged ones included.
    void TearDown() override
    {
        EXPECT_EQ(world->outstandingHandles(), std::vector<std::string>{});
        for (const emulation::DeviceId device : plugged)
            EXPECT_TRUE(usb.released(device)) << "device " << device;
    }
    // Remembers the device for the teardown; a device plugged in through usb directly would escape
    // that check.
    emulation::DeviceId plug(const emulation::DeviceSpec& spec = {})
    {
        plugged.push_back(usb.plug(spec));
        return plugged.back();
    }
    // Replaces a world that is still there. Tests plug in first, so the device is already present
    // when the program code starts looking.
    void start() { world.emplace(kTestTimeout); }

    // Declared before the world, so the world is destroyed first and never outlives the bus it
    // uses.
    EmulatedUsb usb;
    std::vector<emulation::DeviceId> plugged;
    std::optional<LinuxWorld> world;
};

TEST_F(LibusbDeviceRequestTest, TheWriteRequestReachesTheDeviceByteForByteWithTheLoginItemsValue)
{
    // As a login item the agent writes 0, otherwise 1.
    for (const bool loginItem : {true, false}) {
        SCOPED_TRACE(loginItem ? "agent is a login item" : "agent is not a login item");
        const auto device = plug();
        start();
        if (loginItem)
            world->loginItems().add(STARTUPAPP);
        agentPass();
        const std::vector<ControlRecord> sent = usb.requests(device);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].setup, kWriteSetup);
        EXPECT_EQ(sent[0].data, std::vector<std::uint8_t>{loginItem ? std::uint8_t{0} : std::uint8_t{1}});
        EXPECT_EQ(world->outstandingHandles(), std::vector<std::string>{});
        // The world goes first, so the program code does not live to see the unplugging.
        world.reset();
        usb.unplug(device);
    }
    start();
}

TEST_F(LibusbDeviceRequestTest, TheUtilityReadsBackOnlyAfterAWriteThatFullySucceeded)
{
    // A complete write gives two records, the write and then the read; after a stall, a protocol
    // error or a short transfer the write stands alone.
    const struct {
        Answer write;
        bool readFollows;
    } cases[] = {
        {Answer::Complete, true}, {Answer::Stall, false}, {Answer::ProtocolError, false}, {Answer::Short, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(static_cast<int>(each.write));
        const auto device = plug();
        usb.script(device, {each.write});
        start();
        utility::DeviceAdded(nullptr, 0);
        const std::vector<ControlRecord> sent = usb.requests(device);
        ASSERT_EQ(sent.size(), each.readFollows ? 2u : 1u);
        EXPECT_EQ(sent[0].setup, kWriteSetup);
        if (each.readFollows) {
            EXPECT_EQ(sent[1].setup, kReadSetup);
        }
        world.reset();
        usb.unplug(device);
    }
    start();
}

TEST_F(LibusbDeviceRequestTest, EveryFailedTransferIsANonZeroStatus)
{
    const struct {
        Answer answer;
        IOReturn status;
    } cases[] = {
        {Answer::Stall, kIOUSBPipeStalled},  {Answer::ProtocolError, kIOReturnIOError},
        {Answer::Silence, kIOReturnTimeout}, {Answer::Vanish, kIOReturnNoDevice},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(static_cast<int>(each.answer));
        const auto device = plug();
        usb.script(device, {each.answer});
        start();
        {
            // The inner scope closes the device before the outstanding handles are counted.
            OpenedDevice opened;
            ASSERT_EQ(opened.openStatus(), kIOReturnSuccess);
            UInt8 drc = 1;
            IOUSBDevRequest write = drcWriteRequest(&drc);
            EXPECT_EQ(opened.request(write), each.status);
            // A failed transfer reports no bytes done, whichever way it failed.
            EXPECT_EQ(write.wLenDone, 0u);
        }
        EXPECT_EQ(world->outstandingHandles(), std::vector<std::string>{});
        world.reset();
        usb.unplug(device);
    }
    start();
}

TEST_F(LibusbDeviceRequestTest, AReadThatBringsBackLessThanAskedIsAFailure)
{
    const auto device = plug();
    usb.script(device, {Answer::Short});
    start();
    OpenedDevice opened;
    // Differs from the device's answers of 0 and 1, so a buffer left untouched can be told from
    // one that was filled.
    UInt8 answer = 0x55;
    IOUSBDevRequest read = drcReadRequest(&answer);
    EXPECT_EQ(opened.request(read), kIOReturnUnderrun);
    EXPECT_EQ(read.wLenDone, 0u);
}

TEST_F(LibusbDeviceRequestTest, AFullReadFillsTheBuffer)
{
    const auto device = plug();
    usb.setReadAnswer(device, 0x01);
    start();
    OpenedDevice opened;
    UInt8 answer = 0x55;
    IOUSBDevRequest read = drcReadRequest(&answer);
    EXPECT_EQ(opened.request(read), kIOReturnSuccess);
    EXPECT_EQ(read.wLenDone, 1u);
    EXPECT_EQ(answer, 0x01);
}

TEST_F(LibusbDeviceRequestTest, AFailureOnOneDeviceLeavesTheNextOneWritten)
{
    // Both devices are plugged in before the pass, so the agent meets the failing one and the good
    // one in the same run; each must get exactly one request, with no retry on the first.
    for (const Answer failure : {Answer::Stall, Answer::ProtocolError, Answer::Silence, Answer::Vanish}) {
        SCOPED_TRACE(static_cast<int>(failure));
        const auto first = plug();
        const auto second = plug();
        usb.script(first, {failure});
        start();
        agentPass();
        ASSERT_EQ(usb.requests(first).size(), 1u);
        ASSERT_EQ(usb.requests(second).size(), 1u);
        EXPECT_EQ(usb.requests(second)[0].setup, kWriteSetup);
        EXPECT_EQ(world->outstandingHandles(), std::vector<std::string>{});
        world.reset();
        usb.unplug(first);
        usb.unplug(second);
    }
    start();
}

}  // namespace
