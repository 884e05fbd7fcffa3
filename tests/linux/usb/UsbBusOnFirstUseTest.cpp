// The window program's USB bus, made when it is first asked: libusb not started before, and no
// device lost by starting it late.
#include "EmulatedUsb.h"
#include "loop/PollEventLoop.h"
#include "usb/LibusbBus.h"
#include "usb/UsbBusOnFirstUse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using platform::backend::UsbBus;
using platform::backend::UsbBusObserver;
using platform::backend::UsbDeviceConnection;
using platform::backend::UsbDeviceIdentity;
using platform::backend::UsbDeviceKey;
using platform::backend::UsbEvent;
using platform::host::UsbBusOnFirstUse;

// Says which question reached it; `made` counts the buses made, `gone` those destroyed.
struct Counts {
    // The bus refers to these counts and its destructor still writes to them, so a Counts must be
    // declared before the bus and outlive it.
    int made = 0;
    int gone = 0;
    std::vector<std::string> asked;
};

// createPlugIn, queryDeviceInterface and open each give a different error, so a call forwarded to
// the wrong one of them shows in the answer as well as in the recorded name.
class TellingBus final : public UsbBus {
public:
    explicit TellingBus(Counts& counts) : counts_(counts) { ++counts_.made; }
    ~TellingBus() override { ++counts_.gone; }
    IOReturn presentDevices(std::vector<UsbDeviceIdentity>& devices) override
    {
        devices = {{7, 0x0D8C, 0x0103, "1-1"}};
        return tell("presentDevices", kIOReturnSuccess);
    }
    IOReturn subscribe(UsbEvent, UsbBusObserver&) override { return tell("subscribe", kIOReturnSuccess); }
    void unsubscribe(UsbBusObserver&) override { tell("unsubscribe", 0); }
    // tell is called for its record; it hands back the 0 it was given, so the answer is true.
    bool supportsNotifications() override { return tell("supportsNotifications", 0) == 0; }
    IOReturn createPlugIn(UsbDeviceKey) override { return tell("createPlugIn", kIOReturnNoResources); }
    IOReturn queryDeviceInterface(UsbDeviceKey) override { return tell("queryDeviceInterface", kIOReturnUnsupported); }
    IOReturn open(UsbDeviceKey, std::unique_ptr<UsbDeviceConnection>&) override { return tell("open", kIOReturnExclusiveAccess); }

private:
    IOReturn tell(const char* question, IOReturn answer)
    {
        counts_.asked.push_back(question);
        return answer;
    }
    Counts& counts_;
};

struct NoObserver final : UsbBusObserver {
    void usbDeviceEvent(UsbEvent, const UsbDeviceIdentity&) override {}
};

TEST(UsbBusOnFirstUseTest, EveryQuestionMakesTheBusOnceAndGetsItsAnswer)
{
    NoObserver observer;
    struct Question {
        const char* name;
        std::function<IOReturn(UsbBus&)> ask;
        IOReturn answer;
    };
    const std::vector<Question> questions{
        {"presentDevices", [](UsbBus& bus) {
             std::vector<UsbDeviceIdentity> devices;
             const IOReturn status = bus.presentDevices(devices);
             // The status alone would not show that the list came through, so a missing or
             // different device is turned into an error that fails the comparison.
             return devices.size() == 1 && devices[0].key == 7 ? status : kIOReturnError;
         }, kIOReturnSuccess},
        {"subscribe", [&](UsbBus& bus) { return bus.subscribe(UsbEvent::Arrival, observer); }, kIOReturnSuccess},
        {"supportsNotifications", [](UsbBus& bus) { return bus.supportsNotifications() ? kIOReturnSuccess : kIOReturnError; },
         kIOReturnSuccess},
        {"createPlugIn", [](UsbBus& bus) { return bus.createPlugIn(7); }, kIOReturnNoResources},
        {"queryDeviceInterface", [](UsbBus& bus) { return bus.queryDeviceInterface(7); }, kIOReturnUnsupported},
        {"open", [](UsbBus& bus) {
             std::unique_ptr<UsbDeviceConnection> connection;
             return bus.open(7, connection);
         }, kIOReturnExclusiveAccess},
    };
    for (const Question& question : questions) {
        // Fresh for each question, so that each one in turn is the first to be asked and has to
        // make the bus itself.
        Counts counts;
        {
            UsbBusOnFirstUse bus([&] { return std::make_unique<TellingBus>(counts); });
            EXPECT_EQ(counts.made, 0) << question.name << ": made before anything was asked";
            EXPECT_FALSE(bus.made());
            EXPECT_EQ(question.ask(bus), question.answer) << question.name;
            EXPECT_EQ(question.ask(bus), question.answer) << question.name << ", asked again";
            EXPECT_EQ(counts.made, 1) << question.name;
            EXPECT_TRUE(bus.made());
            // Both askings reached the bus, and nothing else did: the second answer is not a
            // remembered one, and making the bus asks it nothing of its own.
            EXPECT_EQ(counts.asked, std::vector<std::string>(2, question.name));
        }
        EXPECT_EQ(counts.gone, 1) << question.name << ": the bus goes with its holder";
    }
}

TEST(UsbBusOnFirstUseTest, UnsubscribingBeforeAnyQuestionStartsNothing)
{
    Counts counts;
    NoObserver observer;
    {
        UsbBusOnFirstUse bus([&] { return std::make_unique<TellingBus>(counts); });
        // Before the bus exists there can be no subscription to end, so this call must neither
        // make the bus nor be kept for later.
        bus.unsubscribe(observer);
        EXPECT_EQ(counts.made, 0);
        ASSERT_EQ(bus.subscribe(UsbEvent::Departure, observer), kIOReturnSuccess);
        bus.unsubscribe(observer);
        // Two entries for three calls: the early unsubscribe was not replayed when subscribe made
        // the bus, while the one after it was passed on.
        EXPECT_EQ(counts.asked, (std::vector<std::string>{"subscribe", "unsubscribe"}));
    }
    // Compared after the holder's scope has ended, when the one bus that subscribe made must be
    // destroyed too.
    EXPECT_EQ(counts.made, counts.gone);
}

// libusb started late still takes in what was plugged in before it, as one started at once does.
TEST(UsbBusOnFirstUseTest, ADevicePluggedInBeforeTheFirstQuestionIsInItsAnswer)
{
    emulation::EmulatedUsb usb;
    usb.plug();
    // Declared before the holder, whose function refers to it and runs only at the first question;
    // the loop must still be there then and until the bus is gone.
    platform::host::PollEventLoop loop;
    // Only stores the function. One device is plugged in before this line and two after it, all
    // three before LibusbBus is constructed inside presentDevices.
    UsbBusOnFirstUse bus([&] { return std::make_unique<platform::host::LibusbBus>(loop); });
    // Another product, which the count below must leave out: three devices are plugged in and two
    // match.
    usb.plug({.vendorId = 0x0D8C, .productId = 0x0104});
    usb.plug();

    std::vector<UsbDeviceIdentity> devices;
    ASSERT_EQ(bus.presentDevices(devices), kIOReturnSuccess);
    // Two alike must both be listed, so devices with the same vendor and product may not be merged
    // into one. Counting the matches, not the whole list, leaves room for whatever else the bus
    // reports.
    EXPECT_EQ(std::count_if(devices.begin(), devices.end(),
                            [](const UsbDeviceIdentity& each) { return each.vendorId == 0x0D8C && each.productId == 0x0103; }),
              2);
    EXPECT_TRUE(bus.supportsNotifications());
}

}  // namespace
