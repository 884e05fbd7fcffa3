// How libusb's outcomes read as the platform's status codes.
#pragma once

#include <IOKit/IOKitLib.h>

namespace platform::host {

// Every libusb error becomes a non-zero status; 0 and positive byte counts are success.
IOReturn ioReturnFromLibusb(int error);

}  // namespace platform::host
