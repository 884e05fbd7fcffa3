// The first QLX-MV26 opened through the platform's device interface, as DeviceAdded opens it, and
// everything obtained for it released when the test is done with it.
#pragma once

#include "getDictionary.h"

#include <IOKit/usb/IOUSBLib.h>

namespace emulation {

// Obtains the service, the plug-in and the device interface in turn and stops at the first
// failure. Members still null or zero then tell the destructor what there is nothing to release
// for, and openStatus_ stays kIOReturnNotOpen.
class OpenedDevice {
public:
    OpenedDevice()
    {
        io_iterator_t iterator = 0;
        // The matching call consumes the dictionary's reference, so it is not released here.
        if (IOServiceGetMatchingServices(kIOMasterPortDefault, getDictionary(), &iterator) != 0)
            return;
        service_ = IOIteratorNext(iterator);
        IOObjectRelease(iterator);
        SInt32 score = 0;
        if (!service_ || IOCreatePlugInInterfaceForService(service_, kIOUSBDeviceUserClientTypeID,
                                                           kIOCFPlugInInterfaceID, &plugIn_, &score) != 0)
            return;
        (*plugIn_)->QueryInterface(plugIn_, CFUUIDGetUUIDBytes(kIOUSBDeviceInterfaceID),
                                   reinterpret_cast<LPVOID*>(&device_));
        if (device_)
            openStatus_ = (*device_)->USBDeviceOpen(device_);
    }
    ~OpenedDevice()
    {
        // Goes in reverse order of obtaining, and closes the device only if the open succeeded.
        if (device_) {
            if (openStatus_ == kIOReturnSuccess)
                (*device_)->USBDeviceClose(device_);
            (*device_)->Release(device_);
        }
        if (plugIn_)
            IODestroyPlugInInterface(plugIn_);
        if (service_)
            IOObjectRelease(service_);
    }
    OpenedDevice(const OpenedDevice&) = delete;
    OpenedDevice& operator=(const OpenedDevice&) = delete;

    IOReturn openStatus() const { return openStatus_; }
    // Needs device_ to be set, which an openStatus() of kIOReturnSuccess guarantees.
    IOReturn request(IOUSBDevRequest& request) { return (*device_)->DeviceRequest(device_, &request); }

private:
    io_service_t service_ = 0;
    IOCFPlugInInterface** plugIn_ = nullptr;
    IOUSBDeviceInterface** device_ = nullptr;
    IOReturn openStatus_ = kIOReturnNotOpen;
};

}  // namespace emulation
