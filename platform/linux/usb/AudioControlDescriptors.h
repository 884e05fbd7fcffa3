// What a device's USB Audio Class 1.0 control interface declares, read from its descriptors.
#pragma once

struct libusb_device;

namespace platform::host {

// True when feature unit `unit` of audio control interface `interface` declares control `selector`
// for its master channel and no other feature unit declares it there: the kernel's audio driver
// then offers exactly one mixer control for it.
bool declaresOnlyMasterControl(libusb_device* device, int interface, int unit, int selector);

}  // namespace platform::host
