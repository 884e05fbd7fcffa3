// A one-shot timer on the main loop: a timerfd, armed only while there is something to wait for,
// so that an idle program never wakes up for it.
#pragma once

#include "loop/DescriptorWatcher.h"
#include "loop/MonotonicClock.h"

#include <chrono>
#include <functional>
#include <optional>

namespace platform::host {

class MonotonicTimer {
public:
    using time_point = MonotonicClock::time_point;

    // `clock` says what "when" means and must outlive the timer.
    MonotonicTimer(DescriptorWatcher& watcher, MonotonicClock& clock, std::function<void()> fired);
    ~MonotonicTimer();
    MonotonicTimer(const MonotonicTimer&) = delete;
    MonotonicTimer& operator=(const MonotonicTimer&) = delete;

    // Replaces whatever was armed before; a time already past fires on the next loop pass.
    void armAt(time_point when);
    void disarm();
    // Armed at the earliest deadline `deadlineOf` gives the items (a time, or an optional one for an
    // item that waits for nothing now); disarmed when none has one, so that idle means asleep.
    template <typename Items, typename DeadlineOf>
    void armAtEarliest(const Items& items, DeadlineOf deadlineOf)
    {
        std::optional<time_point> first;
        for (const auto& each : items)
            if (const std::optional<time_point> at = deadlineOf(each); at && (!first || *at < *first))
                first = at;
        if (first)
            armAt(*first);
        else
            disarm();
    }

private:
    DescriptorWatcher& watcher_;
    MonotonicClock& clock_;
    std::function<void()> fired_;
    int fd_ = -1;
    int watch_ = 0;
    bool armed_ = false;  // since the last armAt(): neither disarmed nor fired and read
};

}  // namespace platform::host
