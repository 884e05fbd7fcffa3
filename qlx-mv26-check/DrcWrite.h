// The setting written once to an opened QLX-MV26 through the suite's own USB connection, as the agent
// writes it: one SET_CUR, no read-back.
#pragma once

#include "Finding.h"

#include <cstdint>

struct libusb_device_handle;

namespace check {

// Takes the handle over and closes it.
Finding writeDrc(libusb_device_handle* handle, std::uint8_t value);

}  // namespace check
