// What the utility does as it starts: the order of its steps, the first passes, and what it shows.
#include "UtilityScene.h"

namespace {

using namespace utilitytest;
using platform::backend::UsbEvent;
using testsupport::callNames;

TEST(UtilityLaunch, WritesEveryConnectedDeviceThenShowsTheStoredSettingWhateverTheDevicesAnswer)
{
    struct Row {
        const char* situation;
        bool registered;
        std::vector<DeviceScript> connected;
        // Needs one entry for each connected device, in plug order, because the loop below indexes
        // it without a bounds check.
        std::vector<std::vector<SetupBytes>> sent;  // per device
        UInt8 drc;
    };
    DeviceScript writeStalls;
    // The results are used up in the order of the requests. One stalled entry hits the write; a
    // success followed by a stall, as for readStalls, lets the write through and hits the read.
    writeStalls.requests = {kIOUSBPipeStalled};
    DeviceScript readStalls;
    readStalls.requests = {kIOReturnSuccess, kIOUSBPipeStalled};
    DeviceScript answersTheOtherValue;
    // Used with the agent registered, where 0 is written, so the device answers with the value
    // that was not asked for.
    answersTheOtherValue.readAnswer = 0x01;
    DeviceScript cannotOpen;
    cannotOpen.open = kIOReturnExclusiveAccess;
    DeviceScript noPlugIn;
    noPlugIn.plugIn = kIOReturnNoResources;

    // Here drc is both the byte sent and the column shown: 0 with the agent registered, 1 without.
    // A stalled write ends that device's exchange, so no read follows it. A device that cannot be
    // opened gets no request, but the one after it is still served, and none of these failures
    // changes what the matrix shows.
    const std::vector<Row> rows{
        {"nothing connected, agent not registered", false, {}, {}, 1},
        {"nothing connected, agent registered", true, {}, {}, 0},
        {"one connected", false, {{}}, {{kWriteSetup, kReadSetup}}, 1},
        {"two connected, agent registered", true, {{}, {}}, {{kWriteSetup, kReadSetup}, {kWriteSetup, kReadSetup}}, 0},
        {"the device reads back the other value", true, {answersTheOtherValue}, {{kWriteSetup, kReadSetup}}, 0},
        {"the write stalls", true, {writeStalls}, {{kWriteSetup}}, 0},
        {"the read stalls", false, {readStalls}, {{kWriteSetup, kReadSetup}}, 1},
        {"a device cannot be opened", true, {cannotOpen, {}}, {{}, {kWriteSetup, kReadSetup}}, 0},
        {"a device gives no plug-in", false, {noPlugIn}, {{}}, 1},
    };
    for (const Row& row : rows) {
        Scene scene;
        if (row.registered)
            scene.registerAgent();
        for (const DeviceScript& script : row.connected)
            scene.plug(script);
        scene.launch();

        for (std::size_t device = 0; device < scene.devices.size(); ++device) {
            std::vector<SetupBytes> sent;
            for (const auto& request : scene.world.usb().requestsTo(scene.devices[device])) {
                sent.push_back(request.setup);
                // Only the data of the write is compared, since that of the read is the device's
                // answer and not what the utility chose.
                if (request.setup == kWriteSetup) {
                    EXPECT_EQ(request.data, std::vector<UInt8>{row.drc}) << row.situation;
                }
            }
            EXPECT_EQ(sent, row.sent[device]) << row.situation << ", device " << device;
        }
        EXPECT_EQ(scene.matrixState(), (MatrixState{true, row.drc})) << row.situation;
        // Each connection opened on the way has to be closed again, also after a stalled request.
        EXPECT_EQ(scene.world.usb().openConnections(), 0) << row.situation;
    }
}

TEST(UtilityLaunch, ObservesWakeThenAttachesThePortThenRegistersArrivalAndRemovalEachWithItsFirstPass)
{
    Scene scene;
    scene.launch();

    // The list serves twice, as the expected order and, turned into a set, as the filter on the
    // log. The set drops the repeated names, while the list still demands two registrations and
    // two iterator calls. Nothing is connected, so a single IOIteratorNext ends each pass, and the
    // matrix is set after the first one even without a device.
    const std::vector<std::string> expected{
        "addObserver:selector:name:object:",
        "IONotificationPortCreate",
        "CFRunLoopAddSource",
        "IOServiceAddMatchingNotification",  // first match
        "IOIteratorNext",                    // its first pass drains it
        "setEnabled:",
        "selectCellAtRow:column:",
        "IOServiceAddMatchingNotification",  // terminate
        "IOIteratorNext",                    // its first pass drains it
    };
    EXPECT_EQ(callNames(scene.world.log(), {expected.begin(), expected.end()}), expected);

    std::vector<std::string> details;
    // For the observer the interesting part is the subject, the name of the notification; for the
    // run loop source and the registrations it is the detail, the mode or the kind of event.
    for (const auto& call : scene.world.log().calls())
        if (call.name == "addObserver:selector:name:object:" || call.name == "CFRunLoopAddSource" ||
            call.name == "IOServiceAddMatchingNotification")
            details.push_back(call.name == "addObserver:selector:name:object:" ? call.subject : call.detail);
    EXPECT_EQ(details, (std::vector<std::string>{NSWorkspaceDidWakeNotification, "kCFRunLoopDefaultMode",
                                                 kIOFirstMatchNotification, kIOTerminatedNotification}));
}

// Each registration's own result decides its own first pass; the other goes on as usual.
TEST(UtilityLaunch, AFailedRegistrationLosesOnlyItsOwnKindOfEvent)
{
    // The steps of a row run one after another on the same scene. Writes are counted afresh for
    // each step, but the matrix and the devices carry over from the step before.
    struct Step {
        const char* what;
        std::function<void(Scene&)> act;
        Writes writes;
        MatrixState matrix;
    };
    struct Row {
        const char* failing;
        std::function<void(platform::sim::SimUsbBus&)> fault;
        std::vector<Step> steps;
    };
    // The event is captured by copy, because the returned function is called long after refuse has
    // returned.
    const auto refuse = [](UsbEvent event) {
        return [event](platform::sim::SimUsbBus& usb) { usb.failSubscriptions(event, kIOReturnNoResources); };
    };
    const auto launch = [](Scene& scene) { scene.launch(); };
    const auto plug = [](Scene& scene) { scene.plug(); };
    const auto unplugFirst = [](Scene& scene) { scene.unplug(0); };
    const auto wake = [](Scene& scene) { scene.wake(); };

    // Without first match, launch neither writes nor touches the matrix, but a wake does its own
    // search and writes 0 to both devices, and a removal still disables. Without terminate only
    // the disabling is lost: after the unplug the matrix stays {true, 0}. Without a port neither
    // kind of event arrives, and the wake, which does not come through the port, is all that still
    // works.
    const std::vector<Row> rows{
        {"first match",
         refuse(UsbEvent::Arrival),
         {
             {"launch", launch, {{}}, kAsTheInterfaceMadeIt},
             {"a second device arrives", plug, {{}, {}}, kAsTheInterfaceMadeIt},
             {"wake", wake, {{0}, {0}}, {true, 0}},
             {"unplug", unplugFirst, {{}, {}}, {false, 0}},
         }},
        {"terminate",
         refuse(UsbEvent::Departure),
         {
             {"launch", launch, {{0}}, {true, 0}},
             {"unplug", unplugFirst, {{}}, {true, 0}},
             {"another device arrives", plug, {{}, {0}}, {true, 0}},
             {"wake", wake, {{}, {0}}, {true, 0}},
         }},
        {"notification port",
         [](platform::sim::SimUsbBus& usb) { usb.failNotificationPorts(true); },
         {
             {"launch", launch, {{}}, kAsTheInterfaceMadeIt},
             {"a second device arrives", plug, {{}, {}}, kAsTheInterfaceMadeIt},
             {"wake", wake, {{0}, {0}}, {true, 0}},
             {"unplug", unplugFirst, {{}, {}}, {true, 0}},
         }},
    };
    for (const Row& row : rows) {
        Scene scene;
        // The fault has to be set before the first step, because the port and both registrations
        // are made during launch.
        row.fault(scene.world.usb());
        // The agent is registered in each row, so the stored setting is 0 throughout and a write
        // of 1 in any step would be an error.
        scene.registerAgent();
        scene.plug();
        for (const Step& step : row.steps) {
            scene.mark();
            step.act(scene);
            // The loop runs even after a step that expects no event, so that a notification
            // arriving against expectation would show up in the checks.
            scene.world.runLoop();
            EXPECT_EQ(scene.writesSinceMark(), step.writes) << row.failing << " failing, " << step.what;
            EXPECT_EQ(scene.matrixState(), step.matrix) << row.failing << " failing, " << step.what;
        }
    }
}

}  // namespace
