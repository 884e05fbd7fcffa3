// One opened device on libusb: control requests on its default pipe.
#pragma once

#include <platform/backend/UsbBus.h>

#include <chrono>

struct libusb_device_handle;

namespace platform::host {

class DriverRebinds;

class LibusbConnection final : public backend::UsbDeviceConnection {
public:
    // Takes the handle over; it is closed by close() or, at the latest, here in the destructor.
    // `rebinds` takes over a driver that could not be bound again at once; it must outlive this.
    LibusbConnection(libusb_device_handle* handle, std::chrono::milliseconds timeout, DriverRebinds& rebinds);
    ~LibusbConnection() override;
    LibusbConnection(const LibusbConnection&) = delete;
    LibusbConnection& operator=(const LibusbConnection&) = delete;

    IOReturn controlRequest(IOUSBDevRequest& request) override;
    IOReturn close() override;

private:
    IOReturn transfer(IOUSBDevRequest& request);
    IOReturn toInterfaceHeldByKernel(int interface, IOUSBDevRequest& request);

    libusb_device_handle* handle_;
    const std::chrono::milliseconds timeout_;
    DriverRebinds& rebinds_;
};

}  // namespace platform::host
