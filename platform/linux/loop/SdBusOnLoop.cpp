/*
 * Couples an sd-bus connection to a descriptor loop through two watches, one on the bus descriptor
 * and one on a timerfd. Either wake-up leads to pump(), which processes until nothing is left,
 * then has rearm() pass the wanted events and deadline back to the loop. When processing fails or
 * the connection closes, drop() releases everything and the owner is told.
 */
#include "loop/SdBusOnLoop.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

namespace platform::host {

SdBusOnLoop::SdBusOnLoop(sd_bus* bus, DescriptorWatcher& watcher, std::function<void()> afterProcessing,
                         std::function<void()> lost)
    : bus_(bus), watcher_(watcher), afterProcessing_(std::move(afterProcessing)), lost_(std::move(lost))
{
    const int fd = bus_ ? sd_bus_get_fd(bus_) : -1;
    timerFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0 || timerFd_ < 0) {
        // A failed setup does not call lost_; the owner learns of it from isOpen().
        drop();
        return;
    }
    busWatch_ = watcher_.watch(fd, POLLIN, [this](short) { pump(); });
    timerWatch_ = watcher_.watch(timerFd_, POLLIN, [this](short) {
        std::uint64_t expirations = 0;
        // The timerfd stays readable until its count is read, so polling it would report it again
        // at once.
        [[maybe_unused]] const ssize_t drained = ::read(timerFd_, &expirations, sizeof expirations);
        pump();
    });
}

SdBusOnLoop::~SdBusOnLoop()
{
    drop();
}

void SdBusOnLoop::pump()
{
    // A handler that calls into the bus ends up here again; the outer round finishes the job.
    if (!bus_ || pumping_)
        return;
    pumping_ = true;
    int processed = 0;
    while ((processed = sd_bus_process(bus_, nullptr)) > 0) {
    }
    // Cleared before the callbacks, so that a pump() made from afterProcessing_ runs a full round.
    pumping_ = false;
    if (processed < 0 || sd_bus_is_open(bus_) <= 0) {
        drop();
        if (lost_)
            lost_();
        return;
    }
    rearm();
    if (afterProcessing_)
        afterProcessing_();
}

void SdBusOnLoop::rearm()
{
    const int events = sd_bus_get_events(bus_);
    watcher_.changeEvents(busWatch_, static_cast<short>(events > 0 ? events : POLLIN));

    std::uint64_t deadline = UINT64_MAX;
    itimerspec timer{};
    if (sd_bus_get_timeout(bus_, &deadline) >= 0 && deadline != UINT64_MAX) {
        // An absolute CLOCK_MONOTONIC time; zero means "now", which a zero timerspec would disarm.
        timer.it_value.tv_sec = static_cast<time_t>(deadline / 1000000);
        // The remaining microseconds become nanoseconds: 2500000 gives 2 s and 500000000 ns.
        timer.it_value.tv_nsec = static_cast<long>(deadline % 1000000) * 1000;
        if (deadline == 0)
            timer.it_value.tv_nsec = 1;
    }
    ::timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &timer, nullptr);
}

void SdBusOnLoop::drop()
{
    if (busWatch_ >= 0)
        watcher_.unwatch(busWatch_);
    if (timerWatch_ >= 0)
        watcher_.unwatch(timerWatch_);
    // With the members reset, the destructor can come here again after a lost connection.
    busWatch_ = timerWatch_ = -1;
    if (timerFd_ >= 0)
        ::close(timerFd_);
    timerFd_ = -1;
    if (bus_)
        sd_bus_close_unref(bus_);
    bus_ = nullptr;
}

}  // namespace platform::host
