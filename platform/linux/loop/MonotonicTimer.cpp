/*
 * Turns the expiry of a timerfd into one call of fired_ on the watcher's loop. Without a
 * descriptor, arming and disarming do nothing.
 */
#include "loop/MonotonicTimer.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

namespace platform::host {

MonotonicTimer::MonotonicTimer(DescriptorWatcher& watcher, MonotonicClock& clock, std::function<void()> fired)
    : watcher_(watcher), clock_(clock), fired_(std::move(fired)),
      fd_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
{
    if (fd_ < 0)
        return;
    watch_ = watcher_.watch(fd_, POLLIN, [this](short) {
        std::uint64_t expirations = 0;
        // Reading makes the descriptor quiet again; if the timer was re-armed or cancelled
        // meanwhile, the non-blocking read fails and nothing fires.
        if (::read(fd_, &expirations, sizeof expirations) > 0) {
            // Cleared first, so that fired_ may call armAt() and leave the timer armed.
            armed_ = false;
            fired_();
        }
    });
}

MonotonicTimer::~MonotonicTimer()
{
    // Unwatched before the close, so the loop holds no closed descriptor.
    if (watch_)
        watcher_.unwatch(watch_);
    if (fd_ >= 0) {
        clock_.cancel(fd_);
        ::close(fd_);
    }
}

void MonotonicTimer::armAt(time_point when)
{
    if (fd_ >= 0) {
        clock_.wakeAt(fd_, when);
        armed_ = true;
    }
}

void MonotonicTimer::disarm()
{
    // One never armed, or fired and read since, has nothing left to cancel.
    if (fd_ >= 0 && armed_) {
        clock_.cancel(fd_);
        armed_ = false;
    }
}

}  // namespace platform::host
