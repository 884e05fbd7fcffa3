#include "usb/LibusbConnection.h"

#include "usb/AudioDriverMixerRoute.h"
#include "usb/DriverRebinds.h"
#include "usb/LibusbStatus.h"
#include "usb/SettleRule.h"
#include "loop/TerminationHeldBack.h"
#include "loop/TerminationSet.h"
#include "usb/UsbInterfaceSysfs.h"
#include "usb/UsbNodeLock.h"
#include "usb/UsbSysfsName.h"
#include "usb/WriteRetries.h"

#include <libusb.h>
#include <signal.h>

namespace platform::host {

namespace {

bool addressesInterface(const IOUSBDevRequest& request)
{
    return (request.bmRequestType & 0x1F) == LIBUSB_RECIPIENT_INTERFACE;
}

// The audio driver makes its card at the end of its probe: holding the interface without one, it
// is still at work, and taken off now it would leave the device without a sound card.
bool audioDriverProbes(libusb_device* device, int interface)
{
    // Where the interface is not there, neither is a driver.
    const std::optional<std::string> name = configuredInterfaceName(usbSysfsName(device), interface);
    return name && usbInterfaceDriver(*name) == kUsbAudioDriver && !usbInterfaceSoundCard(*name);
}

}  // namespace

// Taken while the driver is off: the node's lock, so that the suite's other program does not claim
// the interface or step the driver aside meanwhile, and the termination signals.
struct LibusbConnection::DriverAside {
    int interface;
    std::unique_ptr<UsbNodeLock> lock;
    TerminationHeldBack heldBack;
};

LibusbConnection::LibusbConnection(libusb_device_handle* handle, std::chrono::milliseconds timeout,
                                   DriverRebinds& rebinds, WriteRetries* retries, MonotonicClock& clock,
                                   int nodeFd)
    : handle_(handle), nodeFd_(nodeFd), timeout_(timeout), rebinds_(rebinds), retries_(retries), clock_(clock)
{
}

LibusbConnection::~LibusbConnection()
{
    close();
}

IOReturn LibusbConnection::close()
{
    if (!handle_)
        return kIOReturnNotOpen;
    bringDriverBack();
    libusb_close(handle_);
    handle_ = nullptr;
    return kIOReturnSuccess;
}

IOReturn LibusbConnection::controlRequest(IOUSBDevRequest& request)
{
    request.wLenDone = 0;
    if (!handle_)
        return kIOReturnNotOpen;
    if (request.wLength > 0 && !request.pData)
        return kIOReturnBadArgument;
    if (!addressesInterface(request))
        return transfer(request);
    const IOReturn status = toInterface(request.wIndex & 0xFF, request);
    if (retries_ && (request.bmRequestType & LIBUSB_ENDPOINT_IN) == 0)
        retries_->wrote(libusb_get_device(handle_), status);
    return status;
}

IOReturn LibusbConnection::toInterface(int interface, IOUSBDevRequest& request)
{
    // The driver is still off from this connection's last request: the same step aside.
    if (aside_ && aside_->interface == interface)
        return transfer(request);
    bringDriverBack();

    auto lock = std::make_unique<UsbNodeLock>(libusb_get_device(handle_), nodeFd_, clock_);
    if (!lock->held())
        return kIOReturnBusy;
    // usbfs lets a request reach an interface only through whoever holds it.
    const int claimed = libusb_claim_interface(handle_, interface);
    if (claimed == LIBUSB_SUCCESS) {
        const IOReturn status = transfer(request);
        libusb_release_interface(handle_, interface);
        return status;
    }
    if (claimed != LIBUSB_ERROR_BUSY)
        return ioReturnFromLibusb(claimed);
    // Busy without a kernel driver: another program has it open through usbfs.
    if (libusb_kernel_driver_active(handle_, interface) != 1)
        return kIOReturnExclusiveAccess;
    return toInterfaceHeldByKernel(interface, request, std::move(lock));
}

IOReturn LibusbConnection::toInterfaceHeldByKernel(int interface, IOUSBDevRequest& request,
                                                   std::unique_ptr<UsbNodeLock> lock)
{
    // The audio driver sends this very request for its mixer control, and nothing gets unbound.
    if (const std::optional<IOReturn> routed = requestThroughAudioDriver(libusb_get_device(handle_), request))
        return *routed;
    if (audioDriverProbes(libusb_get_device(handle_), interface))
        return kIOReturnBusy;
    // No way past the driver: step it aside for this request (and those that follow on it) and
    // bring it straight back. A sound card that vanishes for a moment beats a setting that never
    // reaches the device.
    auto aside = std::unique_ptr<DriverAside>(new DriverAside{interface, std::move(lock), {}});
    if (libusb_detach_kernel_driver(handle_, interface) != LIBUSB_SUCCESS)
        return kIOReturnExclusiveAccess;
    aside_ = std::move(aside);
    if (libusb_claim_interface(handle_, interface) != LIBUSB_SUCCESS) {
        bringDriverBack();
        return kIOReturnExclusiveAccess;
    }
    return transfer(request);
}

void LibusbConnection::bringDriverBack()
{
    if (!aside_)
        return;
    const int interface = aside_->interface;
    libusb_release_interface(handle_, interface);
    const int rebound = libusb_attach_kernel_driver(handle_, interface);
    // Whoever took the driver off binds it again: gone with the device is the one end of that.
    if (rebound != LIBUSB_SUCCESS && rebound != LIBUSB_ERROR_NO_DEVICE) {
        rebinds_.retry(libusb_get_device(handle_), interface);
        // A signal held back meanwhile ends the program the moment it is let through: the retries
        // cannot wait for the loop.
        if (terminationPending())
            rebinds_.finish();
    }
    aside_.reset();
}

IOReturn LibusbConnection::transfer(IOUSBDevRequest& request)
{
    const int done = libusb_control_transfer(handle_, request.bmRequestType, request.bRequest, request.wValue,
                                             request.wIndex, static_cast<unsigned char*>(request.pData),
                                             request.wLength, static_cast<unsigned int>(timeout_.count()));
    if (done < 0)
        return ioReturnFromLibusb(done);
    request.wLenDone = static_cast<UInt32>(done);
    // Fewer bytes than asked for is no DRC value set or read.
    return done < request.wLength ? kIOReturnUnderrun : kIOReturnSuccess;
}

}  // namespace platform::host
