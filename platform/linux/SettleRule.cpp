/*
 * Judges whether a USB device is ready to be used after it appears. settleFactsOf takes a snapshot
 * from device nodes and sysfs, and hasSettled decides on that snapshot alone, without touching the
 * system. A snapshot ages, so a device that has not settled needs a new one before it is judged
 * again.
 */
#include "SettleRule.h"

#include "UsbInterfaceSysfs.h"
#include "UsbSysfsName.h"

#include <fcntl.h>
#include <libusb.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace platform::host {

namespace {

constexpr std::uint8_t kAudioClass = 0x01;
constexpr std::uint8_t kAudioControlSubclass = 0x01;

// Opened and closed at once: the open itself is what this user's rights (mode, group, ACL) decide.
bool opensForReadWrite(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

std::string usbNodeOf(libusb_device* device)
{
    char path[32];
    // Bus 1, device 7 gives /dev/bus/usb/001/007.
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", libusb_get_bus_number(device),
                  libusb_get_device_address(device));
    return path;
}

}  // namespace

bool waitsForAudioDriver(libusb_device* device)
{
    libusb_config_descriptor* config = nullptr;
    // A failed call leaves no descriptor to free, and the device counts as not waiting for the
    // driver.
    if (libusb_get_config_descriptor(device, 0, &config) != LIBUSB_SUCCESS)
        return false;
    bool audio = false;
    for (int i = 0; i < config->bNumInterfaces && !audio; ++i) {
        const libusb_interface& each = config->interface[i];
        // The count is tested first, since an interface without settings has no element 0 to read.
        audio = each.num_altsetting > 0 && each.altsetting[0].bInterfaceNumber == 0 &&
                each.altsetting[0].bInterfaceClass == kAudioClass &&
                each.altsetting[0].bInterfaceSubClass == kAudioControlSubclass;
    }
    libusb_free_config_descriptor(config);
    return audio;
}

SettleFacts settleFactsOf(libusb_device* device, const std::set<std::string>& announced)
{
    SettleFacts facts;
    facts.usbNodeOpens = opensForReadWrite(usbNodeOf(device));
    const std::optional<std::string> interface = usbInterfaceName(usbSysfsName(device), 0);
    // Without interface 0 in sysfs the name stays empty, which hasSettled takes as not settled.
    if (!interface)
        return facts;
    facts.interfaceName = *interface;
    facts.driver = usbInterfaceDriver(*interface);
    facts.udevDoneWithInterface = announced.count(*interface) > 0;
    // The card is looked up only under the audio driver; until it exists there is no control
    // device to try.
    if (facts.driver == kUsbAudioDriver)
        if (const std::optional<int> card = usbInterfaceSoundCard(*interface))
            facts.controlDeviceOpens = opensForReadWrite("/dev/snd/controlC" + std::to_string(*card));
    return facts;
}

bool hasSettled(const SettleFacts& facts)
{
    if (facts.interfaceName.empty() || !facts.usbNodeOpens)
        return false;
    // Its card is made at the end of the driver's probe; before that the driver is still at work.
    if (facts.driver == kUsbAudioDriver)
        return facts.controlDeviceOpens;
    // Any other driver already bound is enough. With none bound, udev must have announced the
    // interface, since a driver might still be on its way.
    return !facts.driver.empty() || facts.udevDoneWithInterface;
}

std::chrono::milliseconds connectedFor(libusb_device* device)
{
    std::ifstream file("/sys/bus/usb/devices/" + usbSysfsName(device) + "/power/connected_duration");
    long long milliseconds = 0;
    // An unreadable or negative duration counts as zero, as if the device had just been connected.
    if (!(file >> milliseconds) || milliseconds < 0)
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(milliseconds);
}

}  // namespace platform::host
