// What a device's USB Audio Class 1.0 control interface declares, read from its descriptors.
#pragma once

#include <cstdint>

struct libusb_device;

namespace platform::host {

// True when feature unit `unit` of audio control interface `interface` declares control `selector`
// for its master channel and no other feature unit declares it there: the kernel's audio driver
// then offers exactly one mixer control for it.
bool declaresOnlyMasterControl(libusb_device* device, int interface, int unit, int selector);
// The same in configuration `configuration`, from the descriptors libusb keeps, where the active
// one is known already: nothing is read from sysfs for it.
bool declaresOnlyMasterControl(libusb_device* device, std::uint8_t configuration, int interface, int unit,
                               int selector);

}  // namespace platform::host
