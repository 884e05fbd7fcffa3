/*
 * Works out how a write would reach interface 0 and puts it into words. The driver name from sysfs
 * decides first: usbfs means another program is in the way, no driver means the direct way, tested
 * with a brief claim if a handle is given. With a kernel driver bound, the mixer control is
 * checked step by step, and the first thing missing becomes the reason why the driver must be
 * stepped aside. That still counts as fine, because the write gets through.
 */
#include "SettingWay.h"

#include "usb/AudioControlDescriptors.h"
#include "usb/AudioDriverMixerRoute.h"
#include "usb/SoundCardControl.h"
#include "usb/UsbSysfsName.h"

#include <fcntl.h>
#include <libusb.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

namespace check {

namespace {

namespace fs = std::filesystem;
using namespace platform::host;

constexpr int kInterface = 0;
constexpr int kUnit = 13;
constexpr int kLoudness = 0x0A;
constexpr char kCost[] = "the sound card disappears for a moment and a stream playing through it is cut off";

// The kernel driver bound to interface 0, as sysfs names it; empty when none is.
std::string driverOf(libusb_device* device)
{
    // An interface's sysfs name is the device's name, a colon, the configuration, a dot and the
    // interface number. For a device 1-2, the prefix "1-2:" and suffix ".0" match 1-2:1.0 but not
    // 1-2.4:1.0, which belongs to a device behind a hub.
    const std::string prefix = usbSysfsName(device) + ":";
    const std::string suffix = "." + std::to_string(kInterface);
    std::error_code error;
    // If the folder cannot be read, the iterator starts at its end and the answer is empty, as for
    // no driver.
    for (const auto& entry : fs::directory_iterator("/sys/bus/usb/devices", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0 || !name.ends_with(suffix))
            continue;
        // An unbound interface has no `driver` link, so the read fails and the name is empty.
        const fs::path driver = fs::read_symlink(entry.path() / "driver", error);
        return error ? std::string() : driver.filename().string();
    }
    return {};
}

// Why the driver's mixer control cannot be used, or nothing when it can.
std::optional<std::string> loudnessControlMissing(libusb_device* device, int& card)
{
    if (!declaresOnlyMasterControl(device, kInterface, kUnit, kLoudness))
        return std::string("the device's descriptors declare no loudness control on unit 13's master channel alone");
    const std::optional<int> found = cardOf(device, kInterface);
    if (!found)
        return std::string("the descriptors declare unit 13's loudness control, but the driver has made no sound "
                           "card for interface 0");
    // Set before the remaining checks, so the caller may rely on it only when nothing is returned
    // as missing.
    card = *found;
    const std::string node = "/dev/snd/controlC" + std::to_string(card);
    // Opened and closed again just to tell a refused permission from the failures
    // `SoundCardControl::open` would report below without a reason.
    const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == EACCES ? "this user may not open " + node + ", the card's control device"
                               : node + ", the card's control device, is missing";
    ::close(fd);
    const std::optional<SoundCardControl> control = SoundCardControl::open(card);
    if (!control)
        return node + " speaks a control protocol of another version";
    if (!isTheOnlyBooleanSwitch(*control))
        return "card " + std::to_string(card) + " offers no single \"Loudness\" switch";
    return std::nullopt;
}

}  // namespace

Finding settingWay(libusb_device* device, libusb_device_handle* handle)
{
    const std::string driver = driverOf(device);
    // The kernel shows usbfs as the driver of an interface that a user program has claimed.
    if (driver == "usbfs")
        return {false, "none: another program holds interface 0 through usbfs, so no write gets through until it "
                       "lets go"};
    if (driver.empty()) {
        // Without a handle no claim can be tried, so the word of sysfs has to do.
        if (!handle)
            return {true, "straight to the device: no driver holds interface 0"};
        const int claimed = libusb_claim_interface(handle, kInterface);
        if (claimed == LIBUSB_SUCCESS) {
            // Given back at once, so that a later write can claim the interface itself.
            libusb_release_interface(handle, kInterface);
            return {true, "straight to the device: no driver holds interface 0"};
        }
        // Busy with a kernel driver active means a driver is there although sysfs named none, for
        // instance one bound since the look above; that case goes on below under a general name.
        // Any other failure, or a failed driver query, ends here.
        if (claimed != LIBUSB_ERROR_BUSY || libusb_kernel_driver_active(handle, kInterface) != 1)
            return {false, std::string("none: interface 0 cannot be claimed (") + libusb_strerror(claimed) +
                               "); another program may hold it"};
    }
    const std::string named = driver.empty() ? "a kernel driver" : driver;
    // The -1 does not reach the report: whenever nothing is missing, the card number has been
    // filled in.
    int card = -1;
    if (const std::optional<std::string> missing = loudnessControlMissing(device, card))
        return {true, "the audio driver (" + named + ") is stepped aside for each write, as " + *missing + ": " + kCost};
    return {true, "through the audio driver's \"Loudness\" control of unit 13 (" + named + ", card " +
                      std::to_string(card) + ", /dev/snd/controlC" + std::to_string(card) +
                      "): the driver sends the request itself and nothing is unbound"};
}

}  // namespace check
