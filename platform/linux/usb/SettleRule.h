// When a USB audio device that is being plugged in may be reported: once the kernel's audio driver
// is done with its control interface, udev is done with the card it made, and this user may open
// what a write goes through. A device reported earlier meets a driver still probing or a control
// device it may not open yet, and the write then takes the driver off the interface (the sound card
// flaps) when it need not; or it meets udev still running the card's rules, whose programs (saved
// mixer state restored, say) then undo the write.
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
    // This user may read and write them: the control device of the card the audio driver made,
    // and /dev/bus/usb/BBB/DDD.
    bool controlDeviceAccessible = false;
    bool usbNodeAccessible = false;
    // The audio driver holds interface 0 and has made no card yet: its probe is still running,
    // which takes seconds when the device is slow to answer it.
    bool driverProbing = false;
    // udev has announced the card's control device: that event's rules and the programs they run
    // are done with it.
    bool udevDoneWithControlDevice = false;
    // The kernel has made the card's control device node.
    bool controlDeviceExists = false;
    // udev's database has the control device: udev has run that event's rules, though perhaps not
    // yet the programs they start.
    bool controlDeviceInUdevDatabase = false;
    // udevd runs (its control socket exists), and it has no event queued or being handled.
    bool udevRuns = false;
    bool udevQueueEmpty = false;
};

// How an announced control device is remembered: its interface and its name, "1-3:1.0/controlC0".
std::string announcedControlDevice(const std::string& interfaceName, int card);

// Only a device whose interface 0 is an audio control interface waits: that one is the audio
// driver's to take. Read from the descriptors libusb holds, so nothing is asked of the device.
bool waitsForAudioDriver(libusb_device* device);

// `announced` holds the kernel names of the interfaces udev has announced since they appeared, and
// the control devices, as announcedControlDevice() names them.
SettleFacts settleFactsOf(libusb_device* device, const std::set<std::string>& announced);

// Interface 0 exists and this user may open the USB node; and either the audio driver holds the
// interface, udev has announced its card's control device and this user may open it, or another
// driver holds it, or none does and udev, having run its rules for the interface, will not load one.
bool hasSettled(const SettleFacts& facts);

// udev is still to finish with a control device the kernel has made: until it does, the rules'
// programs may yet undo a write, so it is given as long as a probing driver.
bool udevAtControlDevice(const SettleFacts& facts);

// What udev said before anything here listened is not heard again: for a device found at start,
// udev is done with the control device when its database has it and nothing is left in its queue.
// An empty queue alone is not enough: udevd may not have read the kernel's event yet.
bool udevDoneBeforeListening(const SettleFacts& facts);

// How long ago the device was plugged in, as the kernel counts it; zero where it does not say.
std::chrono::milliseconds connectedFor(libusb_device* device);

}  // namespace platform::host
