// Writes the DRC value to every QLX-MV26 an iterator yields. Each deliverable uses its own variant.
#pragma once

#include <IOKit/IOKitLib.h>

namespace utility {
// With iterator 0 it looks the devices up itself. Writes, reads back after a good write, and then,
// with a refCon (a DRCStatusDisplay), shows the stored setting.
void DeviceAdded(void* refCon, io_iterator_t iterator);
}  // namespace utility

namespace agent {
// Writes only; refCon is not used.
void DeviceAdded(void* refCon, io_iterator_t iterator);
}  // namespace agent
