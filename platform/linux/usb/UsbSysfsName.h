// The kernel's name for a USB device, as sysfs spells it: "1-4.2", or "usb1" for a root hub.
#pragma once

#include <string>

struct libusb_device;

namespace platform::host {

std::string usbSysfsName(libusb_device* device);

}  // namespace platform::host
