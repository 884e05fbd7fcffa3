// The plug-in and device interfaces of the USB device user client, over the backend's bus.
#include "CFTypes.h"
#include "IORegistry.h"

#include <IOKit/usb/IOUSBLib.h>

#include <cstdio>
#include <memory>

using platform::runtime;
using platform::backend::UsbDeviceConnection;
using platform::backend::UsbDeviceKey;

namespace {

// Both objects are standard-layout with the function table first, so the COM-style `**` handle
// and the object are the same address.
struct PlugIn {
    const IOCFPlugInInterface* table;
    // A copied key, not a link to the service object, so the plug-in does not depend on the
    // service handle staying live.
    UsbDeviceKey device;
    std::string handle;
};

struct DeviceInterface {
    const IOUSBDeviceInterface* table;
    UsbDeviceKey device;
    std::string handle;
    // Starts at 1 for the reference QueryInterface hands to its caller; deviceRelease deletes the
    // object when it reaches 0.
    ULONG retainCount = 1;
    // Null while the device is not open, which is how open, close and request tell the state.
    std::unique_ptr<UsbDeviceConnection> connection;
};

PlugIn& plugInOf(void* self)
{
    return *static_cast<PlugIn*>(self);
}

DeviceInterface& deviceOf(void* self)
{
    return *static_cast<DeviceInterface*>(self);
}

// Success prints as a bare 0, anything else as eight hex digits: 1 becomes 0x00000001. The cast to
// unsigned keeps error codes with the top bit set readable.
std::string hex(IOReturn status)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(status));
    return status == 0 ? "0" : text;
}

// Writes the eight setup bytes in bus order, the 16-bit fields low byte first: type 0x80, request
// 6, value 0x0100, index 0 and length 18 give "80 06 00 01 00 00 12 00". The data follows a bar,
// then the status. It is called after the transfer, so the buffer is shown as the transfer left
// it.
std::string describe(const IOUSBDevRequest& request, IOReturn status)
{
    char setup[48];
    std::snprintf(setup, sizeof setup, "%02X %02X %02X %02X %02X %02X %02X %02X", request.bmRequestType,
                  request.bRequest, request.wValue & 0xFF, request.wValue >> 8, request.wIndex & 0xFF,
                  request.wIndex >> 8, request.wLength & 0xFF, request.wLength >> 8);
    std::string text = setup;
    if (request.pData && request.wLength > 0) {
        text += " |";
        const auto* bytes = static_cast<const UInt8*>(request.pData);
        for (UInt16 i = 0; i < request.wLength; ++i) {
            char byte[4];
            std::snprintf(byte, sizeof byte, " %02X", bytes[i]);
            text += byte;
        }
    }
    return text + " -> " + hex(status);
}

IOReturn deviceOpen(void* self)
{
    DeviceInterface& device = deviceOf(self);
    // Stands when this interface already has a connection: a second open is refused without asking
    // the backend, and the first connection stays in use.
    IOReturn status = kIOReturnExclusiveAccess;
    if (!device.connection)
        status = runtime().backends().usb.open(device.device, device.connection);
    if (status != kIOReturnSuccess && !device.connection)
        device.connection.reset();
    if (runtime().recording())
        runtime().record("USBDeviceOpen", device.handle, hex(status));
    return status;
}

IOReturn deviceClose(void* self)
{
    DeviceInterface& device = deviceOf(self);
    IOReturn status = kIOReturnNotOpen;
    if (device.connection) {
        // The status is taken from close before the connection is dropped. Whatever it says, the
        // interface then counts as closed and may be opened again.
        status = device.connection->close();
        device.connection.reset();
    }
    if (runtime().recording())
        runtime().record("USBDeviceClose", device.handle, hex(status));
    return status;
}

IOReturn deviceRequest(void* self, IOUSBDevRequest* request)
{
    DeviceInterface& device = deviceOf(self);
    if (!request)
        return kIOReturnBadArgument;
    // Cleared first, so a request on a device that is not open reports no bytes done.
    request->wLenDone = 0;
    const IOReturn status = device.connection ? device.connection->controlRequest(*request) : kIOReturnNotOpen;
    if (runtime().recording())
        runtime().record("DeviceRequest", device.handle, describe(*request, status));
    return status;
}

ULONG deviceAddRef(void* self)
{
    return ++deviceOf(self).retainCount;
}

ULONG deviceRelease(void* self)
{
    DeviceInterface& device = deviceOf(self);
    runtime().record("Release", device.handle);
    if (--device.retainCount > 0)
        return device.retainCount;
    // The ledger entry made in plugInQueryInterface is settled only at the last release, and
    // before the delete, since the handle lives in the object.
    runtime().ledger().released(device.handle);
    delete &device;  // an open connection closes with it
    return 0;
}

// The device interface leads to no other interface, so each query fails with the out pointer
// nulled.
HRESULT deviceQueryInterface(void*, REFIID, LPVOID* ppv)
{
    if (ppv)
        *ppv = nullptr;
    return E_NOINTERFACE;
}

// The initialisers are positional and must keep the order of the slots in IOUSBDeviceInterface, or
// a caller would reach the wrong function.
const IOUSBDeviceInterface deviceTable = {
    nullptr, deviceQueryInterface, deviceAddRef, deviceRelease, deviceOpen, deviceClose, deviceRequest,
};

// Makes a new device interface on each successful query, owned by the caller with a count of 1. It
// copies the device key and keeps no pointer to the plug-in, so the plug-in may be destroyed
// first.
HRESULT plugInQueryInterface(void* self, REFIID iid, LPVOID* ppv)
{
    PlugIn& plugIn = plugInOf(self);
    if (!ppv)
        return E_NOINTERFACE;
    *ppv = nullptr;
    HRESULT result = E_NOINTERFACE;
    // The identifier is compared first, so the backend is asked only about the supported
    // interface. Its refusal reaches the caller as E_NOINTERFACE too, without the backend's own
    // code.
    if (platform::core::sameUUID(kIOUSBDeviceInterfaceID, iid) &&
        runtime().backends().usb.queryDeviceInterface(plugIn.device) == kIOReturnSuccess) {
        auto* device = new DeviceInterface{&deviceTable, plugIn.device, runtime().ledger().obtained("IOUSBDeviceInterface"), 1, {}};
        *ppv = device;
        result = S_OK;
        if (runtime().recording())
            runtime().record("QueryInterface", plugIn.handle, "-> " + device->handle);
    } else {
        runtime().record("QueryInterface", plugIn.handle, "-> E_NOINTERFACE");
    }
    return result;
}

// Plug-ins are not counted. AddRef and Release change nothing, and the object lives until
// IODestroyPlugInInterface deletes it.
ULONG plugInAddRef(void*)
{
    return 1;
}

ULONG plugInRelease(void*)
{
    return 1;
}

const IOCFPlugInInterface plugInTable = {nullptr, plugInQueryInterface, plugInAddRef, plugInRelease};

}  // namespace

// Turns a live service handle into a plug-in, the first step towards a device interface. Both
// results are cleared before anything can fail, and the score stays 0 even on success.
kern_return_t IOCreatePlugInInterfaceForService(io_service_t service, CFUUIDRef pluginType, CFUUIDRef interfaceType,
                                                IOCFPlugInInterface*** theInterface, SInt32* theScore)
{
    if (!theInterface || !theScore)
        return kIOReturnBadArgument;
    *theInterface = nullptr;
    *theScore = 0;
    const auto device = runtime().registry().deviceOf(service);
    kern_return_t status = kIOReturnBadArgument;
    // A dead handle or an unknown type stops here with kIOReturnBadArgument; the backend's status
    // replaces it only when all three tests pass.
    if (device && CFEqual(pluginType, kIOUSBDeviceUserClientTypeID) && CFEqual(interfaceType, kIOCFPlugInInterfaceID))
        status = runtime().backends().usb.createPlugIn(device->key);
    if (status == kIOReturnSuccess) {
        // The cast below relies on the table being the first member: callers read the function
        // table through the same address.
        auto* plugIn = new PlugIn{&plugInTable, device->key, runtime().ledger().obtained("IOCFPlugInInterface")};
        *theInterface = reinterpret_cast<IOCFPlugInInterface**>(plugIn);
        runtime().record("IOCreatePlugInInterfaceForService", plugIn->handle, "0");
    } else {
        if (runtime().recording())
            runtime().record("IOCreatePlugInInterfaceForService", "none", hex(status));
    }
    return status;
}

// Frees what IOCreatePlugInInterfaceForService made, so the pointer must not be used again. Device
// interfaces obtained through it stay valid and need their own Release.
kern_return_t IODestroyPlugInInterface(IOCFPlugInInterface** interface)
{
    if (!interface)
        return kIOReturnBadArgument;
    auto* plugIn = reinterpret_cast<PlugIn*>(interface);
    runtime().record("IODestroyPlugInInterface", plugIn->handle);
    runtime().ledger().released(plugIn->handle);
    delete plugIn;
    return kIOReturnSuccess;
}
