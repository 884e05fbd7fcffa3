// Interfaces whose kernel driver the suite took off for a request and could not bind again at once
// (the driver's probe failed, or a program held the interface for a moment): tried again a few
// times, a little later each time, so that the sound card comes back. A timer is armed only while
// one is waiting. Termination is held back while one waits, also through the rest of the work that
// took the driver off: a signal then ends the program through its ordinary way out, which has them
// tried on the spot until back or given up.
#pragma once

#include "loop/MonotonicTimer.h"
#include "loop/TerminationHeldBack.h"

#include <optional>

#include <vector>

struct libusb_device;

namespace platform::host {

class DriverRebinds {
public:
    // `clock` must outlive it.
    explicit DriverRebinds(DescriptorWatcher& watcher, MonotonicClock& clock = systemMonotonicClock());
    ~DriverRebinds();
    DriverRebinds(const DriverRebinds&) = delete;
    DriverRebinds& operator=(const DriverRebinds&) = delete;

    void retry(libusb_device* device, int interface);
    // The device left: nothing to bind any more.
    void forget(libusb_device* device);
    // Some driver is still to be bound again.
    bool waiting() const { return !pending_.empty(); }
    // The rest of the tries, on the spot and with termination held back: a few seconds at most.
    void finish();

private:
    struct Pending {
        libusb_device* device;  // referenced while pending
        int interface;
        int attempts;
        MonotonicClock::time_point due;
    };

    void attempt();
    void attemptDue();
    const Pending& earliest() const;
    void rearm();
    void holdWhileWaiting();

    MonotonicClock& clock_;
    std::vector<Pending> pending_;
    MonotonicTimer timer_;
    std::optional<TerminationHeldBack> held_;
};

}  // namespace platform::host
