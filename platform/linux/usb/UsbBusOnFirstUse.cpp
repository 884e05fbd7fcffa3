/*
 * Passes requests on to a real bus that bus() builds on the first call and keeps from then on.
 * unsubscribe() alone goes around bus() and so never builds one. There is no lock here, so first
 * calls must not overlap.
 */
#include "usb/UsbBusOnFirstUse.h"

namespace platform::host {

backend::UsbBus& UsbBusOnFirstUse::bus()
{
    if (!bus_) {
        bus_ = make_();
        // Called once only: with bus_ set, later calls skip this block. Clearing it also frees
        // whatever the function had captured.
        make_ = nullptr;
    }
    return *bus_;
}

IOReturn UsbBusOnFirstUse::presentDevices(std::vector<backend::UsbDeviceIdentity>& devices)
{
    return bus().presentDevices(devices);
}

IOReturn UsbBusOnFirstUse::subscribe(backend::UsbEvent event, backend::UsbBusObserver& observer)
{
    return bus().subscribe(event, observer);
}

void UsbBusOnFirstUse::unsubscribe(backend::UsbBusObserver& observer)
{
    // Nobody can be subscribed to a bus not made yet; making it now would only start libusb to stop.
    if (bus_)
        bus_->unsubscribe(observer);
}

bool UsbBusOnFirstUse::supportsNotifications()
{
    return bus().supportsNotifications();
}

IOReturn UsbBusOnFirstUse::createPlugIn(backend::UsbDeviceKey device)
{
    return bus().createPlugIn(device);
}

IOReturn UsbBusOnFirstUse::queryDeviceInterface(backend::UsbDeviceKey device)
{
    return bus().queryDeviceInterface(device);
}

IOReturn UsbBusOnFirstUse::open(backend::UsbDeviceKey device, std::unique_ptr<backend::UsbDeviceConnection>& connection)
{
    return bus().open(device, connection);
}

}  // namespace platform::host
