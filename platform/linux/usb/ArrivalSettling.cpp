#include "usb/ArrivalSettling.h"

#include "usb/SettleRule.h"
#include "usb/UsbInterfaceSysfs.h"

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

// "/devices/.../1-3/1-3:1.0/sound/card0/controlC0" -> "1-3:1.0/controlC0"; empty for a control
// device of a card that no USB interface made.
std::string controlDeviceKey(const UdevEvent& event)
{
    const std::size_t sound = event.devpath.rfind("/sound/card");
    if (sound == std::string::npos || event.sysname.rfind("controlC", 0) != 0)
        return {};
    const std::size_t start = event.devpath.rfind('/', sound - 1);
    if (start == std::string::npos)
        return {};
    const std::string interface = event.devpath.substr(start + 1, sound - start - 1);
    return isInterfaceZero(interface) ? interface + "/" + event.sysname : std::string();
}

}  // namespace

ArrivalSettling::ArrivalSettling(DescriptorWatcher& watcher, MonotonicClock& clock,
                                 std::chrono::milliseconds settleTime, std::chrono::milliseconds probeTime,
                                 std::function<void(libusb_device*)> settled)
    : clock_(clock), settleTime_(settleTime), probeTime_(std::max(probeTime, settleTime)),
      settled_(std::move(settled)), events_(watcher, [this](const UdevEvent& event) { heard(event); }),
      timer_(watcher, clock, [this] { review(); })
{
}

ArrivalSettling::~ArrivalSettling()
{
    for (const Followed& each : followed_)
        libusb_unref_device(each.device);
}

bool ArrivalSettling::admit(libusb_device* device, bool foundAtStart)
{
    if (!waitsForAudioDriver(device))
        return true;
    // Whether udev is done with an interface no driver holds, or with a card's control device, is
    // known from what it said; and what it said before libusb told of this arrival may be about
    // the device that was on this port before. Heard to the end first, it cannot pass for this
    // one's; and the device is looked at only after that, once, as it stands then.
    events_.catchUp();
    const SettleFacts facts = factsOf(device, foundAtStart);
    if (hasSettled(facts))
        return true;
    // A device found already plugged in at start has had its time since the plug-in. One that
    // arrives now gets its whole time from here: the kernel tells of it only once the driver's
    // probe has let go of it, which takes seconds for a device slow to answer, and udev's work on
    // its card has only begun.
    const auto now = clock_.now();
    const auto plugged = now - connectedFor(device);
    const Followed followed{device, plugged, foundAtStart ? plugged : now, foundAtStart,
                            waitsLong(facts)};
    if (followed.deadline(*this) <= now)
        return true;
    followed_.push_back(followed);
    libusb_ref_device(device);
    rearm();
    return false;
}

SettleFacts ArrivalSettling::factsOf(libusb_device* device, bool foundAtStart) const
{
    SettleFacts facts = settleFactsOf(device, announced_);
    if (foundAtStart && !facts.udevDoneWithControlDevice && udevDoneBeforeListening(facts))
        facts.udevDoneWithControlDevice = true;
    return facts;
}

bool ArrivalSettling::waitsLong(const SettleFacts& facts) const
{
    // Unheard, udev's end of the event would never come.
    return facts.driverProbing || (events_.listening() && udevAtControlDevice(facts));
}

MonotonicClock::time_point ArrivalSettling::Followed::deadline(const ArrivalSettling& settling) const
{
    // A probe waits on the device's answers: taken off then, the driver leaves no card behind,
    // and the request past it finds a device that does not answer anyway. A busy udev is slow,
    // not stuck, and a write before its rules' programs end is undone by them.
    const auto settled = settleFrom + settling.settleTime_;
    return longBound ? std::max(settled, plugged + settling.probeTime_) : settled;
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
    if (event.subsystem == "sound") {
        if (const std::string key = controlDeviceKey(event); !key.empty()) {
            if (event.action == "remove")
                announced_.erase(key);
            else
                remember(key);
        }
    }
    if (event.subsystem == "usb" && event.devtype == "usb_interface" && isInterfaceZero(event.sysname)) {
        if (event.action == "remove")
            std::erase_if(announced_, [&](const std::string& name) {
                return name == event.sysname || name.rfind(event.sysname + "/", 0) == 0;
            });
        else
            remember(event.sysname);
    }
    if (!followed_.empty())
        review();
}

void ArrivalSettling::remember(const std::string& name)
{
    if (announced_.size() >= kAnnouncedKept)
        std::erase_if(announced_, [](const std::string& kept) {
            return !usbInterfaceName(kept.substr(0, kept.find(':')), 0);
        });
    announced_.insert(name);
}

void ArrivalSettling::review()
{
    const auto now = clock_.now();
    std::vector<libusb_device*> ready;
    std::erase_if(followed_, [&](Followed& each) {
        const SettleFacts facts = factsOf(each.device, each.foundAtStart);
        each.longBound = waitsLong(facts);
        // At the deadline it goes out as it is: better a write the hard way than none at all.
        const bool done = each.deadline(*this) <= now || hasSettled(facts);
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
    timer_.armAtEarliest(followed_, [this](const Followed& each) { return each.deadline(*this); });
}

}  // namespace platform::host
