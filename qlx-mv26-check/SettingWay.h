// Which way the DRC request takes to a QLX-MV26, as the suite's USB backend would choose it: straight
// to interface 0, through the audio driver's "Loudness" mixer control of feature unit 13, or past the
// driver, which is stepped aside for each write. Read from the device's descriptors and sysfs, so it
// is known even where the device cannot be opened.
#pragma once

#include "Finding.h"

struct libusb_device;
struct libusb_device_handle;

namespace check {

// `handle` is the opened device, or null; with it, a free interface 0 is also claimed for a moment
// to see that no other program holds it. Not fine when no way leads to the device.
Finding settingWay(libusb_device* device, libusb_device_handle* handle);

}  // namespace check
