#pragma once

#include <IOKit/IOKitLib.h>

// What a device going away shows: any status past the two DRC values disables the matrix.
inline constexpr UInt8 kDeviceGoneStatus = 0xFF;

// Drains the terminate iterator, which arms it again; with a refCon (a DRCStatusDisplay) every
// departed QLX-MV26 shows kDeviceGoneStatus.
void DeviceRemoved(void* refCon, io_iterator_t iterator);
