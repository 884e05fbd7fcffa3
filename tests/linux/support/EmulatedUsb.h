// A USB bus that exists only for the test process: umockdev's testbed describes the devices in sysfs
// and answers their usbfs calls in-process, so libusb sees real-looking hardware without a kernel.
// Make it before anything initialises libusb; run the process under umockdev's preload.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace emulation {

// How the device answers one control request.
enum class Answer {
    Complete,       // every byte asked for
    Short,          // the data stage carries nothing
    Stall,          // the endpoint stalls (-EPIPE)
    ProtocolError,  // the host controller sees a bad handshake (-EPROTO)
    Silence,        // never completes; only a discard ends it
    Vanish,         // the device is pulled out while the request is in flight
};

// The audio driver's control device for the card it made.
enum class MixerNode {
    Answers,
    Missing,        // the card is in sysfs, its node is not in /dev
    OtherProtocol,  // a control protocol of another major version
};

// How far the kernel and udev have got with a device being plugged in, in the order they get there
// on a real machine. The USB device itself is announced from the first stage on (what libusb
// reports); the rest is in sysfs and /dev before udev announces it, as the kernel puts it there
// first and udev follows.
enum class Stage {
    Enumerated,   // the USB device only: its configuration is not set yet, so no interface 0
    InterfaceUp,  // interface 0 exists; udev is still at it (loading the audio driver); nothing bound
    Probing,      // the audio driver has interface 0 and probes: claiming it gives EBUSY; no card yet
    CardUp,       // its card and control device exist; udev has not given this user access yet
    ControlOpen,  // udev has given this user the control device and still runs that event's rules
                  // and their programs (a saved mixer state being restored, say): not announced
    Settled,      // udev has announced interface 0, the card and its control device (now open to
                  // this user), and the driver's bind. Without the audio driver: interface 0 announced
};

struct DeviceSpec {
    std::uint16_t vendorId = 0x0D8C;
    std::uint16_t productId = 0x0103;
    // The kernel's audio driver is bound to interface 0, as on a desktop.
    bool heldByAudioDriver = false;
    // Interface 0 is claimed through usbfs by another process.
    bool claimedByOtherProgram = false;
    // Feature unit 13 declares its loudness control for the master channel, so the audio driver
    // offers it as a mixer control.
    bool masterLoudness = true;
    MixerNode mixerNode = MixerNode::Answers;
    // The kernel makes the control device open to this user before udev has set it up, as it is
    // to root.
    bool mixerNodeOpenFromTheStart = false;
    // What the kernel says in power/connected_duration: a device found plugged in at start has
    // usually been there a while. A staged plug-in is a fresh one (0) unless plugStaged is told.
    std::chrono::milliseconds connectedFor = std::chrono::hours(1);
};

struct ControlRecord {
    std::array<std::uint8_t, 8> setup{};
    std::vector<std::uint8_t> data;  // written by the host, or answered to it
    std::chrono::steady_clock::time_point at;
    bool fromAudioDriver = false;  // sent by the emulated kernel driver on a mixer write
};

using DeviceId = int;

// The files a program opens to reach a device: its usbfs node, and its card's control device (empty
// without the audio driver), as the program's descriptors name them.
struct DeviceFiles {
    std::filesystem::path node;
    std::filesystem::path mixerNode;
};
// Told of each request as it reaches the device, on the emulation's own thread, before the answer
// goes back; it must not call the EmulatedUsb.
using RequestObserver = std::function<void(DeviceId, const DeviceFiles&, const ControlRecord&)>;
// Told, likewise, of each write to the audio driver's Loudness control, and whether the driver passed
// it on to the device (it does not when it already holds that value).
using MixerWriteObserver = std::function<void(DeviceId, const DeviceFiles&, long value, bool sentToDevice)>;

class EmulatedUsb {
public:
    EmulatedUsb();
    ~EmulatedUsb();
    EmulatedUsb(const EmulatedUsb&) = delete;
    EmulatedUsb& operator=(const EmulatedUsb&) = delete;

    // Adds the device, settled, with all its parts in sysfs and /dev, and only then announces each
    // of them, in the kernel's order (the interface's "bind" last).
    DeviceId plug(const DeviceSpec& spec = {});
    // A fresh plug-in that stops at `stage`; advance() takes it on. Without the audio driver
    // (heldByAudioDriver false) the stages Probing, CardUp and ControlOpen do not exist.
    DeviceId plugStaged(const DeviceSpec& spec, Stage stage,
                        std::chrono::milliseconds connectedFor = std::chrono::milliseconds(0));
    void advance(DeviceId device, Stage stage);
    // Whether this user may open the USB node; granting it is announced, as udev's rules do. A
    // desktop user's rights are what count: see OrdinaryFileAccess for a test run as root.
    void setUsbNodeAccess(DeviceId device, bool allowed);
    // A "remove" uevent, then the device leaves sysfs and /dev.
    void unplug(DeviceId device);
    // udevd runs on the emulated machine (its control socket, queue marker and database are laid out
    // under the testbed, where the emulation's preload sends /run/udev) unless told otherwise.
    void setUdevRunning(bool running);

    // Answers for the device's next control requests, in order; after them every request completes.
    void script(DeviceId device, std::deque<Answer> answers);
    void setReadAnswer(DeviceId device, std::uint8_t value);
    std::vector<ControlRecord> requests(DeviceId device) const;
    // Both counts since plug: the audio driver taken off interface 0, and bound to it again.
    int driverDetaches(DeviceId device) const;
    int driverReattaches(DeviceId device) const;
    // The next `count` attempts to bind the audio driver again find its probe failing.
    void failRebinds(DeviceId device, int count);
    // The next `count` attempts to bind it find interface 0 held through usbfs for a moment by
    // another program (busy).
    void busyRebinds(DeviceId device, int count);
    int rebindAttempts(DeviceId device) const;
    // The driver taken off while it was still probing (before its card existed).
    int detachesWhileProbing(DeviceId device) const;
    bool driverBound(DeviceId device) const;
    // usbfs handles to the device still open, and interfaces still claimed through them.
    int openHandles(DeviceId device) const;
    int claimedInterfaces(DeviceId device) const;
    bool released(DeviceId device) const { return openHandles(device) == 0 && claimedInterfaces(device) == 0; }
    std::filesystem::path nodeFile(DeviceId device) const;
    std::filesystem::path mixerNodeFile(DeviceId device) const;
    // For devices plugged from now on.
    void observe(RequestObserver observer) { observer_ = std::move(observer); }
    void observeMixerWrites(MixerWriteObserver observer) { mixerObserver_ = std::move(observer); }
    // Told of each uevent just before it goes out: its sysfs path ("/sys/devices/...") and action.
    void observeAnnouncements(std::function<void(const std::string&, const std::string&)> observer)
    {
        announcementObserver_ = std::move(observer);
    }

    struct Device;

private:
    Device& device(DeviceId id) const;
    std::unique_ptr<Device> newDevice(const DeviceSpec& spec);
    std::string usbDeviceDescription(const Device& device, std::chrono::milliseconds connectedFor) const;
    void makeNode(Device& device);
    DeviceId add(std::unique_ptr<Device> device);
    void addQuietly(const std::string& description, std::optional<mode_t> nodeMode);
    void announce(const std::string& devpath, const char* action);
    std::string udevRuntime() const;
    void layOutUdevQueue();
    std::string udevDatabaseEntry(const Device& device) const;
    void enterUdevDatabase(const Device& device);
    int freeDevnum() const;
    int freePort() const;

    struct Testbed;
    std::unique_ptr<Testbed> testbed_;
    std::vector<std::unique_ptr<Device>> devices_;
    RequestObserver observer_;
    MixerWriteObserver mixerObserver_;
    std::function<void(const std::string&, const std::string&)> announcementObserver_;
    int lastDevnum_ = 1;
    int nextCard_ = 0;
};

}  // namespace emulation
