// The way to a feature unit whose interface the kernel's audio driver holds: the mixer control that
// driver made for the unit's control, which it writes and reads with the very same class request.
#pragma once

#include <IOKit/usb/IOUSBLib.h>

#include <optional>

struct libusb_device;

namespace platform::host {

class SoundCardControl;

// The sound card the driver made for the interface, found through sysfs.
std::optional<int> cardOf(libusb_device* device, int interface);
// The card's loudness control, only when it is its single one-value read-write boolean of that name.
bool isTheOnlyBooleanSwitch(const SoundCardControl& control);

// A SET_CUR or GET_CUR of the one-byte loudness control on a feature unit's master channel, made
// through the driver's mixer control. Nothing when the request or the device offers no such
// control, so that the caller can take another way.
std::optional<IOReturn> requestThroughAudioDriver(libusb_device* device, IOUSBDevRequest& request);

}  // namespace platform::host
