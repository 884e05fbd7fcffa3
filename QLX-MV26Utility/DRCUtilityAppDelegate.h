// The settings window's delegate: the matrix shows the stored DRC setting, a click changes it, and
// plugging, unplugging and resume keep the devices and the matrix in step with it.
#pragma once

#include "DRCStatusDisplay.h"

#include <AppKit/AppKit.h>
#include <IOKit/IOKitLib.h>

class DRCUtilityAppDelegate final : public NSObject, public NSApplicationDelegate, public DRCStatusDisplay {
public:
    DRCUtilityAppDelegate();
    ~DRCUtilityAppDelegate() override;

    // Outlets, connected by the main interface; neither is owned.
    NSWindow* window() const { return window_; }
    void setWindow(NSWindow* window) { window_ = window; }
    void setMatrixDRC(NSMatrix* matrix) { matrixDRC = matrix; }

    void applicationDidFinishLaunching(NSNotification* notification) override;
    bool applicationShouldTerminateAfterLastWindowClosed(NSApplication* sender) override;

    void clickRadio(NSObject* sender);
    void awakeFromSleep(NSNotification* notification);
    // 0 or 1: the DRC value to show; anything else: a device went away.
    void displayStatus(UInt8 status) override;

    void enableLoginItem();
    void disableLoginItem();

private:
    // What the device callbacks get as refCon; they only know it as a status display.
    void* refCon() { return static_cast<void*>(static_cast<DRCStatusDisplay*>(this)); }

    NSWindow* window_ = nullptr;
    NSMatrix* matrixDRC = nullptr;
    IONotificationPortRef gNotifyPort = nullptr;
    io_iterator_t gAddedIter = 0;
    io_iterator_t gRemovedIter = 0;
};
