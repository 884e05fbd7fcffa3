// The simulated world a test runs in. One World at a time; the platform calls made while it exists act on it.
#pragma once

#include <platform/Runtime.h>
#include <sim/SimLoginItems.h>
#include <sim/SimPrivileges.h>
#include <sim/SimProcess.h>
#include <sim/SimUsbBus.h>
#include <sim/SimUserInterface.h>
#include <sim/SimWorkspace.h>

#include <CoreFoundation/CoreFoundation.h>

namespace platform::sim {

class World {
public:
    World();
    // The same world with real windows and alerts in it, for the tests of a window backend.
    explicit World(backend::UserInterface& ui);
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    static World& current();

    SimUsbBus& usb() { return usb_; }
    SimLoginItems& loginItems() { return loginItems_; }
    SimProcess& process() { return process_; }
    SimWorkspace& workspace() { return workspace_; }
    SimUserInterface& ui() { return ui_; }
    SimPrivileges& privileges() { return privileges_; }
    SimClock& clock() { return clock_; }
    CallLog& log() { return log_; }
    Runtime& runtime() { return runtime_; }

    // Handles obtained from the platform and not yet released, in the order obtained.
    std::vector<std::string> outstandingHandles() { return runtime_.ledger().outstanding(); }
    // Runs the main run loop in `mode` until nothing is left to deliver.
    void runLoop(CFStringRef mode = kCFRunLoopDefaultMode);

private:
    // First member, so the world stays current until everything below has gone.
    struct Current {
        explicit Current(World* world);
        ~Current();
    } current_;
    SimClock clock_;
    SimUsbBus usb_;
    SimLoginItems loginItems_;
    SimProcess process_{clock_};
    SimEventLoop eventLoop_;
    SimWorkspace workspace_;
    SimUserInterface ui_;
    SimPrivileges privileges_{clock_};
    CallLog log_;
    Runtime runtime_;
};

}  // namespace platform::sim
