/*
 * Simulates a USB bus in memory, where each device carries a script that decides how the steps of
 * using it turn out. Observers hear of arrivals and departures inside plug() and unplug(), before
 * those return. A client finds a device through presentDevices() or an event, opens it and sends
 * control requests through the connection. Devices are looked up by key at each step, so an unplug
 * in between shows up as kIOReturnNoDevice. The request log belongs to the bus and outlasts both
 * device and connection.
 */
#include <sim/SimUsbBus.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace platform::sim {

using backend::UsbDeviceIdentity;
using backend::UsbDeviceKey;
using backend::UsbEvent;

// Plays the device's script; keeps working after an unplug only to fail, like a vanished device.
class SimUsbBus::Connection final : public backend::UsbDeviceConnection {
public:
    // Holds the key and not a pointer to the device, which may be unplugged while the connection
    // lives. The bus itself has to outlive the connection, as the destructor still lowers its
    // count.
    Connection(SimUsbBus& bus, UsbDeviceKey device) : bus_(bus), device_(device) { ++bus_.openConnections_; }
    ~Connection() override { --bus_.openConnections_; }

    IOReturn controlRequest(IOUSBDevRequest& request) override
    {
        RecordedRequest recorded;
        recorded.device = device_;
        // The eight setup bytes in the order USB sends them, 16-bit fields low byte first: a
        // wValue of 0x0300 is recorded as 0x00, 0x03.
        recorded.setup = {request.bmRequestType,
                          request.bRequest,
                          static_cast<UInt8>(request.wValue & 0xFF),
                          static_cast<UInt8>(request.wValue >> 8),
                          static_cast<UInt8>(request.wIndex & 0xFF),
                          static_cast<UInt8>(request.wIndex >> 8),
                          static_cast<UInt8>(request.wLength & 0xFF),
                          static_cast<UInt8>(request.wLength >> 8)};
        Device* device = bus_.find(device_);
        IOReturn status = kIOReturnNoDevice;
        if (device) {
            DeviceScript& script = device->script;
            // Queued statuses are used up one per request, front first; once the queue is empty,
            // otherRequests answers. With two queued, the third request is the first to get
            // otherRequests.
            status = script.otherRequests;
            if (!script.requests.empty()) {
                status = script.requests.front();
                script.requests.pop_front();
            }
        }
        auto* bytes = static_cast<UInt8*>(request.pData);
        const bool toHost = (request.bmRequestType & 0x80) != 0;
        // The device pointer is not null here: without a device the status stays
        // kIOReturnNoDevice. The answer is readAnswer followed by zeros, so a readAnswer of 5 with
        // a wLength of 4 gives 5, 0, 0, 0.
        if (toHost && status == kIOReturnSuccess && bytes && request.wLength > 0) {
            std::memset(bytes, 0, request.wLength);
            bytes[0] = device->script.readAnswer;
            request.wLenDone = request.wLength;
        } else if (!toHost && status == kIOReturnSuccess) {
            request.wLenDone = request.wLength;
        }
        // Data sent to the device is recorded even when the request fails; data read from it only
        // on success, since otherwise the buffer holds no answer.
        if (bytes && (!toHost || status == kIOReturnSuccess))
            recorded.data.assign(bytes, bytes + request.wLength);
        recorded.status = status;
        bus_.requests_.push_back(std::move(recorded));
        return status;
    }

    IOReturn close() override
    {
        // Only reports the scripted status. The count of open connections falls when the object is
        // destroyed, not here.
        Device* device = bus_.find(device_);
        return device ? device->script.close : kIOReturnNoDevice;
    }

private:
    SimUsbBus& bus_;
    UsbDeviceKey device_;
};

UsbDeviceKey SimUsbBus::plug(std::uint16_t vendorId, std::uint16_t productId, DeviceScript script)
{
    const UsbDeviceKey key = nextKey_++;
    UsbDeviceIdentity identity{key, vendorId, productId, "sim-" + std::to_string(key)};
    // The device is on the bus before the event goes out, so an observer can look it up and open
    // it from inside its callback.
    devices_.push_back({identity, std::move(script)});
    broadcast(UsbEvent::Arrival, identity);
    return key;
}

void SimUsbBus::unplug(UsbDeviceKey device)
{
    const auto found = std::find_if(devices_.begin(), devices_.end(),
                                    [&](const Device& each) { return each.identity.key == device; });
    if (found == devices_.end())
        return;
    // Copied because the entry is erased before observers are told; a lookup of the key from their
    // callback already finds nothing.
    const UsbDeviceIdentity identity = found->identity;
    devices_.erase(found);
    broadcast(UsbEvent::Departure, identity);
}

// Gives access to the live script, so a change also affects connections that are already open.
// Throws for a key that was never plugged in or is unplugged by now.
DeviceScript& SimUsbBus::script(UsbDeviceKey device)
{
    Device* found = find(device);
    if (!found)
        throw std::out_of_range("no such simulated device");
    return found->script;
}

std::vector<RecordedRequest> SimUsbBus::requestsTo(UsbDeviceKey device) const
{
    std::vector<RecordedRequest> sent;
    std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(sent),
                 [&](const RecordedRequest& request) { return request.device == device; });
    return sent;
}

void SimUsbBus::failSubscriptions(UsbEvent event, IOReturn status)
{
    (event == UsbEvent::Arrival ? arrivalSubscriptionStatus_ : departureSubscriptionStatus_) = status;
}

IOReturn SimUsbBus::presentDevices(std::vector<UsbDeviceIdentity>& devices)
{
    // Cleared before the status check, so a failed lookup leaves an empty list and no old entries.
    devices.clear();
    if (lookupStatus_ != kIOReturnSuccess)
        return lookupStatus_;
    for (const Device& device : devices_)
        devices.push_back(device.identity);
    return kIOReturnSuccess;
}

// Devices already plugged in cause no event here; a new observer gets those from presentDevices().
// The observer is kept as a bare pointer and has to unsubscribe before it is destroyed.
IOReturn SimUsbBus::subscribe(UsbEvent event, backend::UsbBusObserver& observer)
{
    const IOReturn status = event == UsbEvent::Arrival ? arrivalSubscriptionStatus_ : departureSubscriptionStatus_;
    if (status == kIOReturnSuccess)
        subscriptions_.push_back({event, &observer});
    return status;
}

void SimUsbBus::unsubscribe(backend::UsbBusObserver& observer)
{
    std::erase_if(subscriptions_, [&](const Subscription& each) { return each.observer == &observer; });
}

IOReturn SimUsbBus::createPlugIn(UsbDeviceKey device)
{
    Device* found = find(device);
    return found ? found->script.plugIn : kIOReturnNoDevice;
}

IOReturn SimUsbBus::queryDeviceInterface(UsbDeviceKey device)
{
    Device* found = find(device);
    return found ? found->script.deviceInterface : kIOReturnNoDevice;
}

IOReturn SimUsbBus::open(UsbDeviceKey device, std::unique_ptr<backend::UsbDeviceConnection>& connection)
{
    Device* found = find(device);
    const IOReturn status = found ? found->script.open : kIOReturnNoDevice;
    if (status == kIOReturnSuccess)
        connection = std::make_unique<Connection>(*this, device);
    return status;
}

SimUsbBus::Device* SimUsbBus::find(UsbDeviceKey device)
{
    const auto found = std::find_if(devices_.begin(), devices_.end(),
                                    [&](const Device& each) { return each.identity.key == device; });
    return found == devices_.end() ? nullptr : &*found;
}

void SimUsbBus::broadcast(UsbEvent event, const UsbDeviceIdentity& device)
{
    // Callbacks may subscribe or unsubscribe, so the loop walks a copy and checks the live list
    // before each call. If the first observer's callback unsubscribes the second, the second is
    // skipped; an observer added meanwhile waits for the next event.
    const std::vector<Subscription> now = subscriptions_;
    for (const Subscription& each : now)
        if (each.event == event &&
            std::any_of(subscriptions_.begin(), subscriptions_.end(),
                        [&](const Subscription& still) { return still.observer == each.observer; }))
            each.observer->usbDeviceEvent(event, device);
}

}  // namespace platform::sim
