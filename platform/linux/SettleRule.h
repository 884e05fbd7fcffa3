// When a USB audio device that is being plugged in may be reported: once the kernel's audio driver
// is done with its control interface and this user may open what a write goes through. A device
// reported earlier meets a driver still probing or a control device it may not open yet, and the
// write then takes the driver off the interface (the sound card flaps) when it need not.
#pragma once

#include <chrono>
#include <set>
#include <string>

struct libusb_device;

namespace platform::host {

// The driver udev loads for a USB audio interface.
inline constexpr char kUsbAudioDriver[] = "snd-usb-audio";

// What can be seen of the device right now.
struct SettleFacts {
    std::string interfaceName;  // interface 0, empty while the device has none
    std::string driver;         // bound to interface 0, empty when none is
    // udev has announced interface 0 at least once, so it has run its rules (the module load
    // among them) for it.
    bool udevDoneWithInterface = false;
    bool controlDeviceOpens = false;  // the card the audio driver made, for reading and writing
    bool usbNodeOpens = false;        // /dev/bus/usb/BBB/DDD, for reading and writing
};

// Only a device whose interface 0 is an audio control interface waits: that one is the audio
// driver's to take. Read from the descriptors libusb holds, so nothing is asked of the device.
bool waitsForAudioDriver(libusb_device* device);

// `announced` holds the kernel names of the interfaces udev has announced since they appeared.
SettleFacts settleFactsOf(libusb_device* device, const std::set<std::string>& announced);

// Interface 0 exists and this user may open the USB node; and either the audio driver holds the
// interface and this user may open its card's control device, or another driver holds it, or none
// does and udev, having run its rules for the interface, will not load one.
bool hasSettled(const SettleFacts& facts);

// How long ago the device was plugged in, as the kernel counts it; zero where it does not say.
std::chrono::milliseconds connectedFor(libusb_device* device);

}  // namespace platform::host
