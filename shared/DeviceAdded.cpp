#include "DeviceAdded.h"

#include "DRCControlRequest.h"
#include "DRCStatusDisplay.h"
#include "LoginItemRegistry.h"
#include "getDictionary.h"

#include <IOKit/usb/IOUSBLib.h>

namespace {

struct Variant {
    bool (*isEnableLoginItem)();
    bool readsBack;  // examines the write and follows a good one with a read
};

constexpr Variant kUtility{utility::isEnableLoginItem, true};
constexpr Variant kAgent{agent::isEnableLoginItem, false};

void writeDRC(IOUSBDeviceInterface** dev, const Variant& variant)
{
    UInt8 drc = drcValue(variant.isEnableLoginItem());
    IOUSBDevRequest write = drcWriteRequest(&drc);
    const IOReturn written = (*dev)->DeviceRequest(dev, &write);
    if (variant.readsBack && written == kIOReturnSuccess) {
        UInt8 answer = 0;
        IOUSBDevRequest read = drcReadRequest(&answer);
        (*dev)->DeviceRequest(dev, &read);
    }
}

// Everything obtained for the device is released here, in reverse order, whatever failed.
void visit(io_service_t usbDevice, const Variant& variant)
{
    IOCFPlugInInterface** plugInInterface = nullptr;
    SInt32 score = 0;
    const kern_return_t kr = IOCreatePlugInInterfaceForService(usbDevice, kIOUSBDeviceUserClientTypeID,
                                                               kIOCFPlugInInterfaceID, &plugInInterface, &score);
    if (kr == kIOReturnSuccess && plugInInterface) {
        IOUSBDeviceInterface** dev = nullptr;
        const HRESULT result = (*plugInInterface)->QueryInterface(
            plugInInterface, CFUUIDGetUUIDBytes(kIOUSBDeviceInterfaceID), reinterpret_cast<LPVOID*>(&dev));
        if (result == S_OK && dev) {
            if ((*dev)->USBDeviceOpen(dev) == kIOReturnSuccess) {
                writeDRC(dev, variant);
                (*dev)->USBDeviceClose(dev);
            }
            (*dev)->Release(dev);
        }
        IODestroyPlugInInterface(plugInInterface);
    }
    IOObjectRelease(usbDevice);
}

// Drains the iterator: that is what arms a notification for its next event.
void visitAll(io_iterator_t iterator, const Variant& variant)
{
    while (io_service_t usbDevice = IOIteratorNext(iterator))
        visit(usbDevice, variant);
}

}  // namespace

namespace utility {

void DeviceAdded(void* refCon, io_iterator_t iterator)
{
    io_iterator_t lookedUp = 0;
    if (iterator == 0) {
        // A failed lookup leaves no iterator and so visits nothing; the display below still runs.
        IOServiceGetMatchingServices(kIOMasterPortDefault, getDictionary(), &lookedUp);
        iterator = lookedUp;
    }
    if (iterator)
        visitAll(iterator, kUtility);
    if (lookedUp)
        IOObjectRelease(lookedUp);

    if (refCon)
        static_cast<DRCStatusDisplay*>(refCon)->displayStatus(drcValue(isEnableLoginItem()));
}

}  // namespace utility

namespace agent {

void DeviceAdded(void*, io_iterator_t iterator)
{
    visitAll(iterator, kAgent);
}

}  // namespace agent
