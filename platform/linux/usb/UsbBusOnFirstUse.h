// A USB bus made the first time it is asked anything. A window program's launch asks it only once
// the window has been shown, so libusb's start (its threads, udev's monitor, the walk over sysfs)
// stays off the way to the first frame.
#pragma once

#include <platform/backend/UsbBus.h>

#include <functional>
#include <memory>

namespace platform::host {

class UsbBusOnFirstUse final : public backend::UsbBus {
public:
    using Make = std::function<std::unique_ptr<backend::UsbBus>()>;

    explicit UsbBusOnFirstUse(Make make) : make_(std::move(make)) {}
    UsbBusOnFirstUse(const UsbBusOnFirstUse&) = delete;
    UsbBusOnFirstUse& operator=(const UsbBusOnFirstUse&) = delete;

    // Makes the bus now, where it must be in place before something else (a signal mask) changes.
    backend::UsbBus& bus();
    bool made() const { return bus_ != nullptr; }

    IOReturn presentDevices(std::vector<backend::UsbDeviceIdentity>& devices) override;
    IOReturn subscribe(backend::UsbEvent event, backend::UsbBusObserver& observer) override;
    void unsubscribe(backend::UsbBusObserver& observer) override;
    bool supportsNotifications() override;
    IOReturn createPlugIn(backend::UsbDeviceKey device) override;
    IOReturn queryDeviceInterface(backend::UsbDeviceKey device) override;
    IOReturn open(backend::UsbDeviceKey device, std::unique_ptr<backend::UsbDeviceConnection>& connection) override;

private:
    Make make_;
    std::unique_ptr<backend::UsbBus> bus_;
};

}  // namespace platform::host
