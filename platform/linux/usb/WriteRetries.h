// Writes that failed because the device was not ready yet, tried again a little later while it stays
// plugged in. A device may not answer class requests for its first seconds; a write then times out,
// and without another try the device keeps the wrong byte until the next plug-in or wake. The
// device is reported to the programs again, so that they write what holds at that moment. A timer
// is armed only while a retry waits.
#pragma once

#include "loop/MonotonicTimer.h"

#include "usb/LibusbBus.h"
#include <platform/backend/UsbBus.h>

#include <array>
#include <functional>
#include <vector>

struct libusb_device;

namespace platform::host {

class WriteRetries {
public:
    // After the first failure, the second and the third; then the next launch, arrival or wake.
    static constexpr auto kAfter = LibusbBus::kWriteRetries;
    // A device that times out later than this after its plug-in is not slow to start: it is hung.
    static constexpr std::chrono::milliseconds kEarly{30000};

    // `again` runs on the main loop with a device whose write is due again.
    WriteRetries(DescriptorWatcher& watcher, MonotonicClock& clock, std::function<void(libusb_device*)> again);
    ~WriteRetries();
    WriteRetries(const WriteRetries&) = delete;
    WriteRetries& operator=(const WriteRetries&) = delete;

    // The outcome of a write to one of the device's interfaces.
    void wrote(libusb_device* device, IOReturn status);
    // The device left.
    void forget(libusb_device* device);

private:
    struct Device {
        libusb_device* device;  // referenced while kept
        std::size_t tried;      // retries taken so far
        bool due;
        MonotonicClock::time_point at;
    };

    void fire();
    void rearm();

    MonotonicClock& clock_;
    std::function<void(libusb_device*)> again_;
    std::vector<Device> devices_;
    MonotonicTimer timer_;
};

}  // namespace platform::host
