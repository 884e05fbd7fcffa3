// The USB device user client: the device interface and its control request.
#pragma once

#include <IOKit/IOCFPlugIn.h>

#define kIOUSBDeviceClassName "IOUSBDevice"
#define kUSBVendorID "idVendor"
#define kUSBProductID "idProduct"

#define kIOUSBDeviceUserClientTypeID                                                                            \
    CFUUIDGetConstantUUIDWithBytes(nullptr, 0x9D, 0xC7, 0xB7, 0x80, 0x9E, 0xC0, 0x11, 0xD4, 0xA5, 0x4F, 0x00, \
                                   0x0A, 0x27, 0x05, 0x28, 0x61)
#define kIOUSBDeviceInterfaceID                                                                                 \
    CFUUIDGetConstantUUIDWithBytes(nullptr, 0x5C, 0x81, 0x87, 0xD0, 0x9E, 0xF3, 0x11, 0xD4, 0x8B, 0x45, 0x00, \
                                   0x0A, 0x27, 0x05, 0x28, 0x61)

struct IOUSBDevRequest {
    UInt8 bmRequestType;
    UInt8 bRequest;
    UInt16 wValue;
    UInt16 wIndex;
    UInt16 wLength;
    void* pData;
    UInt32 wLenDone;
};

// The base version of the interface: only what the suite calls.
struct IOUSBDeviceInterface {
    IUNKNOWN_C_GUTS;
    IOReturn (*USBDeviceOpen)(void* self);
    IOReturn (*USBDeviceClose)(void* self);
    // One synchronous control transfer on the default pipe; fills pData for a device-to-host request.
    IOReturn (*DeviceRequest)(void* self, IOUSBDevRequest* req);
};
