/*
 * Looks up in sysfs what the kernel holds for a USB device: the interface name found from a device
 * name and interface number is what the driver and sound card lookups take, and each call reads
 * sysfs afresh.
 */
#include "UsbInterfaceSysfs.h"

#include <filesystem>

namespace platform::host {

namespace {

const std::filesystem::path kUsbDevices = "/sys/bus/usb/devices";

bool isNumber(const std::string& text)
{
    // Six digits at most, so std::stoi on a card number cannot overflow.
    return !text.empty() && text.size() <= 6 && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::optional<std::string> usbInterfaceName(const std::string& device, int interface)
{
    // Named "<device>:<configuration>.<interface>"; only the active configuration has any.
    const std::string prefix = device + ":";
    const std::string suffix = "." + std::to_string(interface);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(kUsbDevices, error)) {
        const std::string name = entry.path().filename().string();
        // For "1-2" and interface 0, "1-2:1.0" leaves "1" as the configuration; the size check
        // keeps that length from wrapping below zero.
        if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0 ||
            !isNumber(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size())))
            continue;
        return name;
    }
    return std::nullopt;
}

std::string usbInterfaceDriver(const std::string& interfaceName)
{
    std::error_code error;
    // The link's target ends in the driver's name; with no link the read fails and the answer is
    // empty.
    const std::filesystem::path driver = std::filesystem::read_symlink(kUsbDevices / interfaceName / "driver", error);
    return error ? std::string() : driver.filename().string();
}

std::optional<int> usbInterfaceSoundCard(const std::string& interfaceName)
{
    std::error_code error;
    // A folder that cannot be opened gives an end iterator, so the loop is skipped.
    for (const auto& entry : std::filesystem::directory_iterator(kUsbDevices / interfaceName / "sound", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("card", 0) == 0 && isNumber(name.substr(4)))
            return std::stoi(name.substr(4));
    }
    return std::nullopt;
}

}  // namespace platform::host
