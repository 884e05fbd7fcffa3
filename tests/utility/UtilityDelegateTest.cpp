// The delegate itself: what the main interface connects, the status display, and the teardown.
#include "UtilityScene.h"

#include "DeviceRemoved.h"

#include <memory>

namespace {

using namespace utilitytest;
using platform::backend::UsbEvent;
using testsupport::callNames;

TEST(UtilityInterface, ShowsOneWindowWithTwoRadioCellsWiredToTheDelegate)
{
    Scene scene;
    scene.launch();

    ASSERT_NE(scene.delegate(), nullptr);
    ASSERT_EQ(scene.world.ui().windows().size(), 1u);
    ASSERT_NE(scene.delegate()->window(), nullptr);
    EXPECT_TRUE(scene.delegate()->window()->isVisible());
    // Comparing addresses shows that the matrix sits in the one window the world knows, not in
    // another that merely looks the same.
    EXPECT_EQ(&scene.matrix().window(), scene.world.ui().windows()[0]);
    EXPECT_EQ(scene.matrix().spec().rows, 1);
    EXPECT_EQ(scene.matrix().spec().columns, 2);
    EXPECT_TRUE(scene.delegate()->applicationShouldTerminateAfterLastWindowClosed(NSApp));
}

TEST(UtilityDelegate, DisplayStatusSelectsADRCValueAndDisablesForAnyOtherKeepingTheSelection)
{
    struct Row {
        UInt8 status;
        MatrixState from;
        MatrixState to;
    };
    // Only 0 and 1 select a cell, and both also enable the matrix. Any other status disables it
    // and leaves the selection alone, even when there is none: 0xFE from {true, -1} ends at
    // {false, -1}.
    const std::vector<Row> rows{
        {0, {false, 1}, {true, 0}},   {1, {false, 0}, {true, 1}},   {1, {true, -1}, {true, 1}},
        {2, {true, 1}, {false, 1}},   {0x80, {true, 0}, {false, 0}}, {kDeviceGoneStatus, {true, 1}, {false, 1}},
        {0xFE, {true, -1}, {false, -1}},
    };
    for (const Row& row : rows) {
        Scene scene;
        scene.launch();
        // A column of -1 means that no cell is selected. It is not a position selectCell could
        // take, so it is set up by clearing.
        if (row.from.column < 0)
            scene.matrix().clearSelection();
        else
            scene.matrix().selectCell(0, static_cast<int>(row.from.column));
        scene.matrix().setEnabled(row.from.enabled);

        scene.delegate()->displayStatus(row.status);
        // Braces turn the UInt8 into an int, since a stream would print the byte as a character.
        EXPECT_EQ(scene.matrixState(), row.to) << "status " << int{row.status} << " from " << row.from;
    }
}

// The delegate made by hand, so that its end can be watched while the world goes on.
TEST(UtilityDelegate, TeardownDestroysThePortFirstThenReleasesEachIteratorThatWasSet)
{
    struct Row {
        const char* registrations;
        std::vector<UsbEvent> failing;
        std::size_t iterators;
    };
    // The counts say how many iterators are left to release. With both registrations refused the
    // teardown is the port alone, so an iterator that was not set must not be released.
    const std::vector<Row> rows{
        {"both made", {}, 2},
        {"first match failed", {UsbEvent::Arrival}, 1},
        {"terminate failed", {UsbEvent::Departure}, 1},
        {"both failed", {UsbEvent::Arrival, UsbEvent::Departure}, 0},
    };
    for (const Row& row : rows) {
        World world;
        for (const UsbEvent event : row.failing)
            world.usb().failSubscriptions(event, kIOReturnNoResources);
        world.usb().plug(kVendor, kProduct);
        NSWindow window("test", 100, 100);
        // The delegate is given a pointer to this matrix, so window and matrix are declared first
        // and outlive it.
        NSMatrix matrix(&window, 1, 2, {"0", "1"});
        auto delegate = std::make_unique<DRCUtilityAppDelegate>();
        delegate->setMatrixDRC(&matrix);
        // The launch step is called directly, without NSApplicationMain, and with a null
        // notification, so it must not rely on that argument.
        delegate->applicationDidFinishLaunching(nullptr);

        // Each first pass ends on its own iterator, first match before terminate.
        std::vector<std::string> iterators;
        for (const auto& call : world.log().calls())
            if (call.name == "IOIteratorNext" && call.detail == "end")
                iterators.push_back(call.subject);
        ASSERT_EQ(iterators.size(), row.iterators) << row.registrations;

        // Clearing here keeps releases made during the first passes from being counted as part of
        // the teardown.
        world.log().clear();
        delegate.reset();
        std::vector<std::string> teardown;
        for (const auto& call : world.log().calls())
            if (call.name == "IONotificationPortDestroy")
                teardown.push_back(call.name);
            else if (call.name == "IOObjectRelease")
                teardown.push_back(call.name + " " + call.subject);
        // The port has to go first so that it can deliver no further notification while the
        // iterators are being released. They follow in the order in which they were registered.
        std::vector<std::string> expected{"IONotificationPortDestroy"};
        for (const std::string& iterator : iterators)
            expected.push_back("IOObjectRelease " + iterator);
        EXPECT_EQ(teardown, expected) << row.registrations;
        EXPECT_TRUE(world.outstandingHandles().empty()) << row.registrations;

        // A resume after the delegate has gone reaches nothing.
        world.log().clear();
        // A wake normally starts a new device search and sets the matrix. If the delegate were
        // still registered as an observer, this call would reach an object that has been
        // destroyed.
        world.workspace().wake();
        world.runLoop();
        EXPECT_TRUE(callNames(world.log(), {"IOServiceGetMatchingServices", "setEnabled:"}).empty())
            << row.registrations;
    }
}

TEST(UtilityDelegate, WhileRunningItHoldsOnlyThePortAndTheTwoIterators)
{
    Scene scene;
    scene.plug();
    scene.launch();
    scene.plug();
    scene.unplug(0);
    // Indexes count devices in the order they were plugged in, so 1 is the one that arrived after
    // launch. By now arrival, removal, click and wake have each had the chance to leave a handle
    // behind.
    scene.unplug(1);
    scene.world.runLoop();
    scene.click(0);
    scene.wake();

    std::vector<std::string> kinds;
    // What follows '#' tells handles of one kind apart and is cut off, so "io_iterator" appears
    // twice in the expected list.
    for (const std::string& handle : scene.world.outstandingHandles())
        kinds.push_back(handle.substr(0, handle.find('#')));
    EXPECT_EQ(kinds, (std::vector<std::string>{"IONotificationPort", "CFRunLoopSource", "io_iterator", "io_iterator"}));
}

}  // namespace
