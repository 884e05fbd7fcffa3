// How the running utility follows plugging, unplugging, resume and its window closing.
#include "UtilityScene.h"

namespace {

using namespace utilitytest;

TEST(UtilityEvents, ArrivalAndWakeWriteAndShowTheStoredSettingWhileRemovalOnlyDisables)
{
    struct Row {
        const char* event;
        bool registered;
        int connectedAtLaunch;
        std::function<void(Scene&)> act;
        // One inner list per device plugged in so far, including those unplugged again; an empty
        // one means no write since the mark.
        Writes writes;
        MatrixState matrix;
        bool readsLoginItems;
    };
    // An arrival writes only to the new device, so {{}, {0}} leaves the first one alone.
    // Unplugging one of two disables the matrix although the other is still connected. A wake
    // writes to each connected device and enables the matrix even when there is none.
    const std::vector<Row> rows{
        {"a device is plugged in", true, 1, [](Scene& s) { s.plug(); }, {{}, {0}}, {true, 0}, true},
        {"a device is plugged in, agent not registered", false, 0, [](Scene& s) { s.plug(); }, {{1}}, {true, 1}, true},
        {"the device is unplugged", true, 1, [](Scene& s) { s.unplug(0); }, {{}}, {false, 0}, false},
        {"one of two is unplugged", false, 2, [](Scene& s) { s.unplug(1); }, {{}, {}}, {false, 1}, false},
        {"unplugged and plugged in again",
         true,
         1,
         [](Scene& s) {
             s.unplug(0);
             // Running the loop here lets the removal be handled before the next device arrives,
             // so the two events come one after the other.
             s.world.runLoop();
             s.plug();
         },
         {{}, {0}},
         {true, 0},
         true},
        {"unplugged, plugged in again and unplugged again",
         false,
         1,
         [](Scene& s) {
             s.unplug(0);
             s.world.runLoop();
             s.plug();
             s.world.runLoop();
             // The device that came back is a new entry with index 1; index 0 still stands for the
             // first one.
             s.unplug(1);
         },
         {{}, {1}},
         {false, 1},
         true},
        {"the system wakes", true, 2, [](Scene& s) { s.wake(); }, {{0}, {0}}, {true, 0}, true},
        {"the system wakes with nothing connected", false, 0, [](Scene& s) { s.wake(); }, {}, {true, 1}, true},
        {"the system wakes after an unplug",
         true,
         1,
         [](Scene& s) {
             s.unplug(0);
             s.world.runLoop();
             // Waking enables the matrix again although the only device is gone. That device keeps
             // its empty list in the expected writes.
             s.wake();
         },
         {{}},
         {true, 0},
         true},
        {"the system wakes after the agent was registered from outside",
         false,
         1,
         [](Scene& s) {
             // The agent is registered after launch, which wrote 1, so the 0 expected here shows
             // that a wake reads the login items afresh and does not reuse the earlier answer.
             s.registerAgent();
             s.wake();
         },
         {{0}},
         {true, 0},
         true},
    };
    for (const Row& row : rows) {
        Scene scene;
        if (row.registered)
            scene.registerAgent();
        for (int i = 0; i < row.connectedAtLaunch; ++i)
            scene.plug();
        scene.launch();
        scene.mark();
        row.act(scene);
        // Plug and unplug notifications reach the delegate only when the loop runs, so the checks
        // have to wait for this pass.
        scene.world.runLoop();

        EXPECT_EQ(scene.writesSinceMark(), row.writes) << row.event;
        EXPECT_EQ(scene.matrixState(), row.matrix) << row.event;
        EXPECT_EQ(scene.loginItemsReadSinceMark(), row.readsLoginItems) << row.event;
        EXPECT_FALSE(NSApp->isTerminated()) << row.event;
    }
}

TEST(UtilityEvents, DeviceNotificationsWaitWhileTheRunLoopIsInAnotherMode)
{
    Scene scene;
    scene.launch();
    // Another source in that mode, so that running it reaches the mode filter instead of returning.
    IONotificationPortRef modal = IONotificationPortCreate(kIOMasterPortDefault);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(modal),
                       CFSTR("NSModalPanelRunLoopMode"));
    scene.mark();
    scene.plug();
    // The utility's port is attached to the default mode only, so a pass in this mode must leave
    // the arrival undelivered.
    scene.world.runLoop(CFSTR("NSModalPanelRunLoopMode"));
    EXPECT_EQ(scene.writesSinceMark(), (Writes{{}}));
    IONotificationPortDestroy(modal);

    scene.world.runLoop();
    // The arrival was held back, not lost: the first pass in the default mode delivers it, and 1
    // is written because no agent is registered.
    EXPECT_EQ(scene.writesSinceMark(), (Writes{{1}}));
}

TEST(UtilityEvents, ClosingTheWindowEndsTheApplicationWithoutTouchingDevicesOrLoginItems)
{
    Scene scene;
    scene.registerAgent();
    scene.plug();
    scene.launch();
    scene.mark();
    scene.world.ui().windows().at(0)->userClose();
    scene.world.runLoop();

    EXPECT_TRUE(NSApp->isTerminated());
    // The one device has received nothing since the mark: closing the window does not write the
    // setting again.
    EXPECT_EQ(scene.writesSinceMark(), (Writes{{}}));
    EXPECT_FALSE(scene.loginItemsReadSinceMark());
}

}  // namespace
