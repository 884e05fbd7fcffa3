// Whether this user may open a QLX-MV26's USB node, and if not, why: the udev rule that grants the
// person at the seat access is missing, masked, not applied to the device yet, or applied while this
// user's session is not the seat's active one.
#pragma once

#include "Finding.h"

struct libusb_device;

namespace check {

// `openResult` is what libusb_open gave for the device (0 when it opened).
Finding deviceAccess(libusb_device* device, int openResult);

}  // namespace check
