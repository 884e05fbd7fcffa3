/*
 * Drives the application from launch to end: the delegate is told of the launch, then the main run
 * loop turns until terminate is called. Windows report showing and closing, and when the last
 * visible one closes the delegate decides whether that ends the run.
 */
#include <AppKit/NSApplication.h>
#include <AppKit/NSWindow.h>
#include <platform/Runtime.h>

#include "../RunLoop.h"

#include <algorithm>

using platform::runtime;

void NSApplicationDelegate::applicationDidFinishLaunching(NSNotification*) {}

bool NSApplicationDelegate::applicationShouldTerminateAfterLastWindowClosed(NSApplication*)
{
    return false;
}

NSApplication* NSApplication::sharedApplication()
{
    return &runtime().application();
}

// Pops from the back because a vector does not promise the order in which it destroys its
// elements.
NSApplication::~NSApplication()
{
    while (!objects_.empty())
        objects_.pop_back();
}

void NSApplication::finishLaunching()
{
    runtime().record("applicationDidFinishLaunching:", "");
    NSNotification notification("NSApplicationDidFinishLaunchingNotification", this);
    if (delegate_)
        delegate_->applicationDidFinishLaunching(&notification);
}

// Other results just start another turn, since only terminated_ ends the run. A terminate during
// launching is therefore honoured too: the loop is never entered.
void NSApplication::run()
{
    while (!terminated_) {
        const CFRunLoopRunResult result =
            runtime().mainRunLoop().run(kCFRunLoopDefaultMode->text, 1e10, false, __CFRunLoop::EvenWithoutSources);
        if (result == kCFRunLoopRunTimedOut)
            break;  // nothing can happen any more
    }
}

void NSApplication::terminate(NSObject*)
{
    runtime().record("terminate:", "");
    terminated_ = true;
    CFRunLoopStop(CFRunLoopGetMain());
}

void NSApplication::windowDidShow(NSWindow* window)
{
    if (std::find(visibleWindows_.begin(), visibleWindows_.end(), window) == visibleWindows_.end())
        visibleWindows_.push_back(window);
}

// One close may be reported twice. For a single window the first report takes the list from 1 to 0
// and asks the delegate; the second finds it already empty and asks nothing.
void NSApplication::windowDidClose(NSWindow* window)
{
    const auto before = visibleWindows_.size();
    std::erase(visibleWindows_, window);
    if (before > 0 && visibleWindows_.empty() && delegate_ &&
        delegate_->applicationShouldTerminateAfterLastWindowClosed(this))
        terminate(this);
}
