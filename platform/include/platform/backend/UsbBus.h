// What the IOKit stand-in needs from a USB stack. The semantics callers rely on (matching, iterators,
// arming, run-loop delivery, handle ownership) live in the platform core, not behind this interface.
#pragma once

#include <IOKit/usb/IOUSBLib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::backend {

using UsbDeviceKey = std::uint64_t;

struct UsbDeviceIdentity {
    UsbDeviceKey key = 0;  // unique for one attachment of one device
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string location;
};

enum class UsbEvent { Arrival, Departure };

class UsbBusObserver {
public:
    virtual void usbDeviceEvent(UsbEvent event, const UsbDeviceIdentity& device) = 0;

protected:
    ~UsbBusObserver() = default;
};

// An opened device. Destroying it without close() must still release the device.
class UsbDeviceConnection {
public:
    virtual ~UsbDeviceConnection() = default;
    virtual IOReturn controlRequest(IOUSBDevRequest& request) = 0;
    virtual IOReturn close() = 0;
};

class UsbBus {
public:
    virtual ~UsbBus() = default;

    virtual IOReturn presentDevices(std::vector<UsbDeviceIdentity>& devices) = 0;
    // Events reach the observer, from the run loop's thread and never from inside a transfer, until
    // unsubscribe. The observer must not call back into the bus from usbDeviceEvent.
    virtual IOReturn subscribe(UsbEvent event, UsbBusObserver& observer) = 0;
    virtual void unsubscribe(UsbBusObserver& observer) = 0;
    // A stack that cannot report arrivals and removals at all gives no notification port.
    virtual bool supportsNotifications() { return true; }

    virtual IOReturn createPlugIn(UsbDeviceKey device) = 0;
    virtual IOReturn queryDeviceInterface(UsbDeviceKey device) = 0;
    virtual IOReturn open(UsbDeviceKey device, std::unique_ptr<UsbDeviceConnection>& connection) = 0;
};

}  // namespace platform::backend
