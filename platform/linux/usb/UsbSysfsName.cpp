#include "usb/UsbSysfsName.h"

#include <libusb.h>

#include <array>
#include <cstdint>

namespace platform::host {

std::string usbSysfsName(libusb_device* device)
{
    const std::string bus = std::to_string(libusb_get_bus_number(device));
    std::array<std::uint8_t, 7> ports{};  // USB 3 allows at most seven tiers below the root
    const int depth = libusb_get_port_numbers(device, ports.data(), static_cast<int>(ports.size()));
    // Appended piece by piece: GCC 12 at -O3 warns falsely about "literal" + std::string.
    std::string name;
    if (depth <= 0)
        return name.append("usb").append(bus);
    name.append(bus).append("-");
    for (int i = 0; i < depth; ++i)
        name.append(i ? "." : "").append(std::to_string(ports[i]));
    return name;
}

}  // namespace platform::host
