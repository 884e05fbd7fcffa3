#include "DRCUtilityAppDelegate.h"

#include "DeviceAdded.h"
#include "DeviceRemoved.h"
#include "InstallPaths.h"
#include "LoginItemRegistry.h"
#include "getDictionary.h"

// Every field starts null or 0; the main interface connects the outlets.
DRCUtilityAppDelegate::DRCUtilityAppDelegate() = default;

DRCUtilityAppDelegate::~DRCUtilityAppDelegate()
{
    // The workspace may outlive us; a wake must not reach a delegate that is gone.
    NSWorkspace::sharedWorkspace()->notificationCenter()->removeObserver(this);

    // The port goes first, so that no notification can fire on an iterator being released.
    if (gNotifyPort) {
        IONotificationPortDestroy(gNotifyPort);
        gNotifyPort = nullptr;
    }
    if (gAddedIter) {
        IOObjectRelease(gAddedIter);
        gAddedIter = 0;
    }
    if (gRemovedIter) {
        IOObjectRelease(gRemovedIter);
        gRemovedIter = 0;
    }
}

void DRCUtilityAppDelegate::applicationDidFinishLaunching(NSNotification*)
{
    NSWorkspace::sharedWorkspace()->notificationCenter()->addObserver(
        this, &DRCUtilityAppDelegate::awakeFromSleep, NSWorkspaceDidWakeNotification, nullptr);

    gNotifyPort = IONotificationPortCreate(kIOMasterPortDefault);
    // Without a port no plugging or unplugging can be noticed; the matrix stays as the interface made
    // it until a wake shows the setting.
    if (!gNotifyPort)
        return;
    CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(gNotifyPort), kCFRunLoopDefaultMode);

    // The first pass writes the devices already there, shows the setting and arms the notification.
    if (IOServiceAddMatchingNotification(gNotifyPort, kIOFirstMatchNotification, getDictionary(), utility::DeviceAdded,
                                         refCon(), &gAddedIter) == KERN_SUCCESS)
        utility::DeviceAdded(refCon(), gAddedIter);

    // Its iterator starts empty; draining it is what arms it.
    if (IOServiceAddMatchingNotification(gNotifyPort, kIOTerminatedNotification, getDictionary(), DeviceRemoved,
                                         refCon(), &gRemovedIter) == KERN_SUCCESS)
        DeviceRemoved(refCon(), gRemovedIter);
}

bool DRCUtilityAppDelegate::applicationShouldTerminateAfterLastWindowClosed(NSApplication*)
{
    return true;
}

void DRCUtilityAppDelegate::clickRadio(NSObject*)
{
    // The matrix is asked, not the sender: what counts is the cell now selected.
    if (matrixDRC->selectedColumn() == 0) {
        enableLoginItem();
        // Start the agent now rather than at the next login.
        NSWorkspace::sharedWorkspace()->openFile(NSString(STARTUPAPP));
    } else {
        disableLoginItem();
    }
    // No refCon: the matrix keeps the cell the user clicked.
    utility::DeviceAdded(nullptr, 0);
}

void DRCUtilityAppDelegate::awakeFromSleep(NSNotification*)
{
    utility::DeviceAdded(refCon(), 0);
}

void DRCUtilityAppDelegate::displayStatus(UInt8 status)
{
    if (status == 0 || status == 1) {
        matrixDRC->setEnabled(true);
        matrixDRC->selectCellAtRow(0, status);
    } else {
        // The selection stays, so the stored setting is still visible while nothing can be written.
        matrixDRC->setEnabled(false);
    }
}

void DRCUtilityAppDelegate::enableLoginItem()
{
    addLoginItem(CFSTR(QLX_MV26_STARTUPAPP));
}

void DRCUtilityAppDelegate::disableLoginItem()
{
    removeLoginItem(CFSTR(QLX_MV26_STARTUPAPP));
}
