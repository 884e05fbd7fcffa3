// One sd-bus connection driven by the main loop through a DescriptorWatcher. sd-bus keeps messages
// it read while doing something else in its own queue, where poll never sees them; so after every
// wake-up, and after every call the owner makes, the connection is processed until idle and its
// wanted events and time-out are handed to the loop again. A time-out arms a timerfd only while
// sd-bus asks for one; an idle connection costs no wake-ups.
#pragma once

#include "loop/DescriptorWatcher.h"

#include <systemd/sd-bus.h>

#include <functional>

namespace platform::host {

class SdBusOnLoop {
public:
    // Takes over `bus`. `afterProcessing` runs on the loop once the connection is idle again, outside
    // any sd-bus callback; `lost` once, when the connection has gone (it stays unusable after that).
    SdBusOnLoop(sd_bus* bus, DescriptorWatcher& watcher, std::function<void()> afterProcessing,
                std::function<void()> lost);
    ~SdBusOnLoop();
    SdBusOnLoop(const SdBusOnLoop&) = delete;
    SdBusOnLoop& operator=(const SdBusOnLoop&) = delete;

    sd_bus* bus() const { return bus_; }
    bool isOpen() const { return bus_ != nullptr; }
    // Processes until idle and re-arms the loop; call after every call into the bus.
    void pump();

private:
    void rearm();
    void drop();

    sd_bus* bus_;
    DescriptorWatcher& watcher_;
    std::function<void()> afterProcessing_;
    std::function<void()> lost_;
    int busWatch_ = -1;
    int timerFd_ = -1;
    int timerWatch_ = -1;
    bool pumping_ = false;
};

}  // namespace platform::host
