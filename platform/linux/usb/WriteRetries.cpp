#include "usb/WriteRetries.h"

#include "usb/DeviceReferences.h"
#include "usb/SettleRule.h"

#include <libusb.h>

#include <algorithm>
#include <optional>

namespace platform::host {

namespace {

// Busy: the audio driver still probing, or the suite's other program at the device; both pass.
// A time-out, or a value the driver could not pass on, only in the device's first seconds.
bool worthAnotherTry(libusb_device* device, IOReturn status)
{
    if (status == kIOReturnBusy)
        return true;
    return (status == kIOReturnTimeout || status == kIOReturnNotResponding) &&
           connectedFor(device) < WriteRetries::kEarly;
}

}  // namespace

WriteRetries::WriteRetries(DescriptorWatcher& watcher, MonotonicClock& clock,
                           std::function<void(libusb_device*)> again)
    : clock_(clock), again_(std::move(again)), timer_(watcher, clock, [this] { fire(); })
{
}

WriteRetries::~WriteRetries()
{
    for (const Device& each : devices_)
        libusb_unref_device(each.device);
}

void WriteRetries::wrote(libusb_device* device, IOReturn status)
{
    auto found = std::find_if(devices_.begin(), devices_.end(), [&](const Device& each) { return each.device == device; });
    if (status == kIOReturnSuccess) {
        // Written: a retry still waiting would only write again what is there.
        if (found != devices_.end() && found->due) {
            found->due = false;
            rearm();
        }
        return;
    }
    if (!worthAnotherTry(device, status))
        return;
    if (found == devices_.end()) {
        devices_.push_back({libusb_ref_device(device), 0, false, {}});
        found = devices_.end() - 1;
    }
    if (found->due || found->tried >= kAfter.size())
        return;
    found->at = clock_.now() + kAfter[found->tried++];
    found->due = true;
    rearm();
}

void WriteRetries::forget(libusb_device* device)
{
    forgetDevice(devices_, device);
    rearm();
}

void WriteRetries::fire()
{
    const auto now = clock_.now();
    std::vector<libusb_device*> dueNow;
    for (Device& each : devices_)
        if (each.due && each.at <= now) {
            each.due = false;
            dueNow.push_back(libusb_ref_device(each.device));
        }
    rearm();
    // The programs write from here, and a failure comes back into wrote().
    for (libusb_device* device : dueNow) {
        again_(device);
        libusb_unref_device(device);
    }
}

void WriteRetries::rearm()
{
    timer_.armAtEarliest(devices_, [](const Device& each) {
        return each.due ? std::optional(each.at) : std::nullopt;
    });
}

}  // namespace platform::host
