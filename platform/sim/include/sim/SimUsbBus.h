// A virtual USB bus: devices plugged and unplugged by the test, each with scripted outcomes, and
// every control request recorded.
#pragma once

#include <platform/backend/UsbBus.h>

#include <array>
#include <deque>
#include <vector>

namespace platform::sim {

// Left at its defaults, a device passes each of these steps with success and answers reads with 0,
// so a test sets just the outcome it wants to change.
struct DeviceScript {
    IOReturn plugIn = kIOReturnSuccess;
    IOReturn deviceInterface = kIOReturnSuccess;
    IOReturn open = kIOReturnSuccess;
    IOReturn close = kIOReturnSuccess;
    // Outcomes of this device's control requests in order; once used up, every request gets `otherRequests`.
    std::deque<IOReturn> requests;
    IOReturn otherRequests = kIOReturnSuccess;
    UInt8 readAnswer = 0;
};

struct RecordedRequest {
    backend::UsbDeviceKey device = 0;
    // Eight bytes, the fixed size of a USB setup packet.
    std::array<UInt8, 8> setup{};
    std::vector<UInt8> data;  // what was written, or what a read answered
    IOReturn status = kIOReturnSuccess;
};

class SimUsbBus final : public backend::UsbBus {
public:
    backend::UsbDeviceKey plug(std::uint16_t vendorId, std::uint16_t productId, DeviceScript script = {});
    void unplug(backend::UsbDeviceKey device);
    // The scripts sit inside the elements of a vector, so a reference kept from here may dangle
    // once a plug or unplug moves those elements.
    DeviceScript& script(backend::UsbDeviceKey device);

    const std::vector<RecordedRequest>& requests() const { return requests_; }
    // Returned by value, so the result stays as it was while the list behind `requests()` goes on
    // growing.
    std::vector<RecordedRequest> requestsTo(backend::UsbDeviceKey device) const;
    int openConnections() const { return openConnections_; }

    void failLookups(IOReturn status) { lookupStatus_ = status; }
    // Arrival and departure each have a status of their own, so one subscription can fail while
    // the other succeeds.
    void failSubscriptions(backend::UsbEvent event, IOReturn status);
    // Makes IONotificationPortCreate return null.
    void failNotificationPorts(bool fail) { failNotificationPorts_ = fail; }

    IOReturn presentDevices(std::vector<backend::UsbDeviceIdentity>& devices) override;
    IOReturn subscribe(backend::UsbEvent event, backend::UsbBusObserver& observer) override;
    void unsubscribe(backend::UsbBusObserver& observer) override;
    bool supportsNotifications() override { return !failNotificationPorts_; }
    IOReturn createPlugIn(backend::UsbDeviceKey device) override;
    IOReturn queryDeviceInterface(backend::UsbDeviceKey device) override;
    IOReturn open(backend::UsbDeviceKey device, std::unique_ptr<backend::UsbDeviceConnection>& connection) override;

private:
    class Connection;
    struct Device {
        backend::UsbDeviceIdentity identity;
        DeviceScript script;
    };
    // The observer is not owned: it has to be unsubscribed before it is destroyed, or the pointer
    // left in the list dangles.
    struct Subscription {
        backend::UsbEvent event;
        backend::UsbBusObserver* observer;
    };
    // Points into `devices_`, so it must not be held across a change to that vector.
    Device* find(backend::UsbDeviceKey device);
    void broadcast(backend::UsbEvent event, const backend::UsbDeviceIdentity& device);

    // Starts at 1, which keeps it apart from the 0 a default `RecordedRequest` carries as its
    // device.
    backend::UsbDeviceKey nextKey_ = 1;
    std::vector<Device> devices_;
    std::vector<Subscription> subscriptions_;
    std::vector<RecordedRequest> requests_;
    int openConnections_ = 0;
    IOReturn lookupStatus_ = kIOReturnSuccess;
    IOReturn arrivalSubscriptionStatus_ = kIOReturnSuccess;
    IOReturn departureSubscriptionStatus_ = kIOReturnSuccess;
    bool failNotificationPorts_ = false;
};

}  // namespace platform::sim
