#include "DRCUtilityAppDelegate.h"

#include "DeviceAdded.h"
#include "getDictionary.h"

DRCUtilityAppDelegate::DRCUtilityAppDelegate()
{
    gNotifyPort = IONotificationPortCreate(kIOMasterPortDefault);
    // Without a port there is nothing to register on; wakes still reach every device.
    if (!gNotifyPort)
        return;
    CFRunLoopSourceRef runLoopSource = IONotificationPortGetRunLoopSource(gNotifyPort);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), runLoopSource, kCFRunLoopDefaultMode);

    const kern_return_t kr = IOServiceAddMatchingNotification(gNotifyPort, kIOFirstMatchNotification,
                                                              getDictionary(), agent::DeviceAdded, nullptr,
                                                              &gAddedIter);
    // The first pass writes what is plugged in already and, by draining, arms the later arrivals.
    if (kr == KERN_SUCCESS)
        agent::DeviceAdded(nullptr, gAddedIter);
}

DRCUtilityAppDelegate::~DRCUtilityAppDelegate()
{
    // The workspace outlives us: a wake must not reach a delegate that is gone.
    NSWorkspace::sharedWorkspace()->notificationCenter()->removeObserver(this);

    // The port first, so that no arrival can reach an iterator that is going.
    if (gNotifyPort) {
        IONotificationPortDestroy(gNotifyPort);
        gNotifyPort = nullptr;
    }
    if (gAddedIter) {
        IOObjectRelease(gAddedIter);
        gAddedIter = 0;
    }
}

void DRCUtilityAppDelegate::applicationDidFinishLaunching(NSNotification*)
{
    NSNotificationCenter* center = NSWorkspace::sharedWorkspace()->notificationCenter();
    center->addObserver(this, &DRCUtilityAppDelegate::awakeFromSleep, NSWorkspaceDidWakeNotification, nullptr);
}

// A lookup of its own, so that a wake works even when the arrival registration did not.
void DRCUtilityAppDelegate::awakeFromSleep(NSNotification*)
{
    io_iterator_t iterator = 0;
    if (IOServiceGetMatchingServices(kIOMasterPortDefault, getDictionary(), &iterator) == KERN_SUCCESS) {
        agent::DeviceAdded(nullptr, iterator);
        IOObjectRelease(iterator);
    }
}
