// The agent's delegate: keeps every QLX-MV26 at the stored setting from launch on, at each arrival
// and after each wake. It has no window and tells no one anything.
#pragma once

#include <AppKit/AppKit.h>
#include <IOKit/IOKitLib.h>

class DRCUtilityAppDelegate final : public NSObject, public NSApplicationDelegate {
public:
    // Registers for arrivals and writes the devices already there, before launching has finished.
    DRCUtilityAppDelegate();
    ~DRCUtilityAppDelegate() override;

    void applicationDidFinishLaunching(NSNotification* notification) override;
    void awakeFromSleep(NSNotification* notification);

private:
    IONotificationPortRef gNotifyPort = nullptr;
    io_iterator_t gAddedIter = 0;
};
