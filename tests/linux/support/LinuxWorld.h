// The platform on its real Linux USB backend, for one test at a time: the poll main loop and the
// libusb bus, with an in-memory login-item list and a fixed bundle path standing in for the session.
// Make the EmulatedUsb first: libusb must start inside the testbed.
#pragma once

#include "FixedProcess.h"
#include "MemoryLoginItems.h"
#include "NoDesktop.h"

#include "usb/LibusbBus.h"
#include "loop/PollEventLoop.h"
#include <platform/Runtime.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace emulation {

inline constexpr char kAgentBundle[] = "/Applications/VELQOR QLX-MV26 Utility/Tolvane.app";

class LinuxWorld {
public:
    explicit LinuxWorld(std::chrono::milliseconds requestTimeout = platform::host::LibusbBus::kRequestTimeout,
                        std::string bundle = kAgentBundle,
                        std::chrono::milliseconds settleTime = platform::host::LibusbBus::kSettleTime,
                        platform::host::MonotonicClock& clock = platform::host::systemMonotonicClock(),
                        std::chrono::milliseconds probeTime = platform::host::LibusbBus::kProbeTime);
    // As the installed agent runs: its login items from `loginItems` (which must outlive the
    // world) rather than the list in memory, and no call log.
    struct AsTheAgent {
        platform::backend::LoginItemStore& loginItems;
    };
    explicit LinuxWorld(AsTheAgent agent);
    ~LinuxWorld();
    LinuxWorld(const LinuxWorld&) = delete;
    LinuxWorld& operator=(const LinuxWorld&) = delete;

    static LinuxWorld& current();

    platform::host::PollEventLoop& loop() { return loop_; }
    platform::host::LibusbBus& usb() { return usb_; }
    MemoryLoginItems& loginItems() { return loginItems_; }
    platform::CallLog& log() { return log_; }
    platform::Runtime& runtime() { return runtime_; }
    // Handles obtained and not yet released, leaving out the main bundle the runtime keeps.
    std::vector<std::string> outstandingHandles();

    // Runs the main run loop in its default mode until `done` holds; `limit` only keeps a broken
    // test from hanging. Tells whether `done` came true.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The same for a state no run-loop source reports (a timer armed, a device followed): the loop
    // runs in short slices, and `done` is asked after each.
    bool runInSlicesUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    struct Current {
        explicit Current(LinuxWorld* world);
        ~Current();
    } current_;
    platform::host::PollEventLoop loop_;
    platform::host::LibusbBus usb_;
    MemoryLoginItems loginItems_;
    FixedProcess process_;
    NoWorkspace workspace_;
    NoUserInterface ui_;
    NoPrivileges privileges_;
    platform::CallLog log_;
    platform::Runtime runtime_;
    std::vector<std::string> kept_;
};

}  // namespace emulation
