#pragma once

#include <AppKit/AppKit.h>

class QLX_MV26UninstallerAppDelegate final : public NSObject, public NSApplicationDelegate {
public:
    // Stops the utility and the agent, drops the agent's login item, deletes the install folder with
    // administrator rights, says how it went and quits.
    void applicationDidFinishLaunching(NSNotification* notification) override;

    // The main interface's window; not owned, never shown.
    NSWindow* window() const { return window_; }
    void setWindow(NSWindow* window) { window_ = window; }

private:
    NSWindow* window_ = nullptr;
};
