#include "usb/UdevEvents.h"

#include <libudev.h>
#include <poll.h>

#include <cerrno>

namespace platform::host {

namespace {

std::string text(const char* value)
{
    return value ? value : "";
}

}  // namespace

UdevEvents::UdevEvents(DescriptorWatcher& watcher, std::function<void(const UdevEvent&)> heard)
    : watcher_(watcher), heard_(std::move(heard)), udev_(udev_new())
{
    if (!udev_)
        return;
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", nullptr) < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor_, "sound", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0)
        return;
    const int fd = udev_monitor_get_fd(monitor_);
    if (fd >= 0)
        watch_ = watcher_.watch(fd, POLLIN, [this](short) { drain(); });
}

UdevEvents::~UdevEvents()
{
    if (watch_)
        watcher_.unwatch(watch_);
    if (monitor_)
        udev_monitor_unref(monitor_);
    if (udev_)
        udev_unref(udev_);
}

void UdevEvents::catchUp()
{
    if (watch_)
        drain();
}

void UdevEvents::drain()
{
    // The socket does not block; poll wakes the loop again for whatever is left after a stop.
    for (;;) {
        errno = 0;
        udev_device* device = udev_monitor_receive_device(monitor_);
        if (!device) {
            if (errno != ENOBUFS)
                return;
            // The kernel dropped some: what they said has to be looked up afresh.
            heard_(UdevEvent{});
            continue;
        }
        const UdevEvent event{text(udev_device_get_action(device)), text(udev_device_get_subsystem(device)),
                              text(udev_device_get_devtype(device)), text(udev_device_get_sysname(device)),
                              text(udev_device_get_devpath(device))};
        udev_device_unref(device);
        heard_(event);
    }
}

}  // namespace platform::host
