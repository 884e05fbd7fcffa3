#include "usb/LibusbBus.h"

#include "usb/ArrivalSettling.h"
#include "usb/DriverRebinds.h"
#include "usb/LibusbConnection.h"
#include "usb/LibusbStatus.h"
#include "usb/UsbNodeLock.h"
#include "usb/UsbSysfsName.h"
#include "usb/WriteRetries.h"

#include <libusb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace platform::host {

using backend::UsbDeviceIdentity;
using backend::UsbDeviceKey;
using backend::UsbEvent;

// libusb's C callbacks, with the bus as their user data.
struct LibusbBus::Callbacks {
    static void LIBUSB_CALL added(int fd, short events, void* bus)
    {
        auto& self = *static_cast<LibusbBus*>(bus);
        // A device is being opened: the descriptor it adds is its file, for the node's lock.
        if (self.opening_ && (events & POLLOUT))
            *self.opening_ = fd;
        self.watchDescriptor(fd, events);
    }

    static void LIBUSB_CALL removed(int fd, void* bus) { static_cast<LibusbBus*>(bus)->unwatchDescriptor(fd); }

    // Runs inside libusb's event handling, where a synchronous transfer would fail: only note it.
    static int LIBUSB_CALL hotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* bus)
    {
        auto& self = *static_cast<LibusbBus*>(bus);
        const UsbEvent happened =
            event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? UsbEvent::Arrival : UsbEvent::Departure;
        self.reported_.push_back({happened, libusb_ref_device(device)});
        // The bus's own handling of libusb's events delivers them as soon as libusb returns; only a
        // report made elsewhere (inside a transfer's wait) needs the loop woken for it, once.
        if (!self.handlingEvents_ && !self.reportedSignalled_) {
            const std::uint64_t one = 1;
            self.reportedSignalled_ = write(self.reportedFd_, &one, sizeof one) == sizeof one;
        }
        return 0;
    }
};

LibusbBus::LibusbBus(DescriptorWatcher& watcher, std::chrono::milliseconds requestTimeout,
                     std::chrono::milliseconds settleTime, MonotonicClock& clock, std::chrono::milliseconds probeTime)
    : watcher_(watcher), clock_(clock), requestTimeout_(requestTimeout), rebinds_(std::make_unique<DriverRebinds>(watcher, clock))
{
    if (libusb_init(&context_) != LIBUSB_SUCCESS) {
        context_ = nullptr;
        return;
    }
    // The suite logs nothing, whatever the environment asks of libusb.
    libusb_set_option(context_, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_NONE);

    // Only synchronous transfers are made, and each waits out its own time-out inside libusb; so
    // even where libusb cannot fold time-outs into its descriptors, nothing is ever pending while
    // the main loop sleeps, and the loop needs no timer of ours.
    if (const libusb_pollfd** fds = libusb_get_pollfds(context_)) {
        for (const libusb_pollfd** each = fds; *each; ++each)
            watchDescriptor((*each)->fd, (*each)->events);
        libusb_free_pollfds(fds);
    }
    libusb_set_pollfd_notifiers(context_, Callbacks::added, Callbacks::removed, this);

    reportedFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (reportedFd_ < 0 || !libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
        return;
    reportedWatch_ = watcher_.watch(reportedFd_, POLLIN, [this](short) { deliverReported(); });
    settling_ = std::make_unique<ArrivalSettling>(watcher_, clock, settleTime, probeTime, [this](libusb_device* device) {
        publish(device);
    });
    // Reported again, its write is made again, with the value that holds then.
    retries_ = std::make_unique<WriteRetries>(watcher_, clock, [this](libusb_device* device) {
        if (known(device))
            publish(device);
    });
    // Every device goes through the same door, those plugged in already included: libusb reports
    // them as arrivals right here, and they are taken in before anyone asks for the list.
    hotplug_ = libusb_hotplug_register_callback(
                   context_,
                   static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                                     LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                   LIBUSB_HOTPLUG_ENUMERATE, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                   LIBUSB_HOTPLUG_MATCH_ANY, Callbacks::hotplug, this, &hotplugHandle_) == LIBUSB_SUCCESS;
    if (hotplug_) {
        deliverReported(true);
        return;
    }
    for (const Reported& each : reported_)
        libusb_unref_device(each.device);
    reported_.clear();
    settling_.reset();
    retries_.reset();
}

LibusbBus::~LibusbBus()
{
    if (context_) {
        if (hotplug_)
            libusb_hotplug_deregister_callback(context_, hotplugHandle_);
        libusb_set_pollfd_notifiers(context_, nullptr, nullptr, nullptr);
        for (const Reported& each : reported_)
            libusb_unref_device(each.device);
        for (const Known& each : known_)
            libusb_unref_device(each.device);
        // Their devices and timers go before the context they belong to.
        settling_.reset();
        retries_.reset();
        rebinds_.reset();
        libusb_exit(context_);
    }
    for (const auto& [fd, id] : libusbWatches_)
        watcher_.unwatch(id);
    if (reportedWatch_)
        watcher_.unwatch(reportedWatch_);
    if (reportedFd_ >= 0)
        close(reportedFd_);
}

void LibusbBus::watchDescriptor(int fd, short events)
{
    unwatchDescriptor(fd);
    libusbWatches_[fd] = watcher_.watch(fd, events, [this](short) { handleLibusbEvents(); });
}

void LibusbBus::unwatchDescriptor(int fd)
{
    if (const auto found = libusbWatches_.find(fd); found != libusbWatches_.end()) {
        watcher_.unwatch(found->second);
        libusbWatches_.erase(found);
    }
}

void LibusbBus::handleLibusbEvents()
{
    timeval zero{0, 0};
    handlingEvents_ = true;
    libusb_handle_events_timeout_completed(context_, &zero, nullptr);
    handlingEvents_ = false;
    // libusb's handling has returned: now observers may do anything, transfers included.
    deliverReported();
}

void LibusbBus::deliverReported(bool atStart)
{
    if (reportedSignalled_) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t drained = read(reportedFd_, &count, sizeof count);
        reportedSignalled_ = false;
    }
    while (!reported_.empty()) {
        const Reported next = reported_.front();
        reported_.pop_front();
        if (next.event == UsbEvent::Arrival) {
            // libusb may tell of one device twice, listed at registration and arriving meanwhile;
            // a lookup that saw it has no say here.
            if (!known(next.device) && !settling_->follows(next.device) && settling_->admit(next.device, atStart))
                publish(next.device);
        } else if (Known* gone = known(next.device)) {
            const UsbDeviceIdentity identity = gone->identity;
            libusb_unref_device(gone->device);
            known_.erase(known_.begin() + (gone - known_.data()));
            rebinds_->forget(next.device);
            retries_->forget(next.device);
            broadcast(UsbEvent::Departure, identity);
        } else {
            // Never reported, so nobody is told it went.
            settling_->forget(next.device);
        }
        libusb_unref_device(next.device);
    }
}

void LibusbBus::publish(libusb_device* device)
{
    broadcast(UsbEvent::Arrival, UsbDeviceIdentity(remember(device).identity));
}

void LibusbBus::broadcast(UsbEvent event, const UsbDeviceIdentity& device)
{
    const std::vector<Subscription> now = subscriptions_;
    for (const Subscription& each : now)
        if (each.event == event && std::any_of(subscriptions_.begin(), subscriptions_.end(), [&](const auto& still) {
                return still.observer == each.observer && still.event == event;
            }))
            each.observer->usbDeviceEvent(event, device);
}

LibusbBus::Known* LibusbBus::known(libusb_device* device)
{
    const auto found =
        std::find_if(known_.begin(), known_.end(), [&](const Known& each) { return each.device == device; });
    return found == known_.end() ? nullptr : &*found;
}

LibusbBus::Known* LibusbBus::known(UsbDeviceKey key)
{
    const auto found =
        std::find_if(known_.begin(), known_.end(), [&](const Known& each) { return each.identity.key == key; });
    return found == known_.end() ? nullptr : &*found;
}

const LibusbBus::Known& LibusbBus::remember(libusb_device* device)
{
    if (const Known* already = known(device))
        return *already;
    known_.push_back({libusb_ref_device(device), identify(device)});
    return known_.back();
}

UsbDeviceIdentity LibusbBus::identify(libusb_device* device)
{
    UsbDeviceIdentity identity;
    identity.key = nextKey_++;
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) == LIBUSB_SUCCESS) {
        identity.vendorId = descriptor.idVendor;
        identity.productId = descriptor.idProduct;
    }
    identity.location = usbSysfsName(device);
    return identity;
}

IOReturn LibusbBus::presentDevices(std::vector<UsbDeviceIdentity>& devices)
{
    devices.clear();
    if (!context_)
        return kIOReturnNoResources;
    // The devices reported so far, and no other: one still settling is not there yet for anyone.
    if (hotplug_) {
        for (const Known& each : known_)
            devices.push_back(each.identity);
        return kIOReturnSuccess;
    }
    // Without hotplug nothing can be followed, and the list itself decides.
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_, &list);
    if (count < 0)
        return ioReturnFromLibusb(static_cast<int>(count));
    for (ssize_t i = 0; i < count; ++i)
        devices.push_back(remember(list[i]).identity);
    std::erase_if(known_, [&](const Known& each) {
        const bool gone = std::find(list, list + count, each.device) == list + count;
        if (gone)
            libusb_unref_device(each.device);
        return gone;
    });
    libusb_free_device_list(list, 1);
    return kIOReturnSuccess;
}

IOReturn LibusbBus::subscribe(UsbEvent event, backend::UsbBusObserver& observer)
{
    if (!hotplug_)
        return kIOReturnUnsupported;
    subscriptions_.push_back({event, &observer});
    return kIOReturnSuccess;
}

void LibusbBus::unsubscribe(backend::UsbBusObserver& observer)
{
    std::erase_if(subscriptions_, [&](const Subscription& each) { return each.observer == &observer; });
}

IOReturn LibusbBus::createPlugIn(UsbDeviceKey device)
{
    return known(device) ? kIOReturnSuccess : kIOReturnNoDevice;
}

IOReturn LibusbBus::queryDeviceInterface(UsbDeviceKey device)
{
    return known(device) ? kIOReturnSuccess : kIOReturnNoDevice;
}

IOReturn LibusbBus::open(UsbDeviceKey device, std::unique_ptr<backend::UsbDeviceConnection>& connection)
{
    const Known* found = known(device);
    if (!found)
        return kIOReturnNoDevice;
    libusb_device_handle* handle = nullptr;
    int nodeFd = -1;
    opening_ = &nodeFd;
    const int opened = libusb_open(found->device, &handle);
    opening_ = nullptr;
    if (opened != LIBUSB_SUCCESS)
        return ioReturnFromLibusb(opened);
    // The node's lock goes on libusb's own file of it rather than on a second open, and only on a
    // file known to be the one the node's path names, which is what the other program locks.
    if (!UsbNodeLock::isNodeOf(nodeFd, found->device))
        nodeFd = -1;
    connection = std::make_unique<LibusbConnection>(handle, requestTimeout_, *rebinds_, retries_.get(), clock_, nodeFd);
    return kIOReturnSuccess;
}

}  // namespace platform::host
