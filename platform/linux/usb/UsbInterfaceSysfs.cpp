/*
 * Answers questions about a USB interface by reading sysfs afresh on each call, with nothing kept
 * in between. The interface's name is put together from the device's name and its active
 * configuration, and the other lookups take that name as the folder to look under. A failed read
 * gives an empty result, not an error, so a device unplugged midway looks like one without a
 * driver or card.
 */
#include "usb/UsbInterfaceSysfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <functional>

namespace platform::host {

namespace {

// Plain POSIX calls rather than std::filesystem: the agent looks here on every arrival, and stays
// small for it.
const std::string kUsbDevices = "/sys/bus/usb/devices/";

bool isNumber(const std::string& text)
{
    // The limit of six digits keeps std::stoi within int on any text that passes.
    return !text.empty() && text.size() <= 6 && text.find_first_not_of("0123456789") == std::string::npos;
}

// The first entry of the folder for which `wanted` says yes.
std::optional<std::string> findEntry(const std::string& folder, const std::function<bool(const std::string&)>& wanted)
{
    DIR* directory = opendir(folder.c_str());
    if (!directory)
        return std::nullopt;
    std::optional<std::string> found;
    while (const dirent* entry = readdir(directory)) {
        // Copied, since the next readdir() may overwrite the entry.
        const std::string name = entry->d_name;
        if (wanted(name)) {
            found = name;
            break;
        }
    }
    closedir(directory);
    return found;
}

}  // namespace

std::optional<std::string> configuredInterfaceName(const std::string& device, int interface)
{
    // Named "<device>:<configuration>.<interface>", and only the active configuration has any.
    const int fd = ::open((kUsbDevices + device + "/bConfigurationValue").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char text[8] = {};
    const ssize_t length = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    std::string configuration(text, length > 0 ? static_cast<std::size_t>(length) : 0);
    // Drops the newline sysfs ends the value with: "1\n" becomes "1". A bare newline becomes
    // empty, which isNumber() refuses.
    configuration = configuration.substr(0, configuration.find('\n'));
    if (!isNumber(configuration) || configuration == "0")
        return std::nullopt;  // not configured (yet)
    return device + ":" + configuration + "." + std::to_string(interface);
}

bool usbInterfaceExists(const std::string& interfaceName)
{
    return ::access((kUsbDevices + interfaceName).c_str(), F_OK) == 0;
}

std::optional<std::string> usbInterfaceName(const std::string& device, int interface)
{
    std::optional<std::string> name = configuredInterfaceName(device, interface);
    if (name && !usbInterfaceExists(*name))
        return std::nullopt;
    return name;
}

std::uint8_t usbInterfaceConfiguration(const std::string& interfaceName)
{
    // For "1-3:1.0" the parse starts after the colon and stops at the dot, giving 1; a name
    // without a colon gives 0.
    const std::size_t colon = interfaceName.rfind(':');
    return colon == std::string::npos ? 0
                                      : static_cast<std::uint8_t>(std::strtoul(interfaceName.c_str() + colon + 1,
                                                                               nullptr, 10));
}

std::string usbInterfaceDriver(const std::string& interfaceName)
{
    char target[PATH_MAX];
    // readlink() adds no terminating zero, so the returned length must bound the string. It fails
    // where the link is absent, as when no driver is bound.
    const ssize_t length = readlink((kUsbDevices + interfaceName + "/driver").c_str(), target, sizeof target - 1);
    if (length <= 0)
        return {};
    const std::string path(target, static_cast<std::size_t>(length));
    // A target ending in "/drivers/snd-usb-audio" gives "snd-usb-audio". Without a slash, npos + 1
    // wraps to 0 and the whole text is kept.
    return path.substr(path.rfind('/') + 1);
}

std::optional<int> usbInterfaceSoundCard(const std::string& interfaceName)
{
    const std::optional<std::string> card = findEntry(kUsbDevices + interfaceName + "/sound", [](const std::string& name) {
        // Searching backwards from position 0 tests the start of the name only. "card0" passes;
        // "card" and "controlC0" do not.
        return name.rfind("card", 0) == 0 && isNumber(name.substr(4));
    });
    if (!card)
        return std::nullopt;
    return std::stoi(card->substr(4));
}

}  // namespace platform::host
