// One program of the suite at a time at a device's interfaces: an exclusive flock(2) on its usbfs
// node, which the utility and the agent both open. Without it, one could take the audio driver off
// while the other holds the interface or is about to bind the driver again, and the sound card
// would stay gone. The kernel drops the lock with the program, whatever ends it.
#pragma once

#include "usb/LibusbBus.h"
#include "loop/MonotonicClock.h"

#include <chrono>
#include <string>

struct libusb_device;

namespace platform::host {

class UsbNodeLock {
public:
    // The other program's turn is a request or two (at most a request time-out each, and the
    // driver's bind); longer than that, it is hung, and the request says the device is busy.
    static constexpr std::chrono::milliseconds kPatience = LibusbBus::kTurnPatience;

    // Waits up to `patience`, counted on `clock`, for the lock; held() tells whether it came.
    // `nodeFd`, where not -1, is an open file of the device's node that outlives this (libusb's
    // own), locked in place of an open of the node's own; unlocked again here.
    UsbNodeLock(libusb_device* device, int nodeFd, MonotonicClock& clock,
                std::chrono::milliseconds patience = kPatience);
    ~UsbNodeLock();
    UsbNodeLock(const UsbNodeLock&) = delete;
    UsbNodeLock& operator=(const UsbNodeLock&) = delete;

    // Also true where the node cannot be opened to lock: the request then finds out for itself.
    bool held() const { return held_; }

    static std::string nodeOf(libusb_device* device);
    // Whether `fd` is an open file of the device's node: the same file as its path names.
    static bool isNodeOf(int fd, libusb_device* device);

private:
    int fd_ = -1;
    bool ownsFd_ = false;
    bool locked_ = false;
    bool held_ = false;
};

}  // namespace platform::host
