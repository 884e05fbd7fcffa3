/*
 * Takes each terminated service off the iterator and releases it, whether or not a display is
 * there to be told.
 */
#include "DeviceRemoved.h"

#include "DRCStatusDisplay.h"

void DeviceRemoved(void* refCon, io_iterator_t iterator)
{
    while (io_service_t usbDevice = IOIteratorNext(iterator)) {
        if (refCon)
            static_cast<DRCStatusDisplay*>(refCon)->displayStatus(kDeviceGoneStatus);
        IOObjectRelease(usbDevice);
    }
}
