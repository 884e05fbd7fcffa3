// One opened device on libusb: control requests on its default pipe.
#pragma once

#include "loop/MonotonicClock.h"
#include <platform/backend/UsbBus.h>

#include <chrono>
#include <memory>

struct libusb_device_handle;

namespace platform::host {

class DriverRebinds;
class UsbNodeLock;
class WriteRetries;

class LibusbConnection final : public backend::UsbDeviceConnection {
public:
    // Takes the handle over; it is closed by close() or, at the latest, here in the destructor.
    // `rebinds` takes over a driver that could not be bound again at once; `retries`, where given,
    // hears how each write went; `clock` counts the wait for the other program's turn. All must
    // outlive this. `nodeFd`, where known, is the handle's own open file of the device's node,
    // which then carries the lock the suite's programs share (see UsbNodeLock.h); -1 opens the node
    // again for it.
    LibusbConnection(libusb_device_handle* handle, std::chrono::milliseconds timeout, DriverRebinds& rebinds,
                     WriteRetries* retries = nullptr, MonotonicClock& clock = systemMonotonicClock(),
                     int nodeFd = -1);
    ~LibusbConnection() override;
    LibusbConnection(const LibusbConnection&) = delete;
    LibusbConnection& operator=(const LibusbConnection&) = delete;

    IOReturn controlRequest(IOUSBDevRequest& request) override;
    IOReturn close() override;

private:
    struct DriverAside;

    IOReturn toInterface(int interface, IOUSBDevRequest& request);
    IOReturn transfer(IOUSBDevRequest& request);
    IOReturn toInterfaceHeldByKernel(int interface, IOUSBDevRequest& request, std::unique_ptr<UsbNodeLock> lock);
    void bringDriverBack();

    libusb_device_handle* handle_;
    const int nodeFd_;
    const std::chrono::milliseconds timeout_;
    DriverRebinds& rebinds_;
    WriteRetries* retries_;
    MonotonicClock& clock_;
    // The audio driver this connection took off an interface: kept off for the requests that
    // follow on it (the utility's read-back) and bound again before anything else, at the latest
    // on close.
    std::unique_ptr<DriverAside> aside_;
};

}  // namespace platform::host
