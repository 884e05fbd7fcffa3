#include "usb/AudioDriverMixerRoute.h"

#include "usb/AudioControlDescriptors.h"
#include "usb/SoundCardControl.h"
#include "usb/UsbInterfaceSysfs.h"
#include "usb/UsbSysfsName.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace platform::host {

namespace {

constexpr UInt8 kSetRequestType = 0x21;  // class request to an interface, host to device
constexpr UInt8 kGetRequestType = 0xA1;
constexpr UInt8 kSetCur = 0x01;
constexpr UInt8 kGetCur = 0x81;
constexpr int kLoudness = 0x0A;
// The name the driver gives a feature unit's loudness control when the device names it nothing else.
constexpr char kLoudnessControl[] = "Loudness";

IOReturn ioReturnFromErrno(int error)
{
    switch (-error) {
    case ETIMEDOUT:
        return kIOReturnTimeout;
    case ENODEV:
        return kIOReturnNoDevice;
    case EPIPE:
        return kIOUSBPipeStalled;
    case EBUSY:
        return kIOReturnBusy;
    case EACCES:
    case EPERM:
        return kIOReturnNotPermitted;
    default:
        return kIOReturnIOError;
    }
}

snd_ctl_elem_id loudnessId(unsigned index)
{
    snd_ctl_elem_id id{};
    id.iface = SNDRV_CTL_ELEM_IFACE_MIXER;
    id.index = index;
    static_assert(sizeof kLoudnessControl <= sizeof id.name);
    std::memcpy(id.name, kLoudnessControl, sizeof kLoudnessControl);
    return id;
}

}  // namespace

std::optional<int> cardOf(libusb_device* device, int interface)
{
    const std::optional<std::string> held = usbInterfaceName(usbSysfsName(device), interface);
    return held ? usbInterfaceSoundCard(*held) : std::nullopt;
}

bool isTheOnlyBooleanSwitch(const SoundCardControl& control)
{
    snd_ctl_elem_info info{};
    info.id = loudnessId(0);
    constexpr unsigned readWrite = SNDRV_CTL_ELEM_ACCESS_READ | SNDRV_CTL_ELEM_ACCESS_WRITE;
    if (control.info(info) < 0 || info.type != SNDRV_CTL_ELEM_TYPE_BOOLEAN || info.count != 1 ||
        (info.access & readWrite) != readWrite)
        return false;
    // A second one would have index 1. Asked afresh: the answer above filled in the numeric id,
    // which would name the first one again whatever the index.
    snd_ctl_elem_info second{};
    second.id = loudnessId(1);
    return control.info(second) < 0;
}

std::optional<IOReturn> requestThroughAudioDriver(libusb_device* device, IOUSBDevRequest& request)
{
    const bool set = request.bmRequestType == kSetRequestType && request.bRequest == kSetCur;
    const bool get = request.bmRequestType == kGetRequestType && request.bRequest == kGetCur;
    const int selector = request.wValue >> 8;
    const int channel = request.wValue & 0xFF;
    const int unit = request.wIndex >> 8;
    const int interface = request.wIndex & 0xFF;
    auto* byte = static_cast<UInt8*>(request.pData);
    if (!(set || get) || selector != kLoudness || channel != 0 || request.wLength != 1 || !byte)
        return std::nullopt;
    // A boolean control carries 0 or 1 and nothing else.
    if (set && *byte > 1)
        return std::nullopt;
    // Its name says which configuration is active: read from sysfs once, it serves the descriptors
    // and the card alike, and where the interface is not there, no card is found under it.
    const std::optional<std::string> held = configuredInterfaceName(usbSysfsName(device), interface);
    if (!held || !declaresOnlyMasterControl(device, usbInterfaceConfiguration(*held), interface, unit, selector))
        return std::nullopt;
    const std::optional<int> card = usbInterfaceSoundCard(*held);
    if (!card)
        return std::nullopt;

    // Straight to the card's control device: the user's sound configuration has no say here.
    const std::optional<SoundCardControl> control = SoundCardControl::open(*card);
    if (!control || !isTheOnlyBooleanSwitch(*control))
        return std::nullopt;

    snd_ctl_elem_value value{};
    value.id = loudnessId(0);
    int result = 0;
    if (set) {
        value.value.integer.value[0] = *byte;
        result = control->write(value);
        // The driver drops a failed SET_CUR and keeps the value it had (Linux 6.1 does), so the
        // write alone says success either way; what it holds afterwards tells.
        snd_ctl_elem_value held{};
        held.id = loudnessId(0);
        if (result >= 0 && control->read(held) >= 0 && (held.value.integer.value[0] ? 1 : 0) != *byte)
            return kIOReturnNotResponding;
    } else {
        result = control->read(value);
        if (result >= 0)
            *byte = value.value.integer.value[0] ? 1 : 0;
    }
    if (result < 0)
        return ioReturnFromErrno(result);
    request.wLenDone = 1;
    return kIOReturnSuccess;
}

}  // namespace platform::host
