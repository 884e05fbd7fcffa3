/*
 * Translates libusb's return values into the platform's IOReturn codes through one switch, keeping
 * apart the failures that have a matching code, such as a timeout, a stall or a vanished device.
 */
#include "usb/LibusbStatus.h"

#include <libusb.h>

namespace platform::host {

IOReturn ioReturnFromLibusb(int error)
{
    if (error >= 0)
        return kIOReturnSuccess;
    switch (error) {
    case LIBUSB_ERROR_IO:
        return kIOReturnIOError;
    case LIBUSB_ERROR_INVALID_PARAM:
        return kIOReturnBadArgument;
    case LIBUSB_ERROR_ACCESS:
        return kIOReturnNotPermitted;
    case LIBUSB_ERROR_NO_DEVICE:
        return kIOReturnNoDevice;
    case LIBUSB_ERROR_NOT_FOUND:
        return kIOReturnNotFound;
    case LIBUSB_ERROR_BUSY:
        return kIOReturnBusy;
    case LIBUSB_ERROR_TIMEOUT:
        return kIOReturnTimeout;
    case LIBUSB_ERROR_OVERFLOW:
        return kIOReturnOverrun;
    case LIBUSB_ERROR_PIPE:
        return kIOUSBPipeStalled;
    case LIBUSB_ERROR_INTERRUPTED:
        return kIOReturnAborted;
    case LIBUSB_ERROR_NO_MEM:
        return kIOReturnNoMemory;
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return kIOReturnUnsupported;
    default:
        // LIBUSB_ERROR_OTHER and codes not listed above end here, so an unknown failure still
        // comes out as an error and not as success.
        return kIOReturnError;
    }
}

}  // namespace platform::host
