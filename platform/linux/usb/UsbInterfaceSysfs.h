// What sysfs says about one interface of a USB device: whether it exists, which driver holds it and
// which sound card that driver made for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::host {

// The interface's kernel name ("1-3:1.0") under the device's ("1-3"), while it exists.
std::optional<std::string> usbInterfaceName(const std::string& device, int interface);
// The name it has in the active configuration, whether or not it exists: for a caller whose next
// look under it (its driver, its card) finds nothing where there is no interface anyway.
std::optional<std::string> configuredInterfaceName(const std::string& device, int interface);
bool usbInterfaceExists(const std::string& interfaceName);
// The configuration the interface belongs to, as its name says: 1 for "1-3:1.0".
std::uint8_t usbInterfaceConfiguration(const std::string& interfaceName);
// The driver bound to the interface ("snd-usb-audio"), or empty when none is.
std::string usbInterfaceDriver(const std::string& interfaceName);
// The number of the sound card made for the interface, while it has one.
std::optional<int> usbInterfaceSoundCard(const std::string& interfaceName);

}  // namespace platform::host
