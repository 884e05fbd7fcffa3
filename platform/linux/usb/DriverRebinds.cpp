#include "usb/DriverRebinds.h"

#include "loop/TerminationHeldBack.h"
#include "usb/DeviceReferences.h"

#include <libusb.h>

#include <algorithm>
#include <array>

namespace platform::host {

namespace {

// A probe that failed once usually fails because the device was still busy with the request; a
// few tries over some seconds, and then the card stays away until the device is plugged in again.
constexpr std::array<std::chrono::milliseconds, 5> kRetryAfter{std::chrono::milliseconds(100),
                                                               std::chrono::milliseconds(250),
                                                               std::chrono::milliseconds(500),
                                                               std::chrono::milliseconds(1000),
                                                               std::chrono::milliseconds(2000)};

enum class Outcome { Bound, Again, GiveUp };

Outcome bindAgain(libusb_device* device, int interface)
{
    libusb_device_handle* handle = nullptr;
    if (libusb_open(device, &handle) != LIBUSB_SUCCESS)
        return Outcome::GiveUp;
    Outcome outcome = Outcome::Bound;
    // Someone else may have bound it meanwhile. A program holding it through usbfs (busy) lets go
    // sooner or later, and only the one that took the driver off brings it back.
    if (libusb_kernel_driver_active(handle, interface) == 0) {
        switch (libusb_attach_kernel_driver(handle, interface)) {
        case LIBUSB_SUCCESS:
            break;
        case LIBUSB_ERROR_NO_DEVICE:
            outcome = Outcome::GiveUp;
            break;
        default:
            outcome = Outcome::Again;
        }
    }
    libusb_close(handle);
    return outcome;
}

}  // namespace

DriverRebinds::DriverRebinds(DescriptorWatcher& watcher, MonotonicClock& clock)
    : clock_(clock), timer_(watcher, clock, [this] { attempt(); })
{
}

// The program ends (a termination signal, say), and no one would bind these drivers again.
DriverRebinds::~DriverRebinds()
{
    finish();
}

void DriverRebinds::finish()
{
    const TerminationHeldBack heldBack;
    while (!pending_.empty()) {
        clock_.sleepUntil(earliest().due);
        attemptDue();
    }
    timer_.disarm();
    holdWhileWaiting();
}

void DriverRebinds::retry(libusb_device* device, int interface)
{
    const bool already = std::any_of(pending_.begin(), pending_.end(), [&](const Pending& each) {
        return each.device == device && each.interface == interface;
    });
    if (already)
        return;
    pending_.push_back({libusb_ref_device(device), interface, 0, clock_.now() + kRetryAfter[0]});
    rearm();
}

void DriverRebinds::forget(libusb_device* device)
{
    forgetDevice(pending_, device);
    rearm();
}

void DriverRebinds::attempt()
{
    attemptDue();
    rearm();
}

const DriverRebinds::Pending& DriverRebinds::earliest() const
{
    return *std::min_element(pending_.begin(), pending_.end(),
                             [](const Pending& a, const Pending& b) { return a.due < b.due; });
}

void DriverRebinds::attemptDue()
{
    const auto now = clock_.now();
    std::erase_if(pending_, [&](Pending& each) {
        if (each.due > now)
            return false;
        const Outcome outcome = bindAgain(each.device, each.interface);
        const auto next = static_cast<std::size_t>(++each.attempts);
        if (outcome == Outcome::Again && next < kRetryAfter.size()) {
            each.due = now + kRetryAfter[next];
            return false;
        }
        libusb_unref_device(each.device);
        return true;
    });
}

void DriverRebinds::rearm()
{
    holdWhileWaiting();
    timer_.armAtEarliest(pending_, [](const Pending& each) { return each.due; });
}

void DriverRebinds::holdWhileWaiting()
{
    if (pending_.empty())
        held_.reset();
    else if (!held_)
        held_.emplace();
}

}  // namespace platform::host
