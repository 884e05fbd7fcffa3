/*
 * Wraps a timerfd in a watch on the loop: arming sets an absolute time, and the loop calls back
 * once it has passed. If the descriptor cannot be created, arming and disarming do nothing and the
 * callback never runs.
 */
#include "MonotonicTimer.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

namespace platform::host {

MonotonicTimer::MonotonicTimer(DescriptorWatcher& watcher, std::function<void()> fired)
    : watcher_(watcher), fired_(std::move(fired)), fd_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
{
    if (fd_ < 0)
        return;
    watch_ = watcher_.watch(fd_, POLLIN, [this](short) {
        std::uint64_t expirations = 0;
        // Reading takes the expiration away, or the descriptor would stay readable. If the timer
        // was armed anew or disarmed meanwhile, the read fails and nothing fires.
        if (::read(fd_, &expirations, sizeof expirations) > 0)
            fired_();
    });
}

MonotonicTimer::~MonotonicTimer()
{
    // The watch goes first, while its descriptor is still open.
    if (watch_)
        watcher_.unwatch(watch_);
    if (fd_ >= 0)
        ::close(fd_);
}

void MonotonicTimer::armAt(Clock::time_point when)
{
    if (fd_ < 0)
        return;
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    itimerspec timer{};
    // Zero would disarm it: a time at or before the clock's start still has to fire.
    const long long at = since > 0 ? since : 1;
    // Splits nanoseconds into both fields: 2500000000 becomes 2 s and 500000000 ns.
    timer.it_value.tv_sec = static_cast<time_t>(at / 1000000000);
    timer.it_value.tv_nsec = static_cast<long>(at % 1000000000);
    ::timerfd_settime(fd_, TFD_TIMER_ABSTIME, &timer, nullptr);
}

void MonotonicTimer::disarm()
{
    if (fd_ < 0)
        return;
    itimerspec off{};
    ::timerfd_settime(fd_, TFD_TIMER_ABSTIME, &off, nullptr);
}

}  // namespace platform::host
