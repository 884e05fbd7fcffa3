#include "ArrivalSettling.h"

#include "SettleRule.h"
#include "UsbInterfaceSysfs.h"

#include <libusb.h>

#include <algorithm>

namespace platform::host {

namespace {

// A remove that went missing must not make the list grow for ever.
constexpr std::size_t kAnnouncedKept = 64;

bool isInterfaceZero(const std::string& name)
{
    return name.size() > 2 && name.compare(name.size() - 2, 2, ".0") == 0 && name.find(':') != std::string::npos;
}

}  // namespace

ArrivalSettling::ArrivalSettling(DescriptorWatcher& watcher, MonotonicClock& clock,
                                 std::chrono::milliseconds settleTime, std::function<void(libusb_device*)> settled)
    : clock_(clock), settleTime_(settleTime), settled_(std::move(settled)),
      events_(watcher, [this](const UdevEvent& event) { heard(event); }),
      timer_(watcher, clock, [this] { review(); })
{
}

ArrivalSettling::~ArrivalSettling()
{
    for (const Followed& each : followed_)
        libusb_unref_device(each.device);
}

bool ArrivalSettling::admit(libusb_device* device)
{
    if (!waitsForAudioDriver(device))
        return true;
    SettleFacts facts = settleFactsOf(device, announced_);
    // Whether udev is done with an interface no driver holds is known from what it said; and what
    // it said before libusb told of this arrival may be about the device that was on this port
    // before. Heard to the end first, it cannot pass for this one's.
    if (!facts.interfaceName.empty() && facts.driver.empty()) {
        events_.catchUp();
        facts.udevDoneWithInterface = announced_.count(facts.interfaceName) > 0;
    }
    if (hasSettled(facts))
        return true;
    // Counted from the plug-in itself, so that a device found already plugged in at start has
    // had its time.
    const auto now = clock_.now();
    const auto deadline = now - connectedFor(device) + settleTime_;
    if (deadline <= now)
        return true;
    followed_.push_back({libusb_ref_device(device), deadline});
    rearm();
    return false;
}

bool ArrivalSettling::follows(libusb_device* device) const
{
    return std::any_of(followed_.begin(), followed_.end(), [&](const Followed& each) { return each.device == device; });
}

void ArrivalSettling::forget(libusb_device* device)
{
    const auto found =
        std::find_if(followed_.begin(), followed_.end(), [&](const Followed& each) { return each.device == device; });
    if (found == followed_.end())
        return;
    libusb_unref_device(found->device);
    followed_.erase(found);
    rearm();
}

void ArrivalSettling::heard(const UdevEvent& event)
{
    // Some were lost, removes perhaps among them: what is left cannot be trusted.
    if (event.action.empty())
        announced_.clear();
    if (event.subsystem == "usb" && event.devtype == "usb_device" && event.action == "remove")
        std::erase_if(announced_, [&](const std::string& name) { return name.rfind(event.sysname + ":", 0) == 0; });
    if (event.subsystem == "usb" && event.devtype == "usb_interface" && isInterfaceZero(event.sysname)) {
        if (event.action == "remove") {
            announced_.erase(event.sysname);
        } else {
            if (announced_.size() >= kAnnouncedKept)
                std::erase_if(announced_, [](const std::string& name) {
                    return !usbInterfaceName(name.substr(0, name.find(':')), 0);
                });
            announced_.insert(event.sysname);
        }
    }
    if (!followed_.empty())
        review();
}

void ArrivalSettling::review()
{
    const auto now = clock_.now();
    std::vector<libusb_device*> ready;
    std::erase_if(followed_, [&](const Followed& each) {
        // At the deadline it goes out as it is: better a write the hard way than none at all.
        const bool done = each.deadline <= now || hasSettled(settleFactsOf(each.device, announced_));
        if (done)
            ready.push_back(each.device);
        return done;
    });
    rearm();
    for (libusb_device* device : ready) {
        settled_(device);
        libusb_unref_device(device);
    }
}

void ArrivalSettling::rearm()
{
    if (followed_.empty()) {
        timer_.disarm();
        return;
    }
    const auto first = std::min_element(followed_.begin(), followed_.end(),
                                        [](const Followed& a, const Followed& b) { return a.deadline < b.deadline; });
    timer_.armAt(first->deadline);
}

}  // namespace platform::host
