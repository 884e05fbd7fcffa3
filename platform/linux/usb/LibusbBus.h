// The USB bus of a Linux desktop, on libusb: the device list, hotplug and control requests, with
// libusb's descriptors on the program's main loop. One thread: everything runs on the main loop's.
#pragma once

#include "loop/DescriptorWatcher.h"
#include "loop/MonotonicClock.h"
#include <platform/backend/UsbBus.h>

#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <vector>

struct libusb_context;
struct libusb_device;

namespace platform::host {

class ArrivalSettling;
class DriverRebinds;
class WriteRetries;

class LibusbBus final : public backend::UsbBus {
public:
    // A control request waits at most this long. The transfer blocks the program's only thread (and
    // the utility's window) while it waits, and the walk visits devices one after another; an audio
    // class SET_CUR or GET_CUR is answered within milliseconds, so a device silent for a whole second
    // is hung, and waiting longer would only freeze the program for nothing.
    static constexpr std::chrono::milliseconds kRequestTimeout{1000};

    // How long an arriving USB audio device may take to settle before it is reported anyway (see
    // SettleRule.h), counted from its plug-in. udev has the audio driver loaded and the card's
    // control device set up within a few hundred milliseconds (101-267 ms for the control device,
    // measured in a software-emulated guest, itself many times slower than hardware); loading the
    // module cold from a slow disk, a busy udev after resume, or a device slow to answer the
    // driver's probe take seconds more. Waiting costs only time; writing early costs the sound
    // card. Only a device that never settles waits this long: one whose control device this user
    // may not open, or one whose interface udev never announced.
    static constexpr std::chrono::milliseconds kSettleTime{5000};
    // How long the audio driver may go on probing an arriving device before it is reported all
    // the same. A device slow to answer keeps the probe going for as long as its requests take to
    // time out (5-10 s measured for one silent for its first 2-12 s); taken off meanwhile, the
    // driver would leave no sound card, and the device would not answer the request past it.
    static constexpr std::chrono::milliseconds kProbeTime{30000};
    // How long a program waits for the suite's other program to be done at the device's
    // interfaces (see UsbNodeLock.h) before its request says the device is busy.
    static constexpr std::chrono::milliseconds kTurnPatience{3000};
    // A write that found the device not ready yet (timed out in its first 30 s, or busy) is made
    // again after each of these in turn, while the device stays plugged in.
    static constexpr std::array<std::chrono::milliseconds, 3> kWriteRetries{
        std::chrono::milliseconds(2000), std::chrono::milliseconds(4000), std::chrono::milliseconds(8000)};

    // Settle times and re-bind retries are counted on `clock`, which must outlive the bus.
    explicit LibusbBus(DescriptorWatcher& watcher, std::chrono::milliseconds requestTimeout = kRequestTimeout,
                       std::chrono::milliseconds settleTime = kSettleTime,
                       MonotonicClock& clock = systemMonotonicClock(),
                       std::chrono::milliseconds probeTime = kProbeTime);
    ~LibusbBus() override;
    LibusbBus(const LibusbBus&) = delete;
    LibusbBus& operator=(const LibusbBus&) = delete;

    IOReturn presentDevices(std::vector<backend::UsbDeviceIdentity>& devices) override;
    IOReturn subscribe(backend::UsbEvent event, backend::UsbBusObserver& observer) override;
    void unsubscribe(backend::UsbBusObserver& observer) override;
    // Only where libusb can report hotplug at all.
    bool supportsNotifications() override { return hotplug_; }
    IOReturn createPlugIn(backend::UsbDeviceKey device) override;
    IOReturn queryDeviceInterface(backend::UsbDeviceKey device) override;
    IOReturn open(backend::UsbDeviceKey device, std::unique_ptr<backend::UsbDeviceConnection>& connection) override;

private:
    struct Callbacks;
    // A device this bus has handed out a key for; holds a reference, so the pointer stays its own.
    struct Known {
        libusb_device* device;
        backend::UsbDeviceIdentity identity;
    };
    struct Reported {
        backend::UsbEvent event;
        libusb_device* device;  // referenced until delivered
    };
    struct Subscription {
        backend::UsbEvent event;
        backend::UsbBusObserver* observer;
    };

    void watchDescriptor(int fd, short events);
    void unwatchDescriptor(int fd);
    void handleLibusbEvents();
    void deliverReported(bool atStart = false);
    void publish(libusb_device* device);
    void broadcast(backend::UsbEvent event, const backend::UsbDeviceIdentity& device);
    Known* known(libusb_device* device);
    Known* known(backend::UsbDeviceKey key);
    const Known& remember(libusb_device* device);
    backend::UsbDeviceIdentity identify(libusb_device* device);

    DescriptorWatcher& watcher_;
    MonotonicClock& clock_;
    const std::chrono::milliseconds requestTimeout_;
    libusb_context* context_ = nullptr;
    bool hotplug_ = false;
    int hotplugHandle_ = 0;
    int reportedFd_ = -1;  // an eventfd, readable while hotplug reports wait to be delivered
    bool reportedSignalled_ = false;  // reportedFd_ written and not read since
    bool handlingEvents_ = false;     // inside handleLibusbEvents' call into libusb
    int reportedWatch_ = 0;
    std::map<int, int> libusbWatches_;  // libusb's fd -> watch id
    std::deque<Reported> reported_;
    std::vector<Known> known_;  // with hotplug: the devices reported, in the order they were
    std::unique_ptr<DriverRebinds> rebinds_;
    std::unique_ptr<ArrivalSettling> settling_;  // only with hotplug
    std::unique_ptr<WriteRetries> retries_;      // only with hotplug: a retry is a report again
    std::vector<Subscription> subscriptions_;
    backend::UsbDeviceKey nextKey_ = 1;
    int* opening_ = nullptr;  // while open() is in libusb_open: where the device's file goes
};

}  // namespace platform::host
