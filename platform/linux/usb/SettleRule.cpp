/*
 * Gathers what sysfs, /dev and udev's runtime folder show of a USB device into one SettleFacts,
 * and judges from that snapshot whether the device is ready. settleFactsOf() does the looking: it
 * returns as soon as a further question makes no sense, and leaves the remaining facts at their
 * defaults. hasSettled(), udevAtControlDevice() and udevDoneBeforeListening() look at nothing but
 * those facts, so a device that has changed needs a fresh snapshot. The caller keeps the set of
 * announced names, which must be spelled as they are looked up here.
 */
#include "usb/SettleRule.h"

#include "usb/UsbInterfaceSysfs.h"
#include "usb/UsbSysfsName.h"

#include <fcntl.h>
#include <libusb.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace platform::host {

namespace {

constexpr std::uint8_t kAudioClass = 0x01;
constexpr std::uint8_t kAudioControlSubclass = 0x01;

// Asked of the kernel, which weighs this user's rights (mode, group, ACL) as an open would; the
// programs run with real and effective ids alike.
bool mayReadAndWrite(const std::string& path)
{
    return ::access(path.c_str(), R_OK | W_OK) == 0;
}

bool exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// udevd's runtime folder: its control socket, its queue's marker and its database.
constexpr char kUdevRuntime[] = "/run/udev";

// "116:0" for the card's control device, as the kernel gives it in sysfs; empty where it does not.
std::string deviceNumberOf(const std::string& sysfsPath)
{
    const int fd = ::open((sysfsPath + "/dev").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char text[24] = {};
    const ssize_t length = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    // A failed read returns -1, which must not turn into a huge size; it gives an empty number
    // instead.
    std::string number(text, length > 0 ? static_cast<std::size_t>(length) : 0);
    // The newline that sysfs puts after the value would otherwise end up in the path of the
    // database file.
    while (!number.empty() && (number.back() == '\n' || number.back() == ' '))
        number.pop_back();
    return number;
}

std::string usbNodeOf(libusb_device* device)
{
    // Bus 1, address 7 gives "/dev/bus/usb/001/007". Both numbers are single bytes, so three
    // digits each are enough and the buffer has room to spare.
    char path[32];
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", libusb_get_bus_number(device),
                  libusb_get_device_address(device));
    return path;
}

}  // namespace

bool waitsForAudioDriver(libusb_device* device)
{
    libusb_config_descriptor* config = nullptr;
    // Index 0 is the first configuration the device lists, whichever one is active.
    if (libusb_get_config_descriptor(device, 0, &config) != LIBUSB_SUCCESS)
        return false;
    bool audio = false;
    for (int i = 0; i < config->bNumInterfaces && !audio; ++i) {
        const libusb_interface& each = config->interface[i];
        // An interface's place in the array need not be its number, so the number is compared too.
        // The first alternate setting speaks for the interface, and one without settings is passed
        // over.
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
    facts.usbNodeAccessible = mayReadAndWrite(usbNodeOf(device));
    const std::optional<std::string> interface = configuredInterfaceName(usbSysfsName(device), 0);
    if (!interface)
        return facts;
    // A driver bound to it says it is there; only without one is that asked.
    const std::string driver = usbInterfaceDriver(*interface);
    // On this way out interfaceName stays empty, which hasSettled() reads as a device that is not
    // there yet.
    if (driver.empty() && !usbInterfaceExists(*interface))
        return facts;
    facts.interfaceName = *interface;
    facts.driver = driver;
    facts.udevDoneWithInterface = announced.count(*interface) > 0;
    // All further facts concern the card the audio driver makes; with another driver, or none,
    // they stay false.
    if (facts.driver != kUsbAudioDriver)
        return facts;
    const std::optional<int> card = usbInterfaceSoundCard(*interface);
    facts.driverProbing = !card;
    if (!card)
        return facts;
    const std::string control = "controlC" + std::to_string(*card);
    facts.controlDeviceExists = exists("/dev/snd/" + control);
    facts.controlDeviceAccessible = facts.controlDeviceExists && mayReadAndWrite("/dev/snd/" + control);
    facts.udevDoneWithControlDevice = announced.count(announcedControlDevice(*interface, *card)) > 0;
    facts.udevRuns = exists(std::string(kUdevRuntime) + "/control");
    // The two facts below serve only a device whose announcement was not heard. Once it was, they
    // stay false, so udevDoneBeforeListening() answers false although udev is done: ask
    // udevDoneWithControlDevice first.
    if (!facts.udevRuns || facts.udevDoneWithControlDevice)
        return facts;
    // The marker is there while udevd has events at hand, so its absence means an empty queue.
    facts.udevQueueEmpty = !exists(std::string(kUdevRuntime) + "/queue");
    const std::string number =
        deviceNumberOf("/sys/bus/usb/devices/" + *interface + "/sound/card" + std::to_string(*card) + "/" + control);
    // "116:0" leads to /run/udev/data/c116:0. Without a number there is no file to ask for, and
    // the fact stays false.
    facts.controlDeviceInUdevDatabase = !number.empty() && exists(std::string(kUdevRuntime) + "/data/c" + number);
    return facts;
}

std::string announcedControlDevice(const std::string& interfaceName, int card)
{
    return interfaceName + "/controlC" + std::to_string(card);
}

bool hasSettled(const SettleFacts& facts)
{
    if (facts.interfaceName.empty() || !facts.usbNodeAccessible)
        return false;
    // Its card is made at the end of the driver's probe; before that the driver is still at work.
    if (facts.driver == kUsbAudioDriver)
        return facts.controlDeviceAccessible && facts.udevDoneWithControlDevice;
    // Any other driver settles it at once. With no driver and no announcement, udev may still be
    // about to load one, so the device keeps waiting.
    return !facts.driver.empty() || facts.udevDoneWithInterface;
}

bool udevAtControlDevice(const SettleFacts& facts)
{
    // controlDeviceExists is only ever set for a card of the audio driver, so this is false during
    // its probe and for other drivers.
    return facts.udevRuns && facts.controlDeviceExists && !facts.udevDoneWithControlDevice;
}

bool udevDoneBeforeListening(const SettleFacts& facts)
{
    return facts.udevRuns && facts.controlDeviceInUdevDatabase && facts.udevQueueEmpty;
}

std::chrono::milliseconds connectedFor(libusb_device* device)
{
    const std::string path = "/sys/bus/usb/devices/" + usbSysfsName(device) + "/power/connected_duration";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::chrono::milliseconds(0);
    // Zero-filled and read one byte short, so that strtoll() finds a terminated text.
    char text[24] = {};
    const ssize_t length = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    char* end = nullptr;
    const long long milliseconds = length > 0 ? std::strtoll(text, &end, 10) : 0;
    // "1500\n" gives 1500 with end at the newline. A text without digits leaves end at its start,
    // and after a failed read strtoll() was not called at all; both count as zero.
    if (length <= 0 || end == text || milliseconds < 0)
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(milliseconds);
}

}  // namespace platform::host
