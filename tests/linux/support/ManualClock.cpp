#include "ManualClock.h"

#include <sys/timerfd.h>

#include <optional>

namespace emulation {

namespace {

void silence(int fd)
{
    itimerspec off{};
    ::timerfd_settime(fd, 0, &off, nullptr);
}

}  // namespace

// Far from zero, so that "plugged in an hour ago" is still after the clock's start.
ManualClock::ManualClock() : now_(std::chrono::hours(24)) {}

// Readable at once: the real clock's next nanosecond.
void ManualClock::ring(int fd)
{
    itimerspec soon{};
    soon.it_value.tv_nsec = 1;
    ::timerfd_settime(fd, 0, &soon, nullptr);
    ++rung_;
}

void ManualClock::wakeAt(int fd, time_point when)
{
    ++armings_;
    // Re-arming replaces, as timerfd_settime does: an expiry not yet read is dropped.
    silence(fd);
    waiting_.erase(fd);
    if (when <= now_)
        ring(fd);
    else
        waiting_[fd] = when;
}

void ManualClock::cancel(int fd)
{
    silence(fd);
    waiting_.erase(fd);
}

std::optional<ManualClock::time_point> ManualClock::nextWake() const
{
    std::optional<time_point> first;
    for (const auto& [fd, when] : waiting_)
        if (!first || when < *first)
            first = when;
    return first;
}

void ManualClock::sleepUntil(time_point when)
{
    if (when > now_)
        advance(when - now_);
}

void ManualClock::advance(std::chrono::nanoseconds by)
{
    now_ += by;
    for (auto each = waiting_.begin(); each != waiting_.end();) {
        if (each->second <= now_) {
            ring(each->first);
            each = waiting_.erase(each);
        } else {
            ++each;
        }
    }
}

}  // namespace emulation
