/*
 * Collects USB and sound events from two netlink monitors on one background thread, in a list that
 * only grows. The thread stamps and copies each event, appends it under the mutex and wakes the
 * waiters, which look at the list under the same mutex. A pipe ends the thread: the destructor
 * writes to it, joins, and only then releases what the thread was using.
 */
#include "UdevWatch.h"

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <stdexcept>

namespace rig {
namespace {

// libudev returns null for a property the device does not have, and a std::string must not be
// built from null.
std::string text(const char* s) { return s ? s : ""; }

}  // namespace

namespace {

// The filters are in place before receiving starts, so no event of another subsystem gets queued.
// The buffer of 8 MiB (8 << 20 bytes) holds bursts until the thread reads them. When a step fails,
// the monitor is released and the result is null.
udev_monitor* monitorOf(udev* u, const char* source)
{
    udev_monitor* m = udev_monitor_new_from_netlink(u, source);
    if (m && udev_monitor_filter_add_match_subsystem_devtype(m, "usb", nullptr) >= 0 &&
        udev_monitor_filter_add_match_subsystem_devtype(m, "sound", nullptr) >= 0 &&
        udev_monitor_set_receive_buffer_size(m, 8 << 20) >= 0 && udev_monitor_enable_receiving(m) >= 0)
        return m;
    if (m)
        udev_monitor_unref(m);
    return nullptr;
}

}  // namespace

UdevWatch::UdevWatch()
{
    udev_ = udev_new();
    monitor_ = udev_ ? monitorOf(udev_, "udev") : nullptr;
    kernel_ = udev_ ? monitorOf(udev_, "kernel") : nullptr;
    queue_ = udev_ ? udev_queue_new(udev_) : nullptr;
    if (!monitor_ || !kernel_ || !queue_ || ::pipe2(stop_, O_CLOEXEC) != 0) {
        for (udev_monitor* m : {monitor_, kernel_})
            if (m)
                udev_monitor_unref(m);
        if (queue_)
            udev_queue_unref(queue_);
        if (udev_)
            udev_unref(udev_);
        throw std::runtime_error("no udev monitor");
    }
    // Started last, because run() uses the monitors and the pipe at once.
    thread_ = std::thread([this] { run(); });
}

UdevWatch::~UdevWatch()
{
    const char x = 'x';
    (void)!::write(stop_[1], &x, 1);
    thread_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
    udev_monitor_unref(monitor_);
    udev_monitor_unref(kernel_);
    udev_queue_unref(queue_);
    udev_unref(udev_);
}

void UdevWatch::run()
{
    for (;;) {
        pollfd fds[3] = {{udev_monitor_get_fd(monitor_), POLLIN, 0},
                         {udev_monitor_get_fd(kernel_), POLLIN, 0},
                         {stop_[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0)
            continue;
        // The pipe is looked at before the monitors, so events still queued at the end are
        // dropped.
        if (fds[2].revents)
            return;
        for (int i = 0; i < 2; ++i) {
            if (!fds[i].revents)
                continue;
            udev_device* device = udev_monitor_receive_device(i == 0 ? monitor_ : kernel_);
            if (!device)
                continue;
            // The strings belong to the device and are copied before it is released. The last
            // field is true for the kernel's monitor, index 1.
            UdevEvent e{std::chrono::steady_clock::now(), text(udev_device_get_action(device)),
                        text(udev_device_get_subsystem(device)), text(udev_device_get_devtype(device)),
                        text(udev_device_get_syspath(device)), text(udev_device_get_sysname(device)),
                        text(udev_device_get_driver(device)), text(udev_device_get_devnode(device)), i == 1};
            udev_device_unref(device);
            {
                std::lock_guard lock(mutex_);
                events_.push_back(std::move(e));
            }
            changed_.notify_all();
        }
    }
}

std::vector<UdevEvent> UdevWatch::events() const
{
    std::lock_guard lock(mutex_);
    return events_;
}

std::size_t UdevWatch::count() const
{
    std::lock_guard lock(mutex_);
    return events_.size();
}

bool UdevWatch::waitFor(const std::function<bool(const std::vector<UdevEvent>&)>& holds,
                        std::chrono::milliseconds within)
{
    std::unique_lock lock(mutex_);
    // The predicate runs with the mutex held, so it must not call events() or count(), which lock
    // it again.
    return changed_.wait_for(lock, within, [&] { return holds(events_); });
}

void UdevWatch::waitQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds within)
{
    const auto end = std::chrono::steady_clock::now() + within;
    std::unique_lock lock(mutex_);
    for (;;) {
        const std::size_t before = events_.size();
        // With 350 ms of quiet within 6 s, each round waits at most 350 ms for a new event, and
        // the last round is cut off at the 6 s mark.
        const auto until = std::min(end, std::chrono::steady_clock::now() + quiet);
        changed_.wait_until(lock, until, [&] { return events_.size() != before; });
        if (std::chrono::steady_clock::now() >= end)
            return;
        // A silent round is not enough while udevd still works on an event, as its message is yet
        // to come; then another round begins.
        if (events_.size() == before && udev_queue_get_queue_is_empty(queue_))
            return;
    }
}

}  // namespace rig
