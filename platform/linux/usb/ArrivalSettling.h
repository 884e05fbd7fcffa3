// USB audio devices that have arrived and are not ready to be reported yet (see SettleRule.h),
// followed through udev's events until they are, or until their settle time is up, when they are
// reported anyway; while the audio driver still probes, or udev is still at the card's control
// device, until the longer probe time is up.
// Nothing runs while none is followed; a timer is armed only while one is.
#pragma once

#include "loop/MonotonicTimer.h"
#include "usb/SettleRule.h"
#include "usb/UdevEvents.h"

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

struct libusb_device;

namespace platform::host {

class ArrivalSettling {
public:
    // `settled` runs on the main loop with a followed device once it may be reported.
    ArrivalSettling(DescriptorWatcher& watcher, MonotonicClock& clock, std::chrono::milliseconds settleTime,
                    std::chrono::milliseconds probeTime, std::function<void(libusb_device*)> settled);
    ~ArrivalSettling();
    ArrivalSettling(const ArrivalSettling&) = delete;
    ArrivalSettling& operator=(const ArrivalSettling&) = delete;

    // True when the device may be reported now; otherwise it is followed from here on.
    // `foundAtStart`: plugged in before anything here listened to udev.
    bool admit(libusb_device* device, bool foundAtStart = false);
    bool follows(libusb_device* device) const;
    // The device left: one still followed is dropped, and never reported.
    void forget(libusb_device* device);

private:
    struct Followed {
        libusb_device* device;  // referenced while followed
        MonotonicClock::time_point plugged;
        MonotonicClock::time_point settleFrom;  // the plug-in, or its arrival here
        bool foundAtStart;
        bool longBound;  // as last seen: the driver probing, or udev at the control device
        MonotonicClock::time_point deadline(const ArrivalSettling& settling) const;
    };

    SettleFacts factsOf(libusb_device* device, bool foundAtStart) const;
    bool waitsLong(const SettleFacts& facts) const;

    void heard(const UdevEvent& event);
    void remember(const std::string& name);
    void review();
    void rearm();

    MonotonicClock& clock_;
    const std::chrono::milliseconds settleTime_;
    const std::chrono::milliseconds probeTime_;
    std::function<void(libusb_device*)> settled_;
    std::vector<Followed> followed_;
    // Interfaces 0 and control devices that udev has announced since they appeared: an arrival is
    // often handled after these announcements have already come in.
    std::set<std::string> announced_;
    UdevEvents events_;
    MonotonicTimer timer_;
};

}  // namespace platform::host
